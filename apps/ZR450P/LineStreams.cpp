/*
 * Decides per line input whether audio is present and starts or stops the sending tool to match.
 * Configure stores the settings, IsLineSignalPresent debounces the signal, and the caller passes
 * its answer on to the start and stop methods. These share active_ with the debouncing, which
 * needs a different number of samples for a running stream than for an idle one. Each start checks
 * codec and destination before it builds the tool's single argument, whose fields are separated by
 * semicolons.
 */
#include "LineStreams.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <unistd.h>

#include "KorvaneLogger.h"
#include "KorvaneUtils.h"
#include "ModuleHandler.h"
#include "ZR450PConstants.h"
#include "platform/Command.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"ZR450P"};
}  // namespace

namespace {

const char* presence(bool present)
{
	return present ? "PRESENT" : "ABSENT";
}

}  // namespace

// The reader is called for each sample, so it must hold a callable target, and whatever it
// captures must live as long as sampling goes on.
LineStreams::LineStreams(SignalReader signal) : signal_(std::move(signal))
{
}

// "host:6700[g722]" gives the address "host:6700" and the codec "g722". Without a '[' the whole
// text is the address, so the initial "0" stays "0".
void LineStreams::Parse(const std::string& value, std::string& address, std::string& codec)
{
	address = value.substr(0, value.find('['));
	GetStringBetweenDelimiters(value, "[", "]", codec);
}

bool LineStreams::IsHost(std::string_view text)
{
	if (text.empty() || text.size() > 253)
		return false;
	// The cast is needed because isalnum is undefined for negative char values. Refusing ';' also
	// keeps a host from adding fields to the tool's argument.
	for (char c : text)
		if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-')
			return false;
	return true;
}

bool LineStreams::IsHostPort(std::string_view text)
{
	// Splits at the last colon; an earlier one lands in the host part, which IsHost refuses.
	const size_t colon = text.rfind(':');
	if (colon == std::string_view::npos || !IsHost(text.substr(0, colon)))
		return false;
	const std::string_view port = text.substr(colon + 1);
	if (port.empty() || port.size() > 5)
		return false;
	unsigned value = 0;
	const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
	// from_chars takes no sign or leading space for an unsigned value, and the end check refuses
	// trailing text such as "80x". "65536" passes the length check and parses, then fails the
	// range.
	return error == std::errc() && end == port.data() + port.size() && value >= 1 && value <= 65535;
}

// A null value leaves info_ as it was, which is "0" until a first value is stored. Running streams
// and sample counts are not touched.
void LineStreams::Configure(unsigned input, bool enabled, const std::string* value)
{
	if (input < 1 || input > kInputs)
		return;
	enabled_[input - 1] = enabled;
	if (value)
		info_[input - 1] = *value;
	else
		kLog.warning("  No line stream found for input " + std::to_string(input));
	Parse(info_[input - 1], address_[input - 1], codec_[input - 1]);
}

void LineStreams::PrintInfo() const
{
	kLog.printf("Line Stream Info: \n");
	for (unsigned n = 1; n <= kInputs; ++n)
		kLog.printf("  %u    %s  Address: %s  Codec: %s  Enabled: %d\n", n, info_[n - 1].c_str(),
			    address_[n - 1].c_str(), codec_[n - 1].c_str(), enabled_[n - 1] ? 1 : 0);
}

// Only forgets that the stream runs; no stop command is sent. The next start call for this input
// is then no longer skipped.
void LineStreams::ClearActive(unsigned input)
{
	if (input >= 1 && input <= kInputs)
		active_[input - 1] = false;
}

// Every call counts as one sample, so call it once per pass and input. For an idle input, two
// present samples give false, then true. For an active one, absent samples give true four times
// and false on the fifth. It reads active_ but leaves changing it to the start and stop methods.
bool LineStreams::IsLineSignalPresent(unsigned input)
{
	if (input < 1 || input > kInputs) {
		kLog.warning("IsLineSignalPresent: invalid input=" + std::to_string(input) +
						      " valid_range=1-" + std::to_string(kInputs));
		return false;
	}
	const unsigned i = input - 1;
	const bool raw = signal_(input);
	const bool active = active_[i];
	if (raw != lastValue_[i])
		kLog.info("IsLineSignalPresent: input=" + std::to_string(input) +
						   " raw signal changed " + presence(lastValue_[i]) + " -> " +
						   presence(raw) + " active=" + (active ? "true" : "false") +
						   " on_count=" + std::to_string(onCount_[i]) +
						   " off_count=" + std::to_string(offCount_[i]));
	lastValue_[i] = raw;
	if (raw) {
		// One present sample restarts the count of absent ones, so short gaps do not add up.
		offCount_[i] = 0;
		// The counter stops at its threshold and so cannot overflow during a long signal.
		if (onCount_[i] < kOnSamples)
			++onCount_[i];
		return active || onCount_[i] >= kOnSamples;
	}
	onCount_[i] = 0;
	if (offCount_[i] < kOffSamples)
		++offCount_[i];
	return active && offCount_[i] < kOffSamples;
}

// The status is optional; -1 reports a tool that did not start. The tool and its argument are
// passed as separate items.
bool LineStreams::RunTool(const std::string& argument, int* status)
{
	kLog.printf("%s \"%s\"\n", kInputPlayTool.c_str(), argument.c_str());
	const platform::CommandResult r = platform::commands().run({kInputPlayTool, argument});
	if (status)
		*status = r.started ? r.status : -1;
	return r.ok();
}

// Returns at once for an active input, so it can be called on every pass while the signal lasts. A
// refused setting leaves the input inactive, and the warning returns with the next call.
void LineStreams::StartStreamingFromInput(unsigned input)
{
	if (input < 1 || input > kInputs || active_[input - 1])
		return;
	const unsigned i = input - 1;
	kLog.info("Start streaming from input " + std::to_string(input));
	if (info_[i] == "0" || !enabled_[i]) {
		kLog.warning(" There is no streaming multicast address specified, or it is disabled");
		return;
	}
	kLog.info("  Multicast Info: " + info_[i]);
	kLog.info("  Line Stream Codec: " + codec_[i]);
	const std::string* kind = ZR450PConstants::StreamKind(codec_[i]);
	if (!kind) {
		kLog.warning(" Unknown codec specified for input " + std::to_string(input));
		return;
	}
	if (!IsHostPort(address_[i])) {
		kLog.warning(" Refused line stream destination for input " + std::to_string(input) +
						      ": not a host and port");
		return;
	}
	RunTool(*kind + ";" + std::to_string(input) + ";" + address_[i], nullptr);
	active_[i] = true;
}

// Does nothing for an idle input, so passes without a signal run no tool.
void LineStreams::StopStreamingFromInput(unsigned input)
{
	if (input < 1 || input > kInputs || !active_[input - 1])
		return;
	kLog.info("Stop streaming from input " + std::to_string(input));
	RunTool("stop;" + std::to_string(input), nullptr);
	active_[input - 1] = false;
}

void LineStreams::UnicastStreamStart()
{
	if (unicastInProgress_)
		return;
	const Unicast& u = unicast_;
	if (u.source < 1 || u.source > kInputs) {
		kLog.error("Cannot start unicast stream: invalid input " + std::to_string(u.source));
		return;
	}
	if (u.address.empty()) {
		kLog.error("Cannot start unicast stream: destination address is empty");
		return;
	}
	if (!IsHost(u.address)) {
		kLog.error("Cannot start unicast stream: destination address is not a host");
		return;
	}
	// The upper limit is 65534 because RTCP uses the next port: 65534 gives RTCP 65535, the last
	// valid one.
	if (u.port < 1 || u.port > 65534) {
		kLog.error("Cannot start unicast stream: invalid RTP port " + std::to_string(u.port));
		return;
	}
	const std::string* kind = u.codec == "opus/48000" ? &ZR450PConstants::sCodecStreamOPUS
				  : u.codec == "g722"       ? &ZR450PConstants::sCodecStreamG722
							    : nullptr;
	if (!kind) {
		kLog.error("Cannot start unicast stream: unsupported codec " + u.codec);
		return;
	}
	const std::string destination = u.address + ":" + std::to_string(u.port);
	kLog.info("Starting line-input unicast stream: input=" + std::to_string(u.source) +
					   " codec=" + u.codec + " RTP=" + destination + " RTCP=" + u.address + ":" +
					   std::to_string(u.port + 1));
	int status = 0;
	// On failure both flags stay false, so a later call tries again.
	if (!RunTool(*kind + ";" + std::to_string(u.source) + ";" + destination, &status)) {
		kLog.error("Failed to start unicast stream; system() result=" + std::to_string(status));
		return;
	}
	active_[u.source - 1] = true;
	unicastInProgress_ = true;
}

void LineStreams::UnicastStreamStop()
{
	const unsigned source = unicast_.source;
	if (source < 1 || source > kInputs) {
		kLog.error("Cannot stop unicast stream: invalid input " + std::to_string(source));
		return;
	}
	if (!unicastInProgress_ && !active_[source - 1])
		return;
	kLog.info("Stopping line-input unicast stream: input=" + std::to_string(source) + " reason=no line-input audio");
	int status = 0;
	// A failed stop keeps both flags set, so the next call sends the command again.
	if (!RunTool("stop;" + std::to_string(source), &status)) {
		kLog.error("Failed to stop unicast stream; system() result=" + std::to_string(status));
		return;
	}
	unicastInProgress_ = false;
	active_[source - 1] = false;
	kLog.info("Line-input unicast stream stopped");
}

void LineStreams::EndSenders()
{
	ProcessKiller killer;
	// Limiting the kill to getpgrp() spares processes of the same name in other groups. The active
	// flags are not changed.
	for (const char* name : {"ffmpeg", "input_play"})
		killer.killByName(name, getpgrp());
}
