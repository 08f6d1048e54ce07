/*
 * Runs a one-channel mixer whose line output is switched between the local mix, the push-to-talk
 * microphone and network audio. The constructor builds the helpers and publishes the object,
 * InitializeDevice brings the output to a known muted state, and ServeRunningPass then does the
 * repeated work: buttons, backup tones, pages and line input. Switch changes go through
 * SetRouterOutput, which keeps the recorded position and the chip in step under routerMutex_.
 * Levels go through SetVolume, where a present line input can override the requested level.
 */
#include "ChannelPages.h"
#include "MXPR.h"

#include <optional>
#include <cstdio>
#include <cstdlib>

#include "AccountPrintout.h"
#include "BoardFiles.h"
#include "ConfigFile.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "MulticastSessions.h"
#include "NotifyActions.h"
#include "PTTController.h"
#include "PTTswitch.h"
#include "PageMuteList.h"
#include "ToneScheduler.h"
#include "media/KorvaneMedia.h"
#include "media/MulticastTable.h"
#include "media/SoundPorts.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"mixer"};
}  // namespace

namespace {

// Board files, checked before the personality is built.
bool RequireMixerBoard()
{
	RequireBoardFile("/dev/dsp", "Error accessing DSP device");
	PTTswitch::Instance(PTTswitch::kGpioMXPR);
	return true;
}

}  // namespace

const PagePolicy MXPR::kPagePolicy = {
	.sender = kSender,
	.errorPrefix = "Error: ",
	.primaryAdText = "Incoming Primary Audio Distribution",
	.secondaryAdText = "Incoming Secondary (Station-based) Audio Distribution",
	.allCallText = "Incoming Emergency All-Call",
	.opusText = "Incoming OPUS Multicast",
	.g722Text = "Incoming G722 Multicast",
	.plainFadeMs = 50,
	.restartText = nullptr,
	.holdCallUnderAllCall = false,
	.finishedText = "Multicast finished, last priority: ",
	.finishedWithChannel = false,
	.quietEndWhileCallPlays = false,
	.reportEndDuringCall = false,
	.lastPriorityText = nullptr,
	.priorityResetText = "  Setting stream priority to ",
	.handBackPriorityText = nullptr,
	.keepPortForIncomingCall = true,
	.finishedWithPriority = true,
	.callKeepsPortText = "Intercom call in progress, do not destroy sound port",
	// Calls play on the SIP stack's own device: the pages wait for it.
	.callDeviceWaitPasses = 3,
	.resumeText = "Resuming any in-progress multicast streams",
};

// The comma expression runs RequireMixerBoard before the base class is constructed, so the board
// files are checked ahead of any base set-up.
MXPR::MXPR()
	: AmplifierCallHooksOn<SingleOutputPersonality>((RequireMixerBoard(), kPagePolicy)),
	  microphone_([this](const std::function<void()>& work) { return pages_->OnHeldPath(work); },
		      [this](int slot) { JoinPressCall(slot); })
{
	if (OpenModeConfiguration())
		kLog.printf("%s is in STANDALONE MODE\n", g_device_type.c_str());
	router_ = std::make_unique<MixerNetSw>();
	pttController_ = std::make_unique<PTTController>();
	toneScheduler_ = std::make_unique<ToneScheduler>();
	// The NOTIFY module's reboot and stream commands set the mixer's level.
	NotifyActions actions = NotifyActions::Defaults();
	// These callbacks capture this, so they must not outlive the object; the destructor puts the
	// defaults back.
	actions.mixerGain = [this](int dB) { SetVolume(dB, 0); };
	actions.mixerMute = [this] { Mute(); };
	SetNotifyActions(std::move(actions));
	calls_ = std::make_unique<AmplifierCalls>(kCallPolicy, *this, *this,
						  std::vector<CallController*>{callController_.get()});
	// Published last, when the router, push-to-talk, tone and call members exist for whoever looks
	// the instance up.
	Publish(this);
}

MXPR::~MXPR()
{
	// Runs before the members are destroyed, so the installed actions no longer refer to this
	// mixer while they go.
	SetNotifyActions(NotifyActions::Defaults());
	Withdraw(this);
}

void MXPR::Startup()
{
	kLog.printf("Startup - Starting %s Appliance\n", g_device_type.c_str());
}

void MXPR::InitializeDevice()
{
	sipEnabled_ = true;
	kLog.printf("InitializeDevice - Initializing %s Appliance\n", g_device_type.c_str());
	// A soft reset stops here: the switch position, the mute, the configuration checksum and the
	// SIP side are not set up again.
	if (softReset_)
		return;
	Initialize();
	InitializeRouterOutput();
	configuration_->ComputeConfigChecksum();
	StartSipSide(kSender, true);
}

sm_status_t MXPR::InitializeApp()
{
	HookRouter::Options hooks;
	hooks.streamDestroyed = true;
	return personality::StartUserAgent(ua_, this, hooks);
}

void MXPR::SetupMulticastTimer()
{
	kLog.info("Initializing multicast timer");
	SetupSingleOutputCheckTimer("Failed allocation for multicast timer");
}

void MXPR::GetConfig()
{
	ReadSharedSettings();
	g_account_reg_uri = configuration_->GetRegURI();
	HD::ConfigFile device(ConfigFileName());
	kLog.printf("Reg URI: %s\n", configuration_->GetRegURI().c_str());
	// Both settings are read in standalone mode only. A missing SIP_ENABLED counts as "1" and a
	// missing LINE_IN_PRIORITY as "0"; the match is exact, so any text other than "1" turns the
	// setting off.
	if (standaloneMode_) {
		std::string sip;
		if (!device.getValue("SIP_ENABLED", sip))
			sip = "1";
		sipEnabled_ = sip == "1";
		std::string priority;
		if (!device.getValue("LINE_IN_PRIORITY", priority))
			priority = "0";
		lineInPriority_ = priority == "1";
	}
	// Passwords are printed masked.
	PrintAccountParameters(*configuration_, 1);
	pttController_->ReadConfigurationItems(standaloneMode_);
}

void MXPR::RenewConfiguration()
{
	// The assignment deletes the earlier configuration, so pointers or references into it must not
	// be used afterwards.
	configuration_ = std::make_unique<KorvaneConfiguration>(ConfigFileName());
	configuration_->ReadCommonConfigurationItems();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
}

void MXPR::ReleasePageSoundPorts()
{
	// Logs its own failure.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
}

void MXPR::RegisterDevice()
{
	// Set even with SIP off, so a standalone unit without accounts still reaches the registered
	// state.
	applicationRunState_ = APPLICATION_RUN_STATE_REGISTERED;
	if (sipEnabled_)
		RegisterAccounts(false, &HookRouter::PageFinished);
}

void MXPR::ReadDeviceType()
{
	ReadBoardDeviceType();
}

void MXPR::CheckRegistrationStatus(bool writeSipState)
{
	static const personality::AccountCheckTexts texts = {
		.readFailed = "Failed to get acc info",
		.readFailedWarning = true,
		.notRegistered = " is not NOT REGISTERED....status code ",
		.notRegisteredWarning = true,
	};
	CheckAccountRegistrations(writeSipState, kSender, &texts);
}

void MXPR::LoadScheduledTones()
{
	toneScheduler_->ReadScheduledTones(true);
	toneScheduler_->ShowScheduledTones();
}

void MXPR::ServeRunningPass()
{
	int callId = -1;
	callController_->ShowCallStatus();
	// The button wait paces the pass.
	ProcessInputSignals(callId);
	// A finished backup tone ends as a page does: the line output back to
	// the local mix at full level, nothing playing.
	if (toneScheduler_->IsScheduledToneFinished())
		pages_->Finished(0);
	// Comes after the finished check above, so a tone started in this pass is not ended by that
	// check in the same pass.
	personality::PlayDueBackupTone(standaloneMode_, *toneScheduler_, ua_.regStatus_,
				       [this](int gain, std::vector<unsigned>) {
					       SetRouterOutput(MixerNetSw_NETWORK);
					       // Follows the switch to the network side, which leaves the level alone;
					       // the tone starts only once its gain has been requested.
					       SetVolume(gain, 100);
					       personality::StartBackupTone(*toneScheduler_);
				       });
	pages_->ServePass();
	// Only while the press holds its device: an emergency all-call that
	// took it keeps the line output.
	if (pttController_->IsActive())
		pages_->OnHeldPath([this] {
			// The microphone keeps feeding the page call.
			personality::ReconnectBridgeMaster();
			// Asked for on every pass of a held press. SetRouterOutput returns at once when the
			// switch is already there, so the repeats do not touch the chip or the level.
			if (pttController_->GetPTTSourceToOut() != PTT_SRC_TO_OUT_NETWORK &&
			    pttController_->GetPTTOutput() != PTT_OUTPUT_NONE)
				SetRouterOutput(MixerNetSw_PTT);
		});
	if (standaloneMode_ && lineInPriority_ && !pttController_->IsActive()) {
		// Must be read first, because IsLineSignalPresent overwrites the remembered value. The two
		// values together show whether the signal has just come or just gone.
		const bool before = lastLineInSignalValue_;
		if (IsLineSignalPresent()) {
			kLog.info("Line Input Present");
			if (!before) {
				SetRouterOutput(MixerNetSw_DEFAULT);
				// Needed although SetRouterOutput also sets level 0: that call returns early when
				// the switch is already at DEFAULT, and a page's level would then remain.
				SetVolume(0, 0);
			}
		} else if (before) {
			// Unless a call's device is awaited: the resume after it
			// restarts the page then.
			if (!pages_->AwaitingCallDevice())
				pages_->RestartOnNextPacket();
		}
	}
}

void MXPR::CheckForSIPNotifyTimeout()
{
	pages_->CountNotifyPass(PageMuteList::kLapsePasses);
}

void MXPR::MuteRequestedPages(unsigned extension, bool mute)
{
	if (mute)
		pages_->MutePages(std::to_string(extension));
	else
		pages_->UnmutePages(std::to_string(extension));
}

void MXPR::ApplyVolumeChanges()
{
	kLog.info("  No restart needed");
	UpdateWatchdogTimer();
	UpdateVolume();
	UpdateWatchdogTimer();
}

void MXPR::UpdateVolume()
{
	// Without a value the current level is left as it is.
	if (const std::optional<int> volume =
		    channelpages::PlayingVolume(g_current_stream.priority, configuration_->GetIntercomVolume(1)))
		SetVolume(*volume, 0);
}

void MXPR::SetRouterOutput(eMixerNetSw mode)
{
	{
		std::lock_guard<std::mutex> lock(routerMutex_);
		// A repeated request changes nothing, the level included.
		if (routerMode_ == mode)
			return;
		switch (mode) {
		case MixerNetSw_PTT:
			kLog.info("Setting MXPR Router Line Output to PTT");
			break;
		case MixerNetSw_NETWORK:
			kLog.info("Setting MXPR Router Line Output to NETWORK");
			break;
		case MixerNetSw_DEFAULT:
			kLog.info("Setting MXPR Router Line Output to DEFAULT");
			break;
		// An unknown mode leaves the record, the chip and the level as they were.
		default:
			kLog.info("Mode " + std::to_string(mode) + " is unknown");
			return;
		}
		routerMode_ = mode;
		router_->mSetMode(static_cast<uint8_t>(mode));
	}
	// Outside the lock because SetVolume may call IsLineSignalPresent, which takes routerMutex_
	// again; locking a std::mutex twice on one thread can deadlock. For NETWORK the level is left
	// to the caller, as SetPageVolume does.
	if (mode != MixerNetSw_NETWORK)
		SetVolume(0, 0);
}

// A snapshot: the switch may move as soon as the lock is released.
eMixerNetSw MXPR::RouterOutput() const
{
	std::lock_guard<std::mutex> lock(routerMutex_);
	return routerMode_;
}

void MXPR::InitializeRouterOutput()
{
	kLog.info("Initializing Router Output");
	{
		// Written whatever the record says, so the chip matches it.
		std::lock_guard<std::mutex> lock(routerMutex_);
		// The record starts as DEFAULT, so without this the DEFAULT request below would match it
		// and return before writing the chip.
		routerMode_ = MixerNetSw_NETWORK;
	}
	SetRouterOutput(MixerNetSw_DEFAULT);
	// Comes last because the switch to DEFAULT sets the level to 0.
	Mute();
}

void MXPR::SetVolume(int dB, unsigned fadeMs)
{
	// A present line input wins over the request: -20 dB with a 100 ms fade becomes 0 dB at once.
	// The inputs are polled only when both settings are on.
	if (standaloneMode_ && lineInPriority_ && IsLineSignalPresent()) {
		dB = 0;
		fadeMs = 0;
	}
	gainController_->Adjust(dB, 1, fadeMs);
}

void MXPR::Mute()
{
	SetVolume(-144, 0);
	// The level request above may have been turned into 0 dB by the line input, so the mute is
	// also asked for directly.
	gainController_->Mute(1);
}

void MXPR::SetPageVolume(int volume, unsigned fadeMs)
{
	// A page on the network side; push-to-talk keeps the line output
	// unless the page is an emergency all-call.
	if (!pttController_->IsActive() || g_current_stream.priority == static_cast<unsigned>(E_ALL_CALL_PRIORITY))
		SetRouterOutput(MixerNetSw_NETWORK);
	// Set after the switch, which does not touch the level when going to NETWORK. During a press
	// an ordinary page leaves the switch alone, but its level is still applied.
	SetVolume(volume, fadeMs);
}

// Polls inputs 1 to 4 and stops at the first with a signal. It also stores the answer in
// lastLineInSignalValue_, so a call from SetVolume updates the value ServeRunningPass compares
// with.
bool MXPR::IsLineSignalPresent()
{
	// Input 4 counts only during a press or when no push-to-talk output is set; otherwise it is
	// skipped.
	const bool micCounts = pttController_->IsActive() || pttController_->GetPTTOutput() == PTT_OUTPUT_NONE;
	for (uint8_t input = 1; input <= 4; ++input) {
		if (input == 4 && !micCounts)
			continue;
		bool present;
		{
			// Held for one input at a time, so a switch change can get in between two reads.
			std::lock_guard<std::mutex> lock(routerMutex_);
			present = router_->mGetSignalPresent(input);
		}
		if (present) {
			lastLineInSignalValue_ = true;
			return true;
		}
	}
	lastLineInSignalValue_ = false;
	return false;
}
