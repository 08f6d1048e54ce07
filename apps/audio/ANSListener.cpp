/*
 * Turns sensor reports from a multicast group into volume advice for the outputs. The constructor
 * reads the numbered configuration keys of each channel into parallel vectors, fills one ring of
 * past levels per channel and joins the group. GetAmbientNoise then drains the waiting datagrams,
 * matches them to the followed sensors and feeds the rings, which GetUnaveragedAdjustmentVolume
 * reads afterwards without touching the socket. Channels and ports count from 1 and are stored at
 * index minus one, with ChannelOk as the gate before indexing. Volumes are only computed and
 * recorded here, not applied.
 */
#include "ANSListener.h"

#include "KorvaneLogger.h"
#include "SipLog.h"
#include "LogSink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
const ModuleLog kLog{"audio"};
}  // namespace

namespace {

const std::string ansMaxBoostDefault = "0";
const std::string ansThresholdDefault = "0";
const std::string ansVolAdjustDefault = "0";
const std::string ansSampleLengthDefault = "1";
const std::string ansAdjustFromDefault = "0";

// A configuration value as a number; a value that is not one takes the
// default, with a line that says so.
long numberOr(const std::string& key, const std::string& text, const std::string& fallback)
{
	// The fallback text goes through the same parser, so it must itself be a number; the default
	// strings above are.
	long v = 0;
	if (ParseAnsNumber(text, v))
		return v;
	kLog.out() << key << " = \"" << text << "\" is not a number, using " << fallback << std::endl;
	ParseAnsNumber(fallback, v);
	return v;
}

// The value starts out as the fallback, so a missing key needs only a log line. The text is not
// checked here; numberOr does that later.
std::string readOr(const HD::ConfigFile& cfg, const std::string& key, const std::string& fallback,
		   const char* missingLine)
{
	std::string value = fallback;
	if (!cfg.getValue(key, value))
		kLog.out() << missingLine << fallback << std::endl;
	return value;
}

}  // namespace

// Too many channels ends construction before m_num_channels is set. It then stays 0, so ChannelOk
// refuses every channel and the empty vectors are never indexed.
ANSListener::ANSListener(const HD::ConfigFile& cfg, unsigned numChannels) : ANS(cfg)
{
	sm_log(3, "ANSListener", "%s:  Listening for ANS multicast messages on %s", "ANSListener", m_ip_addr.c_str());
	if (numChannels > kMaxChannels) {
		kLog.out() << "ANSListener: " << numChannels << " channels, at most " << kMaxChannels
			  << " can follow a sensor" << std::endl;
		kLog.out() << "ANS Listener Object Created: DISABLED" << std::endl;
		return;
	}
	m_num_channels = numChannels;
	// Each vector grows by one entry before the setters run below, because they write to index n -
	// 1 and ChannelOk tests only the channel count, not the vector sizes.
	for (unsigned n = 1; n <= numChannels; ++n) {
		m_max_boost.push_back(0);
		m_threshold.push_back(0);
		m_base_volume.push_back(0);
		m_adjustment_volume.push_back(0);
		m_sample_length.push_back(1);
		m_current_adjustment.push_back(0);

		const std::string suffix = std::to_string(n);
		std::string from = ansAdjustFromDefault;
		bool found = cfg.getValue("ANS_ADJUST_FROM_" + suffix, from);
		if (!found)
			kLog.eprintf("HD_ASSERT: %s", "ANS_ADJUST_FROM key not found...no dynamic audio adjustment\n");
		// "0" follows no sensor, as an empty value: listing the port
		// anyway would pair the next sensor's reports with this port.
		if (found && !from.empty() && from != "0") {
			kLog.out() << "Port " << n << " adjusting volume dynamically from ANS " << from << std::endl;
			m_listening_port.push_back(n);
		} else {
			kLog.out() << "No dynamic volume adjustment for port " << n << std::endl;
			from = ansAdjustFromDefault;
		}

		std::string ansMaxBoost = readOr(cfg, "ANS_MAX_BOOST_" + suffix, ansMaxBoostDefault,
						 "ANS_MAX_BOOST has not been defined, setting to ");
		kLog.out() << "  Maximum Boost for ANS is set to " << ansMaxBoost << " dB" << std::endl;
		std::string ansThreshold = readOr(cfg, "ANS_THRESHOLD_" + suffix, ansThresholdDefault,
						  "ANS_THRESHOLD has not been defined, setting to ");
		kLog.out() << "  Ambient Noise Threshold set to " << ansThreshold << std::endl;
		std::string ansVolAdjust = readOr(cfg, "ANS_VOLUME_ADJUST_" + suffix, ansVolAdjustDefault,
						  "ANS_VOLUME_ADJUST has not been defined, setting to ");
		kLog.out() << "  Ambient Noise Volume Adjustment set to " << ansVolAdjust << std::endl;
		std::string ansSampleLength = readOr(cfg, "ANS_SAMPLE_LENGTH_" + suffix, ansSampleLengthDefault,
						     "ANS_SAMPLE_LENGTH has not been defined, setting to ");
		kLog.out() << "  Sample length for ANS is set to " << ansSampleLength << std::endl;

		// SetExtension skips "0", so a channel without a sensor adds nothing to m_extension.
		SetExtension(from);
		long boost = numberOr("ANS_MAX_BOOST_" + suffix, ansMaxBoost, ansMaxBoostDefault);
		long threshold = numberOr("ANS_THRESHOLD_" + suffix, ansThreshold, ansThresholdDefault);
		long adjust = numberOr("ANS_VOLUME_ADJUST_" + suffix, ansVolAdjust, ansVolAdjustDefault);
		long length = numberOr("ANS_SAMPLE_LENGTH_" + suffix, ansSampleLength, ansSampleLengthDefault);
		// The values are clamped while still long, so a huge configured number cannot wrap when
		// narrowed to int. The setters then apply their own tighter limits: a threshold of -70
		// passes here and is stored as -52.
		SetMaximumBoost(static_cast<int>(std::clamp<long>(boost, -1000, 1000)), n);
		SetAmbientNoiseThreshold(static_cast<int>(std::clamp<long>(threshold, -1000, 1000)), n);
		// A negative adjustment survives the trip through unsigned, because the setter casts it
		// back to int: -5 becomes a large unsigned value and then -5 again.
		SetAdjustmentVolume(static_cast<unsigned>(std::clamp<long>(adjust, -1000, 1000)), n);
		// Out of range lengths become 1 in the setter.
		SetSampleLength(length < 0 || length > 1000 ? 0u : static_cast<unsigned>(length), n);
	}
	// The rings come after the loop above because their size is the length SetSampleLength
	// accepted, not the configured one. Filling them with the quiet level makes a running average
	// climb from quiet instead of from the zeros a new ring holds, which would count as full
	// scale.
	for (unsigned i = 0; i < numChannels; ++i) {
		kLog.out() << "Creating sample buffer " << i + 1 << std::endl;
		m_sampleBuffer[i] = std::make_unique<CircularBuffer<int>>(m_sample_length[i]);
		for (unsigned k = 0; k < m_sample_length[i]; ++k)
			m_sampleBuffer[i]->add(kQuietLevel);
	}
	// Without a group or port the settings and rings exist and can be queried, but m_enable stays
	// false and no socket is opened.
	if (!Configured()) {
		kLog.out() << "ANS Listener Object Created: DISABLED" << std::endl;
		return;
	}
	OpenSocket();
	kLog.out() << (m_enable ? "ANS Listener Object Created: ENABLED" : "ANS Listener Object Created: DISABLED")
		  << std::endl;
}

ANSListener::~ANSListener()
{
	if (m_mc_fd >= 0)
		close(m_mc_fd);
}

// Opens the receiving socket and joins the group. m_enable is set only after each required step
// has succeeded; a failure to bind or join closes the socket and puts m_mc_fd back to -1, so the
// destructor does not close it twice.
void ANSListener::OpenSocket()
{
	// Non-blocking mode is what ends the receive loop in GetAmbientNoise: once the queue is empty,
	// recv returns -1 instead of waiting.
	m_mc_fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (m_mc_fd < 0) {
		kLog.perror("socket");
		return;
	}
	int on = 1;
	// Lets several sockets on this host bind the same port, so that more than one listener can
	// receive the group.
	setsockopt(m_mc_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
	sockaddr_in local{};
	local.sin_family = AF_INET;
	local.sin_port = htons(static_cast<uint16_t>(m_port));
	local.sin_addr.s_addr = htonl(INADDR_ANY);
	ip_mreq group{};
	group.imr_interface.s_addr = htonl(INADDR_ANY);
	bool ok = false;
	if (bind(m_mc_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
		kLog.perror("bind");
	else if (inet_pton(AF_INET, m_ip_addr.c_str(), &group.imr_multiaddr) != 1 ||
		 setsockopt(m_mc_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group) < 0)
		kLog.perror("setsockopt");
	else
		ok = true;
	if (!ok) {
		close(m_mc_fd);
		m_mc_fd = -1;
		return;
	}
	m_enable = true;
}

// Accepts 1 to m_num_channels and logs anything else. Callers return a neutral value or do nothing
// on false, so a wrong channel is never used as an index.
bool ANSListener::ChannelOk(unsigned ch, const char* operation, const char* what) const
{
	if (ch >= 1 && ch <= m_num_channels)
		return true;
	sm_log(3, "ANSListener", "%s:  %s mismatch (channel %d) is not defined", operation, what, static_cast<int>(ch));
	return false;
}

// Returns one entry per followed sensor, in the order of m_extension. The socket is drained
// completely first, so reports queued since the last call are averaged together. A sensor that
// sent nothing yields the quiet level with extension "0", and its ring is left as it was.
std::vector<ANSListener::AmbientNoise> ANSListener::GetAmbientNoise(bool runningAverage)
{
	std::vector<AmbientNoise> result;
	if (!m_enable || m_mc_fd < 0)
		return result;

	struct Report {
		std::string extension;
		int level;
	};
	std::vector<Report> reports;
	char buf[256];
	for (;;) {
		ssize_t n = recv(m_mc_fd, buf, sizeof buf, 0);
		if (n <= 0)
			break;
		std::string text(buf, static_cast<size_t>(n));
		// A report reads "<extension>:<level>;". For "12:-41;" the colon is at 2, the rest is
		// "-41;" and the text before the semicolon gives -41. Datagrams without either mark are
		// skipped.
		size_t colon = text.find(':');
		if (colon == std::string::npos)
			continue;
		std::string levelText = text.substr(colon + 1);
		size_t semi = levelText.find(';');
		if (semi == std::string::npos)
			continue;
		long level = 0;
		// A report without a level is no measurement.
		if (!ParseAnsNumber(levelText.substr(0, semi), level) || level < -1000 || level > 1000)
			continue;
		reports.push_back({text.substr(0, colon), static_cast<int>(level)});
	}

	for (size_t p = 0; p < m_extension.size(); ++p) {
		long sum = 0;
		int count = 0;
		for (const Report& r : reports) {
			if (r.extension == m_extension[p]) {
				sum += r.level;
				++count;
			}
		}
		if (count == 0) {
			result.push_back({static_cast<double>(kQuietLevel), "0"});
			continue;
		}
		// Reports of -40 and -43 average to -41.5. The ring holds whole numbers, so it stores -41,
		// while the unsmoothed result keeps -41.5.
		double avg = static_cast<double>(sum) / count;
		double value = avg;
		if (p < kMaxChannels && m_sampleBuffer[p]) {
			CircularBuffer<int>& buffer = *m_sampleBuffer[p];
			buffer.add(static_cast<int>(avg));
			if (runningAverage) {
				// The smaller of the two keeps get() inside the ring if SetSampleLength was called
				// with a larger value after construction. With four slots, three still at -48 and
				// one at -41, the total is -185 and the average -46.25.
				unsigned length = std::min(m_sample_length[p], buffer.size());
				long total = 0;
				for (unsigned i = 0; i < length; ++i)
					total += buffer.get(i);
				value = static_cast<double>(total) / length;
			}
		}
		result.push_back({value, m_extension[p]});
	}
	return result;
}

// Returns -1 when disabled or when the port is unknown, and 0 unless the noise is strictly above
// the threshold. With a threshold of -30, a level of -30 gives 0 and -29 gives the configured
// adjustment.
int ANSListener::GetAdjustmentVolume(int ambientNoise, unsigned port)
{
	if (!m_enable)
		return -1;
	if (!ChannelOk(port, "GetAdjustmentVolume", "port"))
		return -1;
	if (m_threshold[port - 1] >= ambientNoise)
		return 0;
	int adjustment = m_adjustment_volume[port - 1];
	kLog.log(KorvaneLogCategory::ANS, "Adjusting volume for port " + std::to_string(port) + " by " + std::to_string(adjustment));
	return adjustment;
}

// Judges the stored levels one by one instead of their mean. If all of them are above the
// threshold it returns the adjustment limited by the maximum boost, if none are it returns 0, and
// a mixture returns -1, as do a disabled listener and an unknown port.
int ANSListener::GetUnaveragedAdjustmentVolume(unsigned port)
{
	if (!m_enable)
		return -1;
	if (!ChannelOk(port, "GetUnaveragedAdjustmentVolume", "port"))
		return -1;
	const CircularBuffer<int>& buffer = *m_sampleBuffer[port - 1];
	unsigned length = std::min(m_sample_length[port - 1], buffer.size());
	// With a threshold of -40, levels -35, -38 and -39 count 3 of 3, while -35, -38 and -45 count
	// 2 of 3 and end in -1. The length is at least 1, so "all above" cannot be met by an empty
	// ring.
	unsigned above = 0;
	for (unsigned i = 0; i < length; ++i)
		if (buffer.get(i) > m_threshold[port - 1])
			++above;
	if (above == length)
		return std::min(m_adjustment_volume[port - 1], m_max_boost[port - 1]);
	if (above == 0)
		return 0;
	return -1;
}

int ANSListener::GetCurrentAdjustment(unsigned ch)
{
	return ChannelOk(ch, "GetCurrentAdjustment") ? m_current_adjustment[ch - 1] : 0;
}

void ANSListener::SetCurrentAdjustment(int v, unsigned ch)
{
	if (!ChannelOk(ch, "SetCurrentAdjustment"))
		return;
	m_current_adjustment[ch - 1] = v;
	kLog.log(KorvaneLogCategory::ANS, "Adjusting volume to " + std::to_string(v) + " for channel " + std::to_string(ch));
}

void ANSListener::SetMaximumBoost(int v, unsigned ch)
{
	if (!ChannelOk(ch, "SetMaximumBoost"))
		return;
	// Positive values are stored as 0 and negative ones are kept: 6 becomes 0, -6 stays -6.
	m_max_boost[ch - 1] = std::min(v, 0);
	kLog.out() << "Setting maximum boost to " << v << " for channel " << ch << std::endl
		  << "ANS_DEFAULT_MAX_BOOST = " << 0 << std::endl
		  << "m_max_boost[" << ch - 1 << "] = " << m_max_boost[ch - 1] << std::endl;
}

int ANSListener::GetMaximumBoost(unsigned ch)
{
	return ChannelOk(ch, "GetMaximumBoost") ? m_max_boost[ch - 1] : 0;
}

void ANSListener::SetAmbientNoiseThreshold(int v, unsigned ch)
{
	if (ChannelOk(ch, "SetAmbientNoiseThreshold"))
		m_threshold[ch - 1] = std::clamp(v, -52, 0);
}

int ANSListener::GetAmbientNoiseThreshold(unsigned ch)
{
	return ChannelOk(ch, "GetAmbientNoiseThreshold") ? m_threshold[ch - 1] : 0;
}

void ANSListener::SetAdjustmentVolume(unsigned v, unsigned ch)
{
	if (ChannelOk(ch, "SetAdjustmentVolume"))
		m_adjustment_volume[ch - 1] = static_cast<int>(v);
}

// A length of 0 or above 20 falls back to 1 rather than to the nearest limit, so 25 gives 1. The
// ring built in the constructor keeps its size, which is why its readers take the smaller of
// length and size.
void ANSListener::SetSampleLength(unsigned v, unsigned ch)
{
	if (!ChannelOk(ch, "SetSampleLength"))
		return;
	m_sample_length[ch - 1] = v == 0 || v > 20 ? 1 : v;
	kLog.out() << "SetSampleLength" << ": setting channel " << ch << " sample length to " << m_sample_length[ch - 1]
		  << std::endl;
}

unsigned ANSListener::GetSampleLength(unsigned ch)
{
	return ChannelOk(ch, "GetSampleLength") ? m_sample_length[ch - 1] : 1;
}

void ANSListener::SetBaseVolume(unsigned v, unsigned ch)
{
	if (ChannelOk(ch, "SetBaseVolume"))
		m_base_volume[ch - 1] = static_cast<int>(v);
}

int ANSListener::GetBaseVolume(unsigned ch)
{
	return ChannelOk(ch, "GetBaseVolume") ? m_base_volume[ch - 1] : 0;
}

// Appends without looking for duplicates, so a sensor named for two channels has two entries and
// its reports count for both.
void ANSListener::SetExtension(const std::string& ext)
{
	if (!ext.empty() && ext != "0")
		m_extension.push_back(ext);
}

// Returns the position in the list of followed sensors, counted from 1, or 0 if the sensor is not
// followed. The comparison is numeric, so "012" matches 12, and the first of several equal entries
// wins.
unsigned ANSListener::GetExtensionChannelAssociation(unsigned ext) const
{
	for (size_t i = 0; i < m_extension.size(); ++i) {
		long v = 0;
		if (ParseAnsNumber(m_extension[i], v) && v == static_cast<long>(ext))
			return static_cast<unsigned>(i + 1);
	}
	return 0;
}

unsigned ANSListener::GetExtensionFromChannel(unsigned ch) const
{
	// The limit is the length of the sensor list, which can be shorter than the channel count. An
	// entry that is not a number, or is negative, also gives 0.
	if (ch < 1 || ch > m_extension.size())
		return 0;
	long v = 0;
	return ParseAnsNumber(m_extension[ch - 1], v) && v >= 0 ? static_cast<unsigned>(v) : 0;
}

// A level of -30 against a threshold of -42 gives 12; levels below the threshold come out
// negative.
int ANSListener::CalculateLevelAboveThreshold(int level, unsigned ch)
{
	return ChannelOk(ch, "CalculateLevelAboveThreshold") ? level - m_threshold[ch - 1] : 0;
}
