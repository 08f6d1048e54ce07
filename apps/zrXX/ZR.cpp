/*
 * Runs the amplifier that has a microphone port, relays and an optional CAN station, on top of
 * NetworkAmplifier's common steps. Run advances the state machine through RunStep, except that a
 * sensor unit jumps straight to the running state. Reading the board settings picks a port type,
 * which decides the input gain, the push-to-talk keys and the external relay. ServeRunningPass
 * then does the periodic work, including a single deferred action counted down in passes.
 */
#include "ZR.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "ANSListener.h"
#include "AccountPrintout.h"
#include "AmbientNoiseSensor.h"
#include "CallController.h"
#include "ExternalRelay.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneConfigTools.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "PTTController.h"
#include "ToneScheduler.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "media/MulticastTable.h"
#include "platform/Command.h"
#include "platform/Paths.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"zrXX"};
}  // namespace

namespace {

// The line exists and can be driven; its descriptor is not kept.
void CheckNoiseRelay()
{
	const std::string path = ZR::kNoiseRelayFile;
	int fd = open(platform::path(path).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error("Error accessing noise relay via " + path + " " + std::strerror(errno));
	close(fd);
}

// The unit's pages, once the noise relay is known to be there: a board
// without it stops before the settings are opened.
const PagePolicy& PagesWithNoiseRelay()
{
	CheckNoiseRelay();
	return ZR::kPagePolicy;
}

HookRouter::Options Hooks()
{
	HookRouter::Options hooks;
	hooks.streamDestroyed = true;
	hooks.notify = true;
	return hooks;
}

}  // namespace

// Both base arguments are evaluated before the base constructor runs, so a failed relay check
// throws with no configuration opened. Publish comes last, when the members are already built.
ZR::ZR()
	: NetworkAmplifier(PagesWithNoiseRelay(), Hooks()), externalRelay_(std::make_unique<ExternalRelay>(RELAY_GPIO_1))
{
	// The voice switch runs detached from the unit: it must not outlive it.
	wayOut().StopKeptProcesses([this] { StopLoopbackListener(); });
	Publish(this);
}

ZR::~ZR()
{
	Withdraw(this);
}

void ZR::Run()
{
	RegistrationBackoff();
	for (;;) {
		const application_run_state state = applicationRunState_;
		if (SensorMode() &&
		    (state == APPLICATION_RUN_STATE_REGISTERED || state == APPLICATION_RUN_STATE_MULTICAST_SETUP)) {
			// A sensor plays nothing: no streams, no tones.
			applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
			continue;
		}
		if (!RunStep())
			return;
	}
}

void ZR::Startup()
{
	NetworkAmplifier::Startup();
	UpdateWatchdogTimer();
	// The loopback card the talkback voice switch listens on.
	platform::commands().run({"modprobe", "snd-aloop"});
}

void ZR::SipSideStarted()
{
	LookUpCallSoundDevices("asymed_ch1");
	kLog.info("Capture device: " + std::to_string(captureDevice_));
	kLog.info("Playback device: " + std::to_string(playbackDevice_));
	kLog.info("Intercom device: " + std::to_string(intercomDevice_));
	deferredTicks_ = 0;
}

// Matching is exact and case-sensitive. Unknown or empty text gives PORT_TYPE_NONE, which
// ReadBoardSettings treats like a speaker-only port for input gain and relay.
ZR::ePortType ZR::PortTypeFromText(const std::string& text)
{
	if (text == "Push-To-Talk-Microphone")
		return PORT_TYPE_PTT_MICROPHONE;
	if (text == "Ambient-Noise-Sensor")
		return PORT_TYPE_AMBIENT_NOISE_SENSOR;
	if (text == "Speaker-Only")
		return PORT_TYPE_SPEAKER_ONLY;
	if (text == "Digital-Call-Switch-With-Speaker")
		return PORT_TYPE_DCS_WITH_SPEAKER;
	return PORT_TYPE_NONE;
}

void ZR::ReadPortConfigurationItems()
{
	configuration_->ReadTalkbackConfigurationItems();
}

void ZR::PrintAccount(unsigned port)
{
	PrintAccountParameters(*configuration_, port, true);
}

void ZR::AccountsRead()
{
	SetTalkbackGain(microphone_.Gain());
}

void ZR::ReadBoardSettings(HD::ConfigFile& device)
{
	const std::string& deviceFile = ConfigFileName();
	const ePortType type = PortTypeFromText(configuration_->GetPortType(1));
	portType_ = type;
	// The microphone's input gain: a sensor listens at a higher gain.
	const std::string gain = type == PORT_TYPE_AMBIENT_NOISE_SENSOR ? "128" : "5";
	if (WritePathFD(kPotentiometerFile, gain) != 0)
		throw std::runtime_error(std::string("Error accessing input gain potentiometer via ") +
					 kPotentiometerFile);
	ConfigureAmbientNoise(type);
	if (type == PORT_TYPE_PTT_MICROPHONE)
		// The push-to-talk keys live in the server's file, also standalone.
		microphone_.PushToTalk().ReadConfigurationItems(false);

	// In server mode the relay is left unconfigured for push-to-talk and noise-sensor ports; in
	// standalone mode the port type does not matter.
	if (type == PORT_TYPE_SPEAKER_ONLY || type == PORT_TYPE_DCS_WITH_SPEAKER || type == PORT_TYPE_NONE ||
	    standaloneMode_)
		externalRelay_->Configure(deviceFile, "EXTERNAL_RELAY_TRIGGER");

	if (standaloneMode_)
		ReadStandaloneDialing(device);
	AttachCanStation();
}

void ZR::AttachCanStation()
{
	// Stays false when the station is already open, so a later settings read applies the DCS
	// settings again without storing the CAN configuration. If Open returns null, the next read
	// tries again.
	bool modified = false;
	if (!canStation_) {
		// Started from the stored assignments: a rewrite never loses them.
		canStation_ = SwitchStation::Open(GetCANXMLConfig(), modified);
		if (!canStation_)
			return;
	}
	std::string dcs = "TRUE";
	sipConfig.getValue("ENABLE_KR_CTRL_CALLS", dcs);
	canStation_->SetDcsEnabled(dcs == "TRUE");
	configuration_->SetDCScosFromConfig(canStation_->Manager(), SwitchStation::kStationPort);
	stationPort_ = &canStation_->StationPort();
	// Only a loaded or changed CAN configuration is written back.
	if (modified && !UpdateApplianceConfig(canStation_->ConfigXml()))
		kLog.error("CAN: failed to store the CAN configuration");
}

void ZR::AccountChecked(int acc, bool ok)
{
	KorvanePort* port = StationPort();
	// acc counts from 0 and ports from 1, so account 0 is compared as port 1.
	if (port && acc + 1 == SwitchStation::kStationPort)
		port->SetRegistered(ok);
}

void ZR::RegistrationGood()
{
	if (canStation_)
		canStation_->Manager().kickOffNonExclusive();
}

// There is one slot: a second Defer replaces an action still waiting. The count falls once per
// running pass, not by a clock, and with 0 or less the action does not run.
void ZR::Defer(int seconds, std::function<void()> fn)
{
	deferredTicks_ = seconds;
	deferredAction_ = std::move(fn);
}

void ZR::RunDeferred()
{
	// With deferredTicks_ at 2, the first pass lowers it to 1 and returns; the second reaches 0
	// and runs the action.
	if (deferredTicks_ <= 0 || --deferredTicks_ > 0)
		return;
	if (deferredAction_) {
		// The slot is emptied before the call, so an action that itself calls Defer keeps its new
		// entry instead of having it cleared afterwards.
		auto action = std::move(deferredAction_);
		deferredAction_ = nullptr;
		action();
	}
}

void ZR::ServeRunningPass()
{
	int callId = -1;
	RunDeferred();
	ServeAmbientNoise();
	if (g_num_underflows > kUnderflowsBeforeReset)
		ResetIntercomDevice();
	HandleScheduledTones();
	HandleCRI();
	// A sensor has no input step: its sample paces the pass.
	if (!SensorMode())
		ProcessInputSignals(callId);
}

void ZR::HandleScheduledTones()
{
	personality::PlayDueBackupTone(standaloneMode_, *toneScheduler_, ua_.regStatus_,
				       [this](int gain, std::vector<unsigned>) { PlayBackupTone(gain); });
}

void ZR::PlayBackupTone(int gain)
{
	// The level is requested before the tone starts. SetBaseVolume is not called here, unlike in
	// SpeakerAmplifier, where the tone's gain also becomes the base volume.
	UpdateVolume(gain, 100);
	personality::StartBackupTone(*toneScheduler_);
}

void ZR::RememberAccountFacts()
{
	NetworkAmplifier::RememberAccountFacts();
	microphone_.RememberGain(std::atoi(configuration_->GetTalkbackGain(1).c_str()));
}

void ZR::ApplyVolumeChanges()
{
	// The facts are read again first so that IntercomVolume is current. The second callback also
	// stores the base volume: for 10 it stores 10, while UpdateVolume passes 11 on to the volume
	// control.
	RememberAccountFacts();
	personality::ApplyPlayingVolume(IntercomVolume(), [this](int volume) { UpdateVolume(volume, 0); },
					[this](int volume) {
						SetBaseVolume(volume, 1);
						UpdateVolume(volume, 0);
					});
}

void ZR::OnStreamDestroyed(int callId, void*, unsigned)
{
	kLog.info("Stream (call id = " + std::to_string(callId) + ") has been destroyed");
}
