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

namespace {

void log(KorvaneLogLevel level, const std::string& text)
{
	LoggerManager::getInstance()->log(level, text);
}

// The line exists and can be driven; its descriptor is not kept.
void CheckNoiseRelay()
{
	const std::string path = ZR::kNoiseRelayFile;
	int fd = open(platform::path(path).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
	if (fd < 0)
		throw std::runtime_error("Error accessing noise relay via " + path + " " + std::strerror(errno));
	close(fd);
}

}  // namespace

ZR::ZR() : ZR(Model{kPagePolicy, "ZR", true})
{
	Publish(this);
}

ZR::ZR(const Model& model)
	: SingleOutputPersonality(model.pages), microphonePort_(model.microphonePort),
	  messageHandler_(model.messageHandler)
{
	if (microphonePort_)
		CheckNoiseRelay();
	standaloneMode_ = false;
	OpenModeConfiguration();

	moduleHandler_ = std::make_unique<ModuleHandler>();
	toneScheduler_ = std::make_unique<ToneScheduler>();
	if (microphonePort_) {
		pttController_ = std::make_unique<PTTController>();
		externalRelay_ = std::make_unique<ExternalRelay>(RELAY_GPIO_1);
	}

	sipEnabled_ = false;
	vctrl = std::make_unique<VCtrl>(gainController_.get(), configuration_.get());
	vctrl->SetVolumeControllerPosition(vctrl_fs_read());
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
	std::printf("Startup - Starting %s Appliance\n", g_device_type.c_str());
	std::fflush(stdout);
	UpdateWatchdogTimer();
	// The loopback card the talkback voice switch listens on.
	platform::commands().run({"modprobe", "snd-aloop"});
	restart_ = true;
}

void ZR::InitializeDevice()
{
	QuietOutputAtStart();
	if (!StartDevice(policy_.sender))
		return;
	SipSideStarted();
	deferredTicks_ = 0;
	restart_ = false;
}

void ZR::SipSideStarted()
{
	LookUpCallSoundDevices("asymed_ch1");
	log(KorvaneLogLevel::INFO, "Capture device: " + std::to_string(captureDevice_));
	log(KorvaneLogLevel::INFO, "Playback device: " + std::to_string(playbackDevice_));
	log(KorvaneLogLevel::INFO, "Intercom device: " + std::to_string(intercomDevice_));
}

sm_status_t ZR::InitializeApp()
{
	HookRouter::Options hooks;
	hooks.streamDestroyed = microphonePort_;
	hooks.messageHandler = messageHandler_;
	return personality::StartUserAgent(ua_, this, hooks);
}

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

void ZR::GetConfig()
{
	UpdateWatchdogTimer();
	configuration_->ReadCommonConfigurationItems();
	if (microphonePort_)
		configuration_->ReadTalkbackConfigurationItems();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
	// Calls go to this server, and only it may ask for auto-answer. Set
	// before the transport exists, so no SIP thread reads it meanwhile.
	g_account_reg_uri = configuration_->GetRegURI();
	EnsureMqttStarted();
	UpdateWatchdogTimer();

	HD::ConfigFile device(ConfigFileName());
	for (unsigned port = 1; port <= numChannels_; ++port)
		PrintAccountParameters(*configuration_, port, microphonePort_);
	RememberAccountFacts();
	if (microphonePort_)
		SetTalkbackGain(talkbackGain_.load());

	std::string power = "1/2";
	if (!device.getValue("OUTPUT_POWER", power))
		log(KorvaneLogLevel::WARNING, "OUTPUT_POWER key not found, using 1/2 W as default");
	gainController_->SetOutputPower(power, 1);
	ReadBoardSettings(device);
	std::fflush(stdout);
	UpdateWatchdogTimer();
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
		pttController_->ReadConfigurationItems(false);

	if (type == PORT_TYPE_SPEAKER_ONLY || type == PORT_TYPE_DCS_WITH_SPEAKER || type == PORT_TYPE_NONE ||
	    standaloneMode_)
		externalRelay_->Configure(deviceFile, "EXTERNAL_RELAY_TRIGGER");

	if (standaloneMode_)
		ReadStandaloneDialing(device);
	AttachCanStation();
}

void ZR::AttachCanStation()
{
	bool modified = false;
	if (!canStation_) {
		// Started from the stored assignments: a rewrite never loses them.
		canStation_ = CanStation<ZReventHandler>::Open(GetCANXMLConfig(), modified);
		if (!canStation_)
			return;
	}
	std::string dcs = "TRUE";
	sipConfig.getValue("ENABLE_KR_CTRL_CALLS", dcs);
	canStation_->SetDcsEnabled(dcs == "TRUE");
	configuration_->SetDCScosFromConfig(canStation_->Manager(), CanStation<ZReventHandler>::kStationPort);
	stationPort_ = &canStation_->StationPort();
	// Only a loaded or changed CAN configuration is written back.
	if (modified && !UpdateApplianceConfig(canStation_->ConfigXml()))
		log(KorvaneLogLevel::ERROR, "CAN: failed to store the CAN configuration");
}

void ZR::RenewConfiguration()
{
	ReloadModeConfiguration();
	vctrl = personality::RenewVolumeControl(*vctrl, gainController_.get(), configuration_.get());
	RememberAccountFacts();
}

void ZR::RegisterDevice()
{
	RegisterAccounts(standaloneMode_ && !sipEnabled_, &HookRouter::PageFinished);
}

void ZR::ReadDeviceType()
{
	ReadBoardDeviceType();
}

void ZR::CheckRegistrationStatus(bool writeSipState)
{
	if (standaloneMode_ && !sipEnabled_) {
		SetLEDStatus(2);
		return;
	}
	const bool good = personality::CheckAccounts(registrar_.accountVector, "apps/zrXX/zr", [this](int acc, bool ok) {
		KorvanePort* port = StationPort();
		if (port && acc + 1 == CanStation<ZReventHandler>::kStationPort)
			port->SetRegistered(ok);
	});
	if (canStation_ && writeSipState && good)
		canStation_->Manager().kickOffNonExclusive();
	WriteSIPState(writeSipState, good);
	gCheckRegistration = false;
}

void ZR::CheckForSIPNotifyTimeout()
{
	pages_->CountNotifyPass(kSipNotifyTimeoutPasses);
}

void ZR::Defer(int seconds, std::function<void()> fn)
{
	deferredTicks_ = seconds;
	deferredAction_ = std::move(fn);
}

void ZR::RunDeferred()
{
	if (deferredTicks_ <= 0 || --deferredTicks_ > 0)
		return;
	if (deferredAction_) {
		auto action = std::move(deferredAction_);
		deferredAction_ = nullptr;
		action();
	}
}

void ZR::LoadScheduledTones()
{
	toneScheduler_->ReadScheduledTones(false);
	toneScheduler_->ShowScheduledTones();
}

void ZR::ServeRunningPass()
{
	int callId = -1;
	RunDeferred();
	ServeAmbientNoise();
	if (g_num_underflows > kUnderflowsBeforeReset)
		ResetIntercomDevice();
	if (personality::TakeIntercomRequest("   "))
		MakeIntercomCall();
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
	UpdateVolume(gain, 100);
	personality::StartBackupTone(*toneScheduler_);
}

void ZR::RememberAccountFacts()
{
	intercomVolume_ = std::atoi(configuration_->GetIntercomVolume(1).c_str());
	talkbackGain_ = std::atoi(configuration_->GetTalkbackGain(1).c_str());
	std::lock_guard<std::mutex> lock(extensionMutex_);
	ownExtension_ = configuration_->GetAccountExtension(1);
}

std::string ZR::OwnExtension() const
{
	std::lock_guard<std::mutex> lock(extensionMutex_);
	return ownExtension_;
}

void ZR::ApplyVolumeChanges()
{
	RememberAccountFacts();
	personality::ApplyPlayingVolume(IntercomVolume(), [this](int volume) { UpdateVolume(volume, 0); },
					[this](int volume) {
						SetBaseVolume(volume, 1);
						UpdateVolume(volume, 0);
					});
}

void ZR::OnRegState(int)
{
	ua_.updateSIPState_ = true;
}

void ZR::OnStreamDestroyed(int callId, void*, unsigned)
{
	log(KorvaneLogLevel::INFO, "Stream (call id = " + std::to_string(callId) + ") has been destroyed");
}
