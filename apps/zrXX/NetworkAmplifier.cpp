/*
 * Carries an amplifier from start-up through configuration and registration to the end of its
 * calls, leaving model differences to virtual steps. GetConfig reads the settings and copies the
 * few account facts that SIP callbacks need into an atomic and a mutex-guarded string. OnCallState
 * sorts call events, and a disconnect passes through CallDisconnected to CallEnded. CallEnded asks
 * the page output what the call still held and uses the returned turn to keep late work away from
 * a newer owner.
 */
#include "NetworkAmplifier.h"

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "AccountPrintout.h"
#include "CallController.h"
#include "ConfigFile.h"
#include "GainController.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvanePort.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "MulticastSessions.h"
#include "PageMuteList.h"
#include "StatusReport.h"
#include "ToneScheduler.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"zrXX"};
}  // namespace

// SpeakerAmplifier::PolicyFor copies this table and overrides some fields, so a value changed here
// also reaches those models unless they set the field themselves.
const PagePolicy NetworkAmplifier::kPagePolicy = {
	.sender = "apps/zrXX/zr",
	.errorPrefix = "Error: ",
	.primaryAdText = "Primary Audio Distribution",
	.secondaryAdText = "Secondary (Station-based) Audio Distribution",
	.allCallText = "Emergency All-Call",
	.opusText = "  OPUS Channel - Setting volume to Zone Level with fading on",
	.g722Text = "  G722 Channel - Setting volume to Zone Level",
	.plainFadeMs = 0,
	.restartText = "Communication ended, be sure to restart any comms in progress",
	.holdCallUnderAllCall = false,
	.finishedText = "MulticastFinished: priority ",
	.finishedWithChannel = false,
	.quietEndWhileCallPlays = true,
	.reportEndDuringCall = true,
	.lastPriorityText = nullptr,
	.priorityResetText = "  Setting stream priority to ",
	.handBackPriorityText = nullptr,
	.keepPortForIncomingCall = false,
	.finishedWithPriority = true,
	.callOwnsOutputText = "MulticastFinished: Priority matches an intercom stream",
	.callKeepsPortText = "  Intercom call in progress, do not destroy sound port",
};

// The configuration is opened before VCtrl is built, because VCtrl receives bare pointers to the
// gain controller and the configuration. sipEnabled_ starts false here; a derived constructor runs
// later and may turn it on, as SpeakerAmplifier does.
NetworkAmplifier::NetworkAmplifier(const PagePolicy& pages, const HookRouter::Options& hooks)
	: SingleOutputPersonality(pages), hooks_(hooks)
{
	standaloneMode_ = false;
	OpenModeConfiguration();
	moduleHandler_ = std::make_unique<ModuleHandler>();
	toneScheduler_ = std::make_unique<ToneScheduler>();
	sipEnabled_ = false;
	vctrl = std::make_unique<VCtrl>(gainController_.get(), configuration_.get());
	vctrl->SetVolumeControllerPosition(vctrl_fs_read());
}

NetworkAmplifier::~NetworkAmplifier() = default;

void NetworkAmplifier::Startup()
{
	kLog.printf("Startup - Starting %s Appliance\n", g_device_type.c_str());
	std::fflush(stdout);
	restart_ = true;
}

// restart_ is cleared only after StartDevice has succeeded and SipSideStarted has run; a failed
// start leaves it as it was.
void NetworkAmplifier::InitializeDevice()
{
	QuietOutputAtStart();
	if (!StartDevice(policy_.sender))
		return;
	SipSideStarted();
	restart_ = false;
}

sm_status_t NetworkAmplifier::InitializeApp()
{
	return personality::StartUserAgent(ua_, this, hooks_);
}

// The order matters: port items come before the accounts, and the account facts are remembered
// before AccountsRead, where a model may use them. The watchdog is updated along the way, so no
// single interval has to cover the whole read.
void NetworkAmplifier::GetConfig()
{
	UpdateWatchdogTimer();
	configuration_->ReadCommonConfigurationItems();
	ReadPortConfigurationItems();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
	// Calls go to this server, and only it may ask for auto-answer. Set
	// before the transport exists, so no SIP thread reads it meanwhile.
	g_account_reg_uri = configuration_->GetRegURI();
	EnsureMqttStarted();
	UpdateWatchdogTimer();

	HD::ConfigFile device(ConfigFileName());
	for (unsigned port = 1; port <= numChannels_; ++port)
		PrintAccount(port);
	RememberAccountFacts();
	AccountsRead();

	std::string power = "1/2";
	if (!device.getValue("OUTPUT_POWER", power))
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "OUTPUT_POWER key not found, using 1/2 W as default");
	gainController_->SetOutputPower(power, 1);
	ReadBoardSettings(device);
	std::fflush(stdout);
	UpdateWatchdogTimer();
}

void NetworkAmplifier::PrintAccount(unsigned port)
{
	PrintAccountParameters(*configuration_, port);
}

// VCtrl was built on a pointer to the configuration, which the reload may replace, so it is
// rebuilt right after. The SIP threads' copies are refreshed last, from the new settings.
void NetworkAmplifier::RenewConfiguration()
{
	ReloadModeConfiguration();
	vctrl = personality::RenewVolumeControl(*vctrl, gainController_.get(), configuration_.get());
	RememberAccountFacts();
}

void NetworkAmplifier::RegisterDevice()
{
	RegisterAccounts(standaloneMode_ && !sipEnabled_, &HookRouter::PageFinished);
}

void NetworkAmplifier::ReadDeviceType()
{
	ReadBoardDeviceType();
}

void NetworkAmplifier::CheckRegistrationStatus(bool writeSipState)
{
	// Standalone with SIP off skips the accounts: only the LED is set, and WriteSIPState is not
	// called even when writeSipState is true.
	if (standaloneMode_ && !sipEnabled_) {
		SetLEDStatus(2);
		return;
	}
	const bool good = personality::CheckAccounts(registrar_.accountVector, "apps/zrXX/zr", [this](int acc, bool ok) { AccountChecked(acc, ok); });
	if (writeSipState && good)
		RegistrationGood();
	WriteSIPState(writeSipState, good);
}

void NetworkAmplifier::CheckForSIPNotifyTimeout()
{
	pages_->CountNotifyPass(PageMuteList::kLapsePasses);
}

void NetworkAmplifier::LoadScheduledTones()
{
	toneScheduler_->ReadScheduledTones(false);
	toneScheduler_->ShowScheduledTones();
}

void NetworkAmplifier::RememberAccountFacts()
{
	intercomVolume_ = std::atoi(configuration_->GetIntercomVolume(1).c_str());
	// Only the string needs the lock; the volume above is atomic. A reader can therefore briefly
	// see the new volume with the old extension. atoi turns text without a leading number into
	// volume 0.
	std::lock_guard<std::mutex> lock(extensionMutex_);
	ownExtension_ = configuration_->GetAccountExtension(1);
}

std::string NetworkAmplifier::OwnExtension() const
{
	std::lock_guard<std::mutex> lock(extensionMutex_);
	return ownExtension_;
}

void NetworkAmplifier::OnSoundReset()
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "SoundReset");
	// The next packet brings the page back on a fresh sound port.
	pages_->RestartAfterSoundReset();
}

void NetworkAmplifier::MutePagesForExtension(const std::string& extension)
{
	if (extension != OwnExtension()) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "Muting pages: no port has extension " + extension + "; ignored");
		return;
	}
	pages_->MutePages(extension, true);
}

void NetworkAmplifier::Mute(unsigned channel)
{
	gainController_->Mute(channel);
}

int NetworkAmplifier::GetBaseVolume(unsigned port)
{
	return vctrl->GetBaseVolume(port);
}

void NetworkAmplifier::SetBaseVolume(int volume, unsigned port)
{
	vctrl->SetBaseVolume(volume, port);
}

void NetworkAmplifier::UpdateVolume(int volume, int fadetime_ms)
{
	// One dB above the level asked for, as the units in the field play.
	vctrl->UpdateVolume(volume + 1, fadetime_ms, static_cast<int>(g_current_stream.priority.load()));
}

void NetworkAmplifier::OnRegState(int)
{
	ua_.updateSIPState_ = true;
}

bool NetworkAmplifier::LogCallState(int callId, sua_call_info& info)
{
	if (sua_call_get_info(callId, &info) != SM_SUCCESS) {
		sm_perror(policy_.sender, "Error getting call info", SM_EINVAL);
		return false;
	}
	const unsigned priority = g_current_stream.priority.load();
	kLog.log(KorvaneLogCategory::INTERCOM, "Call State: " + info.state_text + "   Call ID: " + std::to_string(callId) +
						     "  Priority: " + std::to_string(priority));
	return true;
}

// LogCallState also fills info, which the branches below rely on, so nothing is decided when it
// returns false. States other than disconnected and confirmed are logged and otherwise ignored.
void NetworkAmplifier::OnCallState(int callId, SipEvent*)
{
	sua_call_info info;
	if (!LogCallState(callId, info))
		return;
	if (info.state == SUA_INV_STATE_DISCONNECTED)
		CallDisconnected(callId, info);
	else if (info.state == SUA_INV_STATE_CONFIRMED)
		CallConfirmed(info);
}

void NetworkAmplifier::ConfirmCall()
{
	CallController& cc = *callController_;
	if (!cc.IsIncomingCallInProgress())
		cc.ProgressCall();
	g_check_for_decode = 1;
	g_cycles_without_decode = 0;
}

void NetworkAmplifier::CallDisconnected(int callId, const sua_call_info& info)
{
	// EndsPageCall may end the model's page call as a side effect, so it is called once and its
	// result kept. EndReported runs for page calls as well, being the left side of the && below.
	const bool pageCall = callId >= 0 && EndsPageCall(callId);
	// The end of a call the unit refused, or of one a new call replaced,
	// must not end the call that goes on.
	if (!callController_->EndReported(callId) && !pageCall) {
		kLog.log(KorvaneLogCategory::INTERCOM, "  Call " + std::to_string(callId) + " is not the current call - ignored");
		return;
	}
	CallEnded(info, callId, pageCall);
}

void NetworkAmplifier::CallEnded(const sua_call_info& info, int callId, bool pageCall)
{
	// Three outcomes follow. Left: the page output hands back the call's priority and turn.
	// Nothing, with pageCall: the device was held outside the record, so turn 0 and the current
	// stream priority are used. Otherwise the call no longer holds the output. With Left, priority
	// 5 and turn 7, callEndTurn_ becomes 7 and EndCallOutput gets 5, its work offered to OnOutput
	// under turn 7.
	const PageOutput::CallGiveBack back = pages_->GiveBackFromCall(callId);
	const bool released = back.end == PageOutput::CallEnd::Left;
	// The page call took the sound device without the record.
	const bool pageCallOutput = pageCall && back.end == PageOutput::CallEnd::Nothing;
	const bool holdsOutput = released || pageCallOutput;
	const unsigned priority = released ? back.priority : g_current_stream.priority.load();
	// The output's part of the end, unless a page or call has taken the
	// output since the call let go of it.
	const auto onOutput = [&](const std::function<void()>& work) {
		if (released)
			pages_->OnOutput(back.turn, work);
		else
			work();
	};
	// Stored before EndCallOutput: SpeakerAmplifier sets waitForHangup_ there, and its device
	// callback then reads this turn to decide whether the output is still as the call left it.
	if (holdsOutput)
		callEndTurn_ = released ? back.turn : 0;
	CallController& cc = *callController_;
	g_pending_intercom_call = false;
	if (KorvanePort* port = StationPort())
		port->CallDisconnected();
	if (holdsOutput)
		onOutput([&] {
			// The interrupted page waits until the call has let the sound
			// device go.
			pages_->AwaitCallDevice();
			EndCallOutput(info, priority);
		});
	ReportCall(SR_STATE_TERMINATED);
	if (holdsOutput)
		onOutput([&] { EnableHigherPriorityMulticasts(priority); });
	// Must come before Update below, which overwrites the outgoing state tested here. At priority
	// 1 the call request indicator is not cleared.
	if (priority != 1 && cc.GetCallState() == CallController::CALL_STATE_OUTGOING_IN_PROGRESS)
		personality::ClearCallRequestIndicator(StationPort());
	cc.Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, SUA_INVALID_ID);
	cc.SetStationMonitor(false);
	callEstablished_ = false;
	g_consecutive_silent_pkts = 0;
	if (!holdsOutput) {
		// An all-call hung the call up and plays on: its output, level
		// and sound port stay as they are.
		g_incoming_intercom_call = 0;
		return;
	}
	if (pageCallOutput)
		pages_->ClearPage();
	ResumeAfterCall(released ? back.turn : 0);
}

void NetworkAmplifier::OnDTMFdigit(int callId, int)
{
	personality::ProgressOnDigit(*callController_, callEstablished_, callId, true);
}
