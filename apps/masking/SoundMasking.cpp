/*
 * Keeps the masking record of each port and takes in commands by two paths that end in the same
 * record fields. CheckCommand polls a port's FIFO, splits the text into lines and returns a copy
 * of the record for the caller to pass on. ProcessMQTTCommand queues a parsed message under a
 * mutex, and RunQueuedCommands later carries it out and hands the record to the outputs itself.
 * Initialize must come before polling, as it opens the FIFOs, and GetConfig before
 * RestoreSlowRamp, as the slow ramp's gain is worked out from the configured days and end gain.
 */
#include "SoundMasking.h"

#include "ConfigFile.h"
#include "KorvaneShared.h"
#include "MQTTManagerCore.h"
#include "MaskingConfigReload.h"
#include "SoundMaskingHook.h"
#include "ToolWorker.h"
#include "mqtt_ctx.h"
#include "platform/Command.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <iomanip>
#include <iostream>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const ModuleLog kLog{"masking"};
}  // namespace

namespace {

using Kind = SoundMaskingCommand::Kind;

constexpr const char* kRampScript = "/usr/local/bin/sm_ramp";
constexpr const char* kPhp = "/usr/bin/php";
constexpr const char* kMqttStatusFile = "/etc/korvane/mqtt_status";
// The LED tool runs on the run loop: it must not hold it up for long.
constexpr std::chrono::seconds kLedToolLimit{10};

class MaskingHook final : public SoundMaskingHook {
public:
	bool ProcessMQTTCommand(SoundMasking* sm, std::vector<std::string> tokens, mqtt_ctx* ctx) override
	{
		return sm->ProcessMQTTCommand(std::move(tokens), ctx);
	}
};

// The hook has no state of its own and lives as long as the program, so the pointer given to the
// link in the constructor does not dangle when a SoundMasking object goes.
MaskingHook g_maskingHook;

struct PresetRow {
	const char* name;
	eMaskingPreset preset;
};

const PresetRow maskingTable[] = {
	{"none", eMaskingPreset_None},
	{"ideal-open-plan", eMaskingPreset_IdealOpen},
	{"good-open-plan", eMaskingPreset_GoodOpen},
	{"non-ideal-open-plan", eMaskingPreset_NonIdealOpen},
	{"closed-plan", eMaskingPreset_Closed},
	{"nrc-canada-contour", eMaskingPreset_NCRCan},
	{"nc40-contour", eMaskingPreset_NC40},
	{"ncb-contour", eMaskingPreset_NCB35},
};

void out(const std::string& line)
{
	kLog.out() << line << std::endl;
}

std::string rampFile(unsigned port)
{
	return "/etc/korvane/sm_ramp_" + std::to_string(port);
}

std::string lower(std::string s)
{
	// tolower is undefined for negative values, which a plain char above 127 may have, hence the
	// cast to unsigned char.
	for (char& c : s)
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	return s;
}

// The FIFO is made with its final mode and group before anyone else can
// open it; a link or other file put in its place is not followed.
int makeFifo(const std::string& systemPath)
{
	const std::string p = platform::path(systemPath);
	if (unlink(p.c_str()) == 0)
		out("Channel file removed");
	if (mkfifo(p.c_str(), 0770) != 0) {
		LogSoundMasking("Cannot create FIFO " + systemPath + ": " + std::strerror(errno));
		return -1;
	}
	// On Linux, opening for reading and writing succeeds without a writer, and reads do not report
	// end of file when the last writer closes. With O_NONBLOCK an empty FIFO makes read fail at
	// once instead of holding up the run loop.
	int fd = open(p.c_str(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
	struct stat st{};
	// The type is checked on the open descriptor, so the answer is about the file that will be
	// read, whatever the path names by then.
	if (fd < 0 || fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
		LogSoundMasking("Cannot open FIFO " + systemPath + ": " + std::strerror(errno));
		if (fd >= 0)
			close(fd);
		return -1;
	}
	char buf[1024];
	struct group gr{};
	struct group* found = nullptr;
	// Group and mode errors are logged but do not fail the call: the FIFO still works for this
	// process. fchown with -1 leaves the owner as it is.
	if (getgrnam_r("www-data", &gr, buf, sizeof buf, &found) == 0 && found && fchown(fd, -1, found->gr_gid) != 0)
		LogSoundMasking("Cannot give FIFO " + systemPath + " to www-data: " + std::strerror(errno));
	// mkfifo left out what the umask removes.
	if (fchmod(fd, 0770) != 0)
		LogSoundMasking("Cannot set the mode of FIFO " + systemPath + ": " + std::strerror(errno));
	return fd;
}

// One read of at most kFifoReadSize bytes; the text ends at a NUL byte.
bool readFifo(int fd, std::string& text, ssize_t& count)
{
	char buf[SoundMasking::kFifoReadSize];
	count = read(fd, buf, sizeof buf);
	if (count <= 0)
		return false;
	// The count stays the number of bytes read, not the length of the text: 10 bytes with a NUL at
	// index 4 give a text of 4 characters and a count of 10. ReadCommandLines relies on this to
	// tell a short read.
	text.assign(buf, strnlen(buf, static_cast<size_t>(count)));
	return true;
}

void postTool(const std::vector<std::string>& argv, bool thenReload)
{
	// The job holds its own copy of the arguments, since it may run after the caller has returned.
	// The reload sits in the same job so that it comes after the tool has run.
	auto job = [argv, thenReload] {
		RunToolBounded(argv);
		if (thenReload)
			config_reload_handler();
	};
	if (ToolWorker::Tools().Post(job))
		return;
	// Without room in the queue the tool is skipped, but a reload that was asked for still
	// happens, here on the calling thread.
	LogSoundMasking("Tool queue full, " + argv[0] + " not run");
	if (thenReload)
		config_reload_handler();
}

// The log line of a command without work of its own here.
void logCommand(Kind kind, const std::string& port)
{
	static const std::pair<Kind, const char*> lines[] = {
		{Kind::StopRamp, "Stop Ramp for port "},
		{Kind::Resume, "Resuming sound masking for port "},
		{Kind::Pause, "Pause sound masking for port "},
		{Kind::DisableSm, "Disable sound masking for port "},
		{Kind::EnableSm, "Enable sound masking for port "},
		{Kind::AdjustVolume, "Adjust volume for port "},
		{Kind::ScheduledRamp, "Scheduled ramp for port "},
	};
	for (const auto& [k, text] : lines)
		if (k == kind)
			LogSoundMasking(text + port);
	if (kind == Kind::AdjustVolume)
		out("");
}

}  // namespace

// On a device with 2 outputs, ports 3 and 4 still have records and FIFOs, but ProcessCommand
// refuses their commands because it checks against numChannels_.
SoundMasking::SoundMasking(unsigned numChannels) : numChannels_(std::min(numChannels, kMaxPorts))
{
	for (unsigned i = 0; i < kMaxPorts; i++)
		channelFile_[i] = "/usr/local/bin/extSMChannel_" + std::to_string(i + 1);
	setSoundMaskingHook(&g_maskingHook);
}

SoundMasking::~SoundMasking()
{
	for (int fd : channelFd_)
		if (fd >= 0)
			close(fd);
	if (configFd_ >= 0)
		close(configFd_);
}

// Port 1 is index 0. Any other port number lands on the scratch record, so accessors need no check
// of their own, but values written there are shared by all invalid ports.
SoundMasking::SoundMaskingData& SoundMasking::rec(unsigned port)
{
	return port >= 1 && port <= kMaxPorts ? soundMaskingData_[port - 1] : scratch_;
}

const SoundMasking::SoundMaskingData& SoundMasking::rec(unsigned port) const
{
	return port >= 1 && port <= kMaxPorts ? soundMaskingData_[port - 1] : scratch_;
}

std::string SoundMasking::GetLoadImpedance(unsigned port) const
{
	return port >= 1 && port <= kMaxPorts ? loadImpedance_[port - 1] : std::string();
}

std::string SoundMasking::GetOutputPower(unsigned port) const
{
	return port >= 1 && port <= kMaxPorts ? outputPower_[port - 1] : std::string();
}

bool SoundMasking::Initialize()
{
	// A second run would unlink the FIFOs that writers use and lose the descriptors already open.
	if (initialized_)
		return true;
	out("SoundMasking:Initialize");
	for (unsigned i = 0; i < kMaxPorts; i++) {
		out("i = " + std::to_string(i));
		channelFd_[i] = makeFifo(channelFile_[i]);
		out("channelFd_[" + std::to_string(i) + "] = " + std::to_string(channelFd_[i]));
	}
	configFd_ = makeFifo(channelConfigFile_);
	out("configFd_ = " + std::to_string(configFd_));
	// Set even when a FIFO could not be made: there is no second try, and that port's descriptor
	// stays -1, which makes CheckCommand return false.
	initialized_ = true;
	return true;
}

bool SoundMasking::GetConfig(const std::string& configFilename)
{
	HD::ConfigFile cfg(configFilename);
	// A missing key is logged and replaced by its default, so a partial configuration still fills
	// every field read below.
	auto text = [&](const std::string& key, const std::string& def, const std::string& missing) {
		std::string v = def;
		if (!cfg.getValue(key, v))
			out(missing);
		return v;
	};
	for (unsigned n = 1; n <= kMaxPorts; n++) {
		const std::string sfx = "_" + std::to_string(n);
		SoundMaskingData& r = rec(n);
		out("Port Number: " + std::to_string(n));
		outputPower_[n - 1] = text("OUTPUT_POWER" + sfx, "0", "Key OUTPUT_POWER not found, using 0dB as default");
		out("Set output power to " + outputPower_[n - 1]);
		loadImpedance_[n - 1] = text("LOAD_IMPEDANCE" + sfx, "HIGH", "LOAD_IMPEDANCE key not found, using HIGH as default");
		std::string zone = text("SOUND_MASKING_ZONE_NUMBER" + sfx, "0",
					"Key SOUND_MASKING_ZONE_NUMBER not found, using 0 as default");
		if (!SoundMaskingCommandParser::DecimalUnsigned(zone, r.zoneNumber_))
			r.zoneNumber_ = 0;
		r.speakerPreset_ = text("SOUND_MASKING_SPECTRUM_TEMPLATE" + sfx, "none",
					"Key SOUND_MASKING_SPECTRUM_TEMPLATE not found, using none as default");
		r.orientation_ = text("SOUND_MASKING_SPEAKER_ORIENTATION" + sfx, "down",
				      "Key SOUND_MASKING_SPEAKER_ORIENTATION not found, using down as default");
		std::string days = text("SOUND_MASKING_SLOW_RAMP_DAYS" + sfx, "0",
					"Key SOUND_MASKING_SLOW_RAMP_DAYS not found, using down as default");
		if (!SoundMaskingCommandParser::DecimalUnsigned(days, r.rampDays_)) {
			out("SOUND_MASKING_SLOW_RAMP_DAYS" + sfx + " is not a number, using 0");
			r.rampDays_ = 0;
		}
		// This counts as a whole ramp ahead. The current gain is not touched here; StartSlowRamp
		// sets it together with the days that are really left.
		r.rampDaysLeft_ = r.rampDays_;
		std::string gain = text("SOUND_MASKING_OUTPUT_GAIN" + sfx, DEFAULT_GAIN,
					std::string("Key SOUND_MASKING_OUTPUT_GAIN not found, using ") + DEFAULT_GAIN + " as default");
		// The fallback number must stay equal to DEFAULT_GAIN, which is the same -62 dB as text
		// and is what the log line names.
		if (!SoundMaskingCommandParser::DecimalInt(gain, r.endRampGain_)) {
			out("SOUND_MASKING_OUTPUT_GAIN" + sfx + " is not a number, using " + DEFAULT_GAIN);
			r.endRampGain_ = MIN_SOUND_MASKING_VOLUME;
		}
		std::string enabled = text("SOUND_MASKING_ZONE_ENABLED" + sfx, "0",
					   "Key SOUND_MASKING_ENABLED not found, using 0 as default");
		// The value may carry a trailing semicolon from the file, so "1;" also enables the zone;
		// anything else disables it.
		r.enabled_ = enabled == "1" || enabled == "1;";
		std::string phase = text("SOUND_MASKING_IN_PHASE" + sfx, DEFAULT_PHASE,
					 std::string("Key SOUND_MASKING_IN_PHASE not found, using ") + DEFAULT_PHASE + " as default");
		r.inPhase_ = phase != "0";
	}
	ShowSoundMaskingParameters();
	return true;
}

void SoundMasking::ShowSoundMaskingParameters() const
{
	for (unsigned n = 1; n <= kMaxPorts; n++) {
		const SoundMaskingData& r = rec(n);
		out("Port " + std::to_string(n) + ":");
		out("   SOUND_MASKING_ZONE_NUMBER: " + std::to_string(r.zoneNumber_));
		out("   SOUND_MASKING_SPECTRUM_TEMPLATE: " + r.speakerPreset_);
		out("   SOUND_MASKING_SPEAKER_ORIENTATION: " + r.orientation_);
		out("   SOUND_MASKING_SLOW_RAMP_DAYS: " + std::to_string(r.rampDays_));
		out("   SOUND_MASKING_OUTPUT_GAIN: " + std::to_string(r.endRampGain_));
		out("   SOUND_MASKING_IN_PHASE: " + std::string(r.inPhase_ ? "1" : "0"));
		out("   Command: " + r.command_);
	}
}

bool SoundMasking::CheckCommand(SoundMaskingData& data, unsigned port)
{
	if (port < 1 || port > kMaxPorts || channelFd_[port - 1] < 0)
		return false;
	// The FIFO is read again only once the earlier lines are used up, which keeps commands in the
	// order they were written.
	auto& pending = pendingLines_[port - 1];
	if (pending.empty())
		ReadCommandLines(port);
	// Refused lines are skipped within the same call, so false means that no accepted command is
	// left for now, not that one line was bad.
	while (!pending.empty()) {
		std::string line = std::move(pending.front());
		pending.pop_front();
		if (ProcessCommand(SoundMaskingCommandParser::Words(line), port, data))
			return true;
	}
	return false;
}

// A writer's line may be cut where one read ends: a line is taken once
// its end has arrived, or once the FIFO is empty behind it (a writer that
// ends its command without a line end).
void SoundMasking::ReadCommandLines(unsigned port)
{
	const size_t i = port - 1;
	std::string text;
	size_t count = 0;
	bool drained = false;
	while (!drained && count < kMaxFifoText) {
		std::string chunk;
		ssize_t n = 0;
		// Nothing more to read, usually because the FIFO is empty: whatever text has been gathered
		// is complete.
		if (!readFifo(channelFd_[i], chunk, n)) {
			drained = true;
			break;
		}
		text += chunk;
		count += static_cast<size_t>(n);
		// A pipe gives less than asked only when it holds no more.
		drained = static_cast<size_t>(n) < kFifoReadSize;
	}
	if (count > 0) {
		LogSoundMasking("Received command update for port " + std::to_string(port));
		LogSoundMasking("  Command string: " + text + "   size = " + std::to_string(count));
	}
	// The unfinished start from the last poll goes in front of the new text, and the tail is
	// emptied so that it is not used twice.
	const std::string all = std::exchange(fifoTail_[i], std::string()) + text;
	auto take = [&](std::string line) {
		// After an overlong line was dropped, the next piece to arrive here is its remainder. It
		// is thrown away and the flag cleared, so the line after it counts again.
		if (std::exchange(skipLine_[i], false))
			return;
		if (!SoundMaskingCommandParser::Words(line).empty())
			pendingLines_[i].push_back(std::move(line));
	};
	size_t start = 0;
	for (size_t end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
		take(all.substr(start, end - start));
		start = end + 1;
	}
	std::string rest = all.substr(start);
	// An empty rest goes through take as well: if an overlong line was being skipped, the drained
	// FIFO marks its end and the flag must not swallow the next command.
	if (drained) {
		take(std::move(rest));
	} else if (rest.size() >= kMaxFifoText) {
		LogSoundMasking("Sound masking command for port " + std::to_string(port) + " too long, dropped");
		skipLine_[i] = true;
	} else if (!skipLine_[i]) {
		// The read stopped at its limit with more waiting, so the rest is kept for the next poll,
		// unless it belongs to a line being skipped.
		fifoTail_[i] = std::move(rest);
	}
}

bool SoundMasking::CheckConfigCommand(SoundMaskingData&)
{
	if (configFd_ < 0) {
		LogSoundMasking("No configuration file descriptor");
		return false;
	}
	std::string text;
	ssize_t count = 0;
	if (!readFifo(configFd_, text, count))
		return false;
	// The content has no meaning: one write asks for one reload, however long.
	std::string rest;
	ssize_t more = 0;
	// Emptying the FIFO here keeps a write longer than one read, or several writes in a row, from
	// causing a reload on each later poll.
	while (readFifo(configFd_, rest, more)) {
	}
	LogSoundMasking("Received check config command update");
	LogSoundMasking("  Command string: " + text + "   size = " + std::to_string(count));
	out("Received CheckConfigCommand Update: " + text + "  (size " + std::to_string(count) + ")");
	return true;
}

bool SoundMasking::ProcessCommand(const std::vector<std::string>& words, unsigned port, SoundMaskingData& data)
{
	if (words.empty())
		return false;
	if (port < 1 || port > numChannels_) {
		LogSoundMasking("Invalid port " + std::to_string(port) + " for command " + words[0]);
		return false;
	}
	auto c = SoundMaskingCommandParser::ParseFifo(words, port);
	if (!c)
		return false;
	SoundMaskingData& r = rec(port);
	const std::string n = std::to_string(port);
	switch (c->kind) {
	case Kind::StartRamp:
		LogSoundMasking("Start ramp for port " + n + "  params:");
		for (const auto& p : c->params)
			LogSoundMasking(p);
		// On the FIFO path a ramp start changes the record alone; the ramp file, crontab entry and
		// script are handled in CarryOut for MQTT commands.
		StartSlowRamp(port, c->days);
		break;
	case Kind::UpdateConfig:
		LogSoundMasking("Update configuration for port " + n);
		break;
	default:
		logCommand(c->kind, n);
		break;
	}
	r.arguments_.insert(r.arguments_.end(), c->arguments.begin(), c->arguments.end());
	r.command_ = c->word;
	data = r;
	// The copy carries the arguments to the amplifier: none stay behind to
	// pile up under later commands (a port that is not a masking port
	// ignores them).
	r.arguments_.clear();
	return true;
}

bool SoundMasking::ProcessMQTTCommand(std::vector<std::string> tokens, mqtt_ctx* ctx)
{
	auto c = SoundMaskingCommandParser::ParseMQTT(tokens, numChannels_);
	if (!c)
		return false;
	// The hostname is copied because ctx is not kept, while the link is held as a bare pointer and
	// has to stay alive until the queue is run or dropped.
	Queued q{std::move(*c), ctx ? ctx->mqtt : nullptr, ctx ? ctx->hostname : std::string()};
	std::lock_guard lock(queueMutex_);
	// When 16 commands are waiting the newest is refused; those already queued keep their place.
	if (queue_.size() >= kMaxQueued) {
		LogSoundMasking("Too many sound masking commands waiting, " + q.command.word + " dropped");
		return false;
	}
	queue_.push_back(std::move(q));
	return true;
}

size_t SoundMasking::RunQueuedCommands()
{
	std::deque<Queued> work;
	{
		std::lock_guard lock(queueMutex_);
		// Swapping the queue out frees the lock before any command runs, so slow file or tool work
		// does not block the network thread. Commands that arrive meanwhile wait for the next
		// pass.
		work.swap(queue_);
	}
	for (const auto& q : work)
		CarryOut(q);
	return work.size();
}

void SoundMasking::DropQueuedCommands()
{
	std::lock_guard lock(queueMutex_);
	queue_.clear();
}

void SoundMasking::CarryOut(const Queued& q)
{
	const SoundMaskingCommand& c = q.command;
	const unsigned port = c.port;
	const std::string n = std::to_string(port);
	SoundMaskingData& r = rec(port);
	switch (c.kind) {
	// Reboot and configuration updates return early: they concern no port, so no record is changed
	// and the outputs are not called.
	case Kind::Reboot:
		LogSoundMasking("Reboot requested by the server");
		postTool({"/usr/local/bin/reboot_now"}, false);
		return;
	case Kind::UpdateConfig:
		LogSoundMasking("Configuration update requested by the server");
		postTool({"/usr/local/bin/get_updated_config"}, true);
		return;
	case Kind::StartRamp: {
		LogSoundMasking("Start ramp for port " + n);
		const std::string days = std::to_string(c.days), zone = std::to_string(c.zone);
		platform::ReplaceOptions opts;
		opts.newMode = 0664;
		opts.webGroupForNew = true;
		// For 20 days, zone 3 and port 1 the file holds "20 20 3 1" and the hostname.
		// RestoreSlowRamp reads the first number after a restart. A failed write is logged and the
		// ramp starts all the same.
		if (int err = platform::replaceFile(platform::path(rampFile(port)),
						    days + " " + days + " " + zone + " " + n + " " + q.hostname, opts))
			LogSoundMasking("Cannot write " + rampFile(port) + ": " + std::strerror(err));
		StartSlowRamp(port, c.days);
		if (!q.mqtt || !q.mqtt->publish("sm_server", q.hostname + " ramp-left " + zone + " " + days))
			LogSoundMasking("Ramp of port " + n + " not reported to the server");
		EditRampCrontab(port, true);
		StartRampScript(port, c.word);
		break;
	}
	case Kind::StopRamp:
	case Kind::DisableSm:
		logCommand(c.kind, n);
		EndSlowRamp(c);
		break;
	// An undefined command is still stored and handed to the outputs below, like the other port
	// commands.
	case Kind::Undefined:
		LogSoundMasking("Undefined sound masking command " + c.word);
		break;
	default:
		logCommand(c.kind, n);
		break;
	}
	r.arguments_.insert(r.arguments_.end(), c.arguments.begin(), c.arguments.end());
	r.command_ = c.word;
	HandToOutputs(port);
}

void SoundMasking::StartSlowRamp(unsigned port, unsigned days)
{
	SoundMaskingData& r = rec(port);
	r.rampDaysLeft_ = days;
	// With an end gain of -30 dB, 20 configured days and 10 days left, 5 dB remain and the gain
	// becomes -35 dB. The days must be stored first, since the calculation reads them from the
	// record.
	r.currentGain_ = r.endRampGain_ - GetDBRemainingForSlowRamp(port);
}

void SoundMasking::HandToOutputs(unsigned port)
{
	if (outputs_) {
		outputs_->ProcessSoundMaskingCommand(rec(port), port);
	} else {
		kLog.write(LogStream::Err, "Not a sound masking class \n");
		std::fflush(stderr);
	}
	// Acted on or not (a port that is not a masking port ignores it), the
	// command is done: its arguments must not pile up under the next one.
	ClearArguments(port);
}

void SoundMasking::EndSlowRamp(const SoundMaskingCommand& c)
{
	// With the file gone, RestoreSlowRamp finds no ramp at the next start. The result is ignored
	// because there may have been no ramp to end.
	unlink(platform::path(rampFile(c.port)).c_str());
	EditRampCrontab(c.port, false);
	StartRampScript(c.port, c.word);
}

void SoundMasking::StartRampScript(unsigned port, const std::string& word)
{
	// The script runs detached, so the run loop does not wait for it; just a failure to start is
	// noticed here.
	if (!platform::commands().startDetached({kPhp, platform::path(kRampScript), std::to_string(port), word}))
		LogSoundMasking("Cannot start the ramp script for port " + std::to_string(port));
}

// Drops every line that runs the port's ramp script and, when asked,
// appends the daily entry; the table is filtered here, never by a shell.
bool SoundMasking::EditRampCrontab(unsigned port, bool addEntry)
{
	const std::string script = std::string(kPhp) + " " + kRampScript + " " + std::to_string(port);
	const platform::CommandResult listed = platform::commands().run({"crontab", "-l"}, true);
	if (!listed.started) {
		LogSoundMasking("Cannot run crontab");
		return false;
	}
	// "crontab -l" fails for a user without a table: the table is empty.
	const std::string table = listed.ok() ? listed.output : std::string();
	// The match is a substring without regard to case. It is unambiguous while port numbers have
	// one digit: with a port 10, editing port 1 would remove that entry too.
	const std::string needle = lower(script);
	std::string kept;
	for (const auto& line : SoundMaskingCommandParser::Lines(table))
		if (lower(line).find(needle) == std::string::npos)
			kept += line + "\n";
	// The port's old entry was filtered out above, so starting a ramp twice leaves one entry. It
	// runs daily at midnight.
	if (addEntry)
		kept += "0 0 * * * " + script + "\n";

	std::string tmp = platform::path("/tmp/sm_crontab.XXXXXX");
	int fd = mkostemp(tmp.data(), O_CLOEXEC);
	if (fd < 0) {
		LogSoundMasking(std::string("Cannot write the new crontab: ") + std::strerror(errno));
		return false;
	}
	// A short write counts as a failure, because installing a cut table would lose the user's
	// other entries.
	bool written = write(fd, kept.data(), kept.size()) == static_cast<ssize_t>(kept.size());
	// close comes first in the condition so that the descriptor is closed even after a failed
	// write, and its own error also stops the installation.
	written = close(fd) == 0 && written;
	bool installed = written && platform::commands().run({"crontab", tmp}).ok();
	unlink(tmp.c_str());
	if (!installed)
		LogSoundMasking("Cannot install the crontab of port " + std::to_string(port));
	return installed;
}

int SoundMasking::GetDBRemainingForSlowRamp(unsigned port) const
{
	const SoundMaskingData& r = rec(port);
	// Without configured days there is no ramp: the gain goes straight to the end gain, and the
	// division below is avoided.
	if (r.rampDays_ == 0)
		return 0;
	// Rounded up, so the gain stays on the quiet side: 7 of 20 days left give 3.5, hence 4 dB.
	// More days left than configured are clamped to 10 dB.
	double remaining = std::ceil(static_cast<double>(r.rampDaysLeft_) * kSlowRampRangeDB / r.rampDays_);
	return static_cast<int>(std::clamp(remaining, 0.0, static_cast<double>(kSlowRampRangeDB)));
}

SoundMasking::SlowRampFile SoundMasking::RestoreSlowRamp(unsigned port)
{
	std::ifstream in(platform::path(rampFile(port)));
	if (port < 1 || port > kMaxPorts || !in.is_open())
		return SlowRampFile::None;
	// One character more than the longest number is read, so an overlong word is not cut down to
	// one of permitted length, and a huge file is not read into memory.
	std::string first;
	in >> std::setw(static_cast<int>(SoundMaskingCommandParser::kMaxNumberLength) + 1) >> first;
	unsigned days = 0;
	// UINT_MAX is refused because adding 1 below would wrap round to 0 days.
	if (!SoundMaskingCommandParser::DecimalUnsigned(first, days) || days == UINT_MAX) {
		LogSoundMasking("  Ramp file corrupt/empty for port " + std::to_string(port) + ", skipping");
		return SlowRampFile::Corrupt;
	}
	LogSoundMasking("  Days left: " + std::to_string(days + 1));
	StartSlowRamp(port, days + 1);
	return SlowRampFile::Resumed;
}

void SoundMasking::SetLEDs(int numChannels)
{
	int status = 0;
	// Status 0 means the MQTT status file is absent, 2 that it is there but no port is enabled,
	// and 1 that at least one port is enabled.
	if (std::ifstream(platform::path(kMqttStatusFile)).is_open()) {
		status = 2;
		for (int p = 1; p <= numChannels && p <= static_cast<int>(kMaxPorts); p++)
			if (IsEnabled(static_cast<unsigned>(p)))
				status = 1;
	}
	SetLEDStatus(status);
}

void SoundMasking::SetLEDStatus(int status)
{
	if (status == ledStatus_)
		return;
	// Remembered before the tool runs, so a failed run is not repeated until the status changes.
	// The initial -1 lets the first real status through.
	ledStatus_ = status;
	std::vector<std::string> argv = {"/usr/local/bin/led_controller", "status"};
	if (status == 1)
		argv.insert(argv.end(), {"green", "on"});
	else if (status == 2)
		argv.insert(argv.end(), {"green", "on", "yes"});
	else
		argv.insert(argv.end(), {"red", "on", "yes"});
	platform::commands().runWithin(argv, kLedToolLimit);
}

eMaskingPreset SoundMasking::GetMaskingPresetEnumFromString(const std::string& name)
{
	// Names must match exactly, including case; an unknown one gives the same result as "none".
	for (const auto& row : maskingTable)
		if (name == row.name)
			return row.preset;
	return eMaskingPreset_None;
}

eAmpChannelPhase SoundMasking::GetPhaseEnum(bool inPhase)
{
	return inPhase ? eAmpChannelPhase_90 : eAmpChannelPhase_0;
}

unsigned SoundMasking::ComputeFastRampPeriod(unsigned)
{
	// 300 s / 10 = 30 s per step. The 10 has to agree with MaskingRamps::kFastRampRangeDB, or the
	// climb no longer takes DEFAULT_FAST_RAMP_SECONDS.
	return DEFAULT_FAST_RAMP_SECONDS / 10;
}
