/*
 * Runs a two-output amplifier: it builds the page, call, gain, relay and line-stream objects,
 * reads their settings and serves them from the run loop. Construction checks the board files
 * first and publishes the object last. GetConfig fills the settings, and in standalone mode each
 * running pass uses them to receive unicast audio, send one input by unicast or send the inputs by
 * multicast, in that order of precedence. Volume changes go to the gain controller, and the
 * matching relay follows, off when the level is kMuted.
 */
#include "ZR450P.h"

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "ChannelPages.h"
#include "CallController.h"
#include "ChannelController.h"
#include "ConfigFile.h"
#include "ExternalRelay.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "MulticastSessions.h"
#include "PortController.h"
#include "SipLog.h"
#include "media/MulticastTable.h"
#include "platform/Paths.h"
#include "zeltadsp/krzr450pRouter.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"ZR450P"};
}  // namespace

namespace {

constexpr const char* kSender = "apps/ZR450P/zr450p";
constexpr const char* kStreamsFolder = "/var/opt/korvane/streams";
constexpr const char* kLoadSensors[] = {"/sys/bus/iio/devices/iio:device0/out_resistance0_raw",
					"/sys/bus/iio/devices/iio:device1/out_resistance0_raw"};

// GPIO 5 gives "/sys/class/gpio/gpio5/value".
std::string relayPath(unsigned gpio)
{
	return "/sys/class/gpio/gpio" + std::to_string(gpio) + "/value";
}

// The board files the unit cannot run without; a missing one ends the
// start with the error that names it.
void requireBoardFile(const std::string& path, const std::string& what)
{
	if (access(platform::path(path).c_str(), R_OK | W_OK) != 0)
		throw std::runtime_error("Error accessing " + what + " via " + path + " " + std::strerror(errno));
}

// The sending tool's stream files of the last run go; the folder stays.
void clearStreamFiles()
{
	const std::string folder = platform::path(kStreamsFolder);
	DIR* dir = opendir(folder.c_str());
	if (!dir)
		return;
	while (const dirent* entry = readdir(dir)) {
		const std::string file = folder + "/" + entry->d_name;
		struct stat st{};
		// lstat does not follow symbolic links, so links stay, as do subfolders and the "." and
		// ".." entries.
		if (lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode))
			unlink(file.c_str());
	}
	closedir(dir);
}

// A decimal setting; text that is not one keeps the default, with a
// warning naming the key.
long numberSetting(const HD::ConfigFile& file, const std::string& key, long fallback)
{
	std::string text;
	if (!file.getValue(key, text))
		return fallback;
	char* end = nullptr;
	// strtol reports overflow only through errno and does not clear it, so an old error would
	// otherwise reject a good number.
	errno = 0;
	const long value = std::strtol(text.c_str(), &end, 10);
	// Empty text needs its own test because strtol then stops at the terminator, as after a
	// complete number. "12x" stops at the x and gives the fallback.
	if (text.empty() || *end != '\0' || errno != 0) {
		kLog.warning(key + " is not a number (" + text + "), using " + std::to_string(fallback));
		return fallback;
	}
	return value;
}

// A UDP port setting; nothing when its text is no port, after one ERROR
// line naming the key (a port out of range would wrap to another).
std::optional<unsigned> portSetting(const HD::ConfigFile& file, const std::string& key, unsigned fallback)
{
	// A missing key gives the fallback, but bad text gives nothing: "70000" parses, fails the
	// range and returns no port.
	std::string text;
	if (!file.getValue(key, text))
		return fallback;
	unsigned value = 0;
	const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
	if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535) {
		kLog.error(key + " = " + text + " is no UDP port (1-65535): unicast receive stays off");
		return std::nullopt;
	}
	return value;
}

std::string textSetting(const HD::ConfigFile& file, const std::string& key, const std::string& fallback)
{
	std::string text;
	// The fallback applies only when the lookup fails; text that is found is returned unchecked.
	return file.getValue(key, text) ? text : fallback;
}

}  // namespace

// A missing board file throws before the controllers exist and before Publish, so a half-built
// object is never published.
ZR450P::ZR450P() : pages_(std::make_unique<MultiChannelPageOutput>(kPagePolicy, *this))
{
	requireBoardFile(relayPath(RELAY_GPIO_1), "relay GPIO");
	requireBoardFile(relayPath(RELAY_GPIO_2), "relay GPIO");
	requireBoardFile("/dev/dsp", "DSP device");
	numChannels_ = 2;
	standaloneMode_ = false;
	OpenModeConfiguration();
	for (unsigned c = 1; c <= 2; ++c) {
		callController_[c - 1] = std::make_unique<CallController>();
	}
	// The calls object gets raw pointers, so both call controllers must exist before it and
	// outlive it. SetCalls then links the pages back to the calls, a link the destructor cuts.
	calls_ = std::make_unique<AmplifierCalls>(kCallPolicy, *this, *pages_,
						  std::vector<CallController*>{callController_[0].get(), callController_[1].get()});
	pages_->SetCalls(calls_.get());
	moduleHandler_ = std::make_unique<ModuleHandler>();
	gainController_ = std::make_unique<GainController>(g_device_type);
	if (access(platform::path("/run/mute").c_str(), R_OK) == 0)
		DisableAudio();
	externalRelay_[0] = std::make_unique<ExternalRelay>(RELAY_GPIO_1);
	externalRelay_[1] = std::make_unique<ExternalRelay>(RELAY_GPIO_2);
	router_ = std::make_unique<KRZR450PRouter>();
	// The callback reads router_ through this at each sample, so the router must stay in place
	// while the streams are sampled.
	streams_ = std::make_unique<LineStreams>(
		[this](unsigned input) { return router_->mGetSignalPresent(static_cast<uint8_t>(input)); });
	Publish(this);
}

// Withdraws the object before taking it apart, then clears the pages' raw pointer to the calls, so
// that it cannot dangle while the members are destroyed.
ZR450P::~ZR450P()
{
	Withdraw(this);
	pages_->SetCalls(nullptr);
}

void ZR450P::Startup()
{
	// The exact model is the board's.
	ReadDeviceType();
	kLog.printf("Startup - Starting %s Appliance\n", deviceType_.c_str());
}

void ZR450P::InitializeDevice()
{
	sipEnabled_ = true;
	for (const char* sensor : kLoadSensors)
		WritePathFD(sensor, "13");
	clearStreamFiles();
	// A default Unicast has sending off, so settings from an earlier start do not carry over.
	LineStreams::Unicast unicast;
	streams_->ConfigureUnicast(unicast);
	ResetUnicastReceive();
	// A failed start leaves the playback devices and sound paths unset.
	if (!StartDevice(kSender))
		return;
	std::vector<SoundPathDevice> paths;
	for (unsigned k = 0; k < kPaths; ++k) {
		playbackDevice_[k] = LookupSoundDevice(kPlaybackNames[k]);
		kLog.printf("Playback device[%u] = %d\n", k, playbackDevice_[k]);
		// Path indexes start at 0 but the first field at 1: index 2, the path for both outputs,
		// gets 3.
		paths.push_back({k + 1, -2, playbackDevice_[k]});
	}
	// Made once, at the first start.
	pages_->MakeSoundPaths(paths);
}

sm_status_t ZR450P::InitializeApp()
{
	HookRouter::Options hooks;
	hooks.notify = true;
	return personality::StartUserAgent(ua_, this, hooks);
}

void ZR450P::ReadDeviceType()
{
	ReadBoardDeviceType();
}

bool ZR450P::ReadConfiguration()
{
	GetConfig();
	return true;
}

void ZR450P::GetConfig()
{
	configuration_->ReadCommonConfigurationItems();
	EnsureMqttStarted();
	if (!standaloneMode_)
		configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems(2);

	HD::ConfigFile device(ConfigFileName());
	externalRelay_[0]->Configure(ConfigFileName(), "EXTERNAL_RELAY_TRIGGER_1");
	externalRelay_[1]->Configure(ConfigFileName(), "EXTERNAL_RELAY_TRIGGER_2");
	for (unsigned n = 1; n <= LineStreams::kInputs; ++n) {
		const std::string enableKey = "LINE_STREAM_ENABLE_" + std::to_string(n);
		std::string enable;
		// A missing key disables the input. Only the exact text "yes" enables it; "YES" does not.
		if (!device.getValue(enableKey, enable)) {
			kLog.warning(enableKey + " not found, using NO as default");
			enable = "no";
		}
		std::string value;
		const bool present = device.getValue("LINE_STREAM_" + std::to_string(n), value);
		// The null pointer tells Configure that the key is missing, which an empty string could
		// not.
		streams_->Configure(n, enable == "yes", present ? &value : nullptr);
	}
	streams_->PrintInfo();
	// Outside standalone mode the unicast keys are not read, and line-input priority is forced
	// off.
	if (standaloneMode_)
		ReadStandaloneKeys(device);
	else
		lineInPriority_ = false;
}

void ZR450P::ReadStandaloneKeys(const HD::ConfigFile& device)
{
	lineInPriority_ = textSetting(device, "LINE_IN_PRIORITY", "0") == "1";
	kLog.printf("Line-Input priority over network: %d\n", lineInPriority_ ? 1 : 0);
	sipEnabled_ = textSetting(device, "SIP_ENABLED", "1") == "1";

	LineStreams::Unicast send;
	send.enabled = textSetting(device, "UNICAST_STREAM_ENABLE", "no") == "yes";
	// A negative number wraps to a huge unsigned one, -1 to 4294967295, which the later range
	// checks on the source refuse.
	send.source = static_cast<unsigned>(numberSetting(device, "UNICAST_STREAM_SOURCE", 1));
	send.address = textSetting(device, "UNICAST_STREAM_ADDRESS", "");
	send.port = static_cast<unsigned>(numberSetting(device, "UNICAST_STREAM_PORT", 6700));
	// Only the exact text "OPUS" selects Opus; any other text selects G.722. The stored names must
	// match those UnicastStreamStart compares.
	send.codec = textSetting(device, "UNICAST_STREAM_CODEC", "OPUS") == "OPUS" ? "opus/48000" : "g722";
	streams_->ConfigureUnicast(send);
	unicastSendConfigured_ = send.enabled;

	Receive receive;
	receive.enabled = textSetting(device, "UNICAST_RECEIVE_ENABLE", "no") == "yes";
	// The port is read only when receiving is enabled, so a bad port behind a disabled receive
	// logs no error.
	if (receive.enabled) {
		// A bad port turns only the receive off: pages and calls go on.
		const std::optional<unsigned> port = portSetting(device, "UNICAST_RECEIVE_PORT", 6700);
		receive.enabled = port.has_value();
		receive.port = port.value_or(receive.port);
	}
	receive.cut = static_cast<int>(numberSetting(device, "UNICAST_RECEIVE_CUT", -20));
	receive.codec = textSetting(device, "UNICAST_RECEIVE_CODEC", "OPUS") == "OPUS" ? "opus/48000" : "g722";
	const std::string output = textSetting(device, "UNICAST_RECEIVE_LINE_OUTPUT", "1");
	// The same numbering as GetPlaybackDeviceFromPort: "1" gives path 0, "2" path 1, and any other
	// text path 2, both outputs.
	receive.path = output == "1" ? 0 : output == "2" ? 1 : 2;
	receive_ = receive;
}

// The new object is built before the old one is destroyed, so an exception while building keeps
// the old one. Pointers into the old object are invalid afterwards.
void ZR450P::RenewConfiguration()
{
	configuration_ = std::make_unique<KorvaneConfiguration>(ConfigFileName());
}

void ZR450P::CheckRegistrationStatus(bool writeSipState)
{
	CheckAccountRegistrations(writeSipState, kSender);
}

void ZR450P::RegisterDevice()
{
	RegisterAllAccounts();
}

void ZR450P::LoadScheduledTones()
{
	// At construction the channel table was still empty: the Opus channels
	// pause now, so a disabled unit plays none from its first page on.
	if (AudioDisabled())
		DisableAudio();
}

// The one-second sleep paces the line-input sampling too: a stream starts about a second after the
// first present sample and stops about four seconds after the first absent one.
void ZR450P::ServeRunningPass()
{
	for (auto& calls : callController_)
		calls->ShowCallStatus();
	if (standaloneMode_)
		ServeStreaming();
	RunLoopSleep(std::chrono::seconds(1));
}

// The first enabled mode takes the pass: unicast receive, then unicast send, then multicast per
// input.
void ZR450P::ServeStreaming()
{
	if (receive_.enabled) {
		// Logs its own failure.
		(void)UnicastStreamReceive();
		CheckUnicastReceiveTimeout();
		return;
	}
	const LineStreams::Unicast& send = streams_->UnicastSettings();
	if (send.enabled) {
		if (send.source < 1 || send.source > LineStreams::kInputs) {
			kLog.error("Invalid UNICAST_STREAM_SOURCE: " + std::to_string(send.source));
			return;
		}
		// The start and stop methods ignore calls that would change nothing, so the decision can
		// be repeated on every pass.
		if (streams_->IsLineSignalPresent(send.source))
			streams_->UnicastStreamStart();
		else
			streams_->UnicastStreamStop();
		return;
	}
	for (unsigned n = 1; n <= LineStreams::kInputs; ++n) {
		// A disabled input is not sampled at all and goes straight to the stop call, which ends a
		// stream still running from before.
		if (streams_->Enabled(n) && streams_->IsLineSignalPresent(n))
			streams_->StartStreamingFromInput(n);
		else
			streams_->StopStreamingFromInput(n);
	}
}

void ZR450P::ApplyVolumeChanges()
{
	kLog.info("   -- No restart needed");
	// The watchdog is updated on both sides of the volume change, so the time spent on it does not
	// add to the work before or after.
	UpdateWatchdogTimer();
	UpdateVolume();
	UpdateWatchdogTimer();
}

// A port for which PlayingVolume returns nothing keeps its output and base volume. Ports count
// from 1 and paths from 0, hence the port - 1.
void ZR450P::UpdateVolume()
{
	for (unsigned port = 1; port <= 2; ++port)
		if (const std::optional<int> volume = channelpages::PlayingVolume(
			    PathPriority(port - 1), configuration_->GetIntercomVolume(port))) {
			SetVolume(*volume, port, 0);
			SetBaseVolume(*volume, port);
		}
}

void ZR450P::BeforeConfigurationRestart()
{
	kLog.info("  Restarting");
	if (!standaloneMode_)
		return;
	// Only standalone mode gets here. The sending processes end first, then each sound path is
	// released.
	LineStreams::EndSenders();
	for (unsigned k = 0; k < kPaths; ++k)
		pages_->ReleasePath(k, false);
}

// Posts the relay change to the run loop, unlike SetPortOutput, which must already be on it. An
// invalid port changes neither gain nor relay.
void ZR450P::SetVolume(int volume, unsigned port, unsigned fadeMs)
{
	if (SetPortGain(volume, port, fadeMs))
		SetRelay(port, volume != kMuted);
}

void ZR450P::SetPortOutput(int volume, unsigned port, unsigned fadeMs)
{
	// On the run loop already: the relay moves with the level.
	if (SetPortGain(volume, port, fadeMs))
		externalRelay_[port - 1]->Set(volume != kMuted ? 1 : 0);
}

// True means that the port is valid, and callers move the relay only then. A fade of 0 takes the
// synchronous route.
bool ZR450P::SetPortGain(int volume, unsigned port, unsigned fadeMs)
{
	if (port < 1 || port > 2)
		return false;
	if (fadeMs > 0)
		gainController_->Adjust(volume, port, fadeMs);
	else
		gainController_->AdjustSync(volume, port);
	return true;
}

void ZR450P::SetRelay(unsigned port, bool on)
{
	if (port != 1 && port != 2)
		return;
	ExternalRelay* relay = externalRelay_[port - 1].get();
	// The task holds a plain pointer, so the relay object must still exist when the run loop gets
	// to it.
	PostToRunLoop([relay, on] { relay->Set(on ? 1 : 0); });
}

int ZR450P::GetBaseVolume(unsigned port)
{
	return pages_->BaseVolume(port);
}

void ZR450P::SetBaseVolume(int volume, unsigned port)
{
	// The argument order is reversed here. Both are integers that convert silently, so the
	// compiler may not report a swap.
	pages_->SetBaseVolume(port, volume);
}

// {1} gives 0, {2} gives 1, and {1, 2} in either order gives 2. An empty list, {1, 1} or any other
// port gives kNoPath.
unsigned ZR450P::GetPlaybackDeviceFromPort(const std::vector<unsigned>& ports)
{
	if (ports.size() == 1 && (ports[0] == 1 || ports[0] == 2))
		return ports[0] - 1;
	if (ports.size() == 2 && ports[0] != ports[1] && (ports[0] == 1 || ports[0] == 2) &&
	    (ports[1] == 1 || ports[1] == 2))
		return 2;
	return kNoPath;
}

// Ignores the reported code and only raises a flag for later handling, which keeps the callback
// short.
void ZR450P::OnRegState(int)
{
	ua_.updateSIPState_ = true;
}

