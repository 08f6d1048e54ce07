/*
 * Places, accepts and connects intercom calls, and keeps registration, volume, backup tone and
 * call request indicator up to date around them. A call first claims the audio output from
 * PageOutput, which answers with a CallTake; the turn in it guards the later sound steps, so that
 * they do not run once something else has taken the output. PlaceIntercomCall and PlaceStationCall
 * both dial through PlaceCall, while an incoming call goes through TakeIncomingCall and then
 * SetUpIncomingCall with the same take. ConnectCallAudio joins a call to the bridge once its media
 * is active. What differs between callers comes in as rule and step structures with optional
 * callbacks.
 */
#include "PersonalityCalls.h"

#include <cstdio>
#include <mutex>

#include "ANSListener.h"
#include "CallController.h"
#include "KorvaneAppliance.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvanePort.h"
#include "LogSink.h"
#include "ModuleHandler.h"
#include "OrderMarks.h"
#include "KorvaneShared.h"
#include "MulticastSessions.h"
#include "SipLog.h"
#include "SipUserAgent.h"
#include "StatusReport.h"
#include "ToneScheduler.h"
#include "UserAgentSetup.h"
#include "VCtrl.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MulticastTable.h"

namespace {

const ModuleLog kLog{"personality"};

// An incoming call refused while `priority` holds the output.
void RefuseBusy(int callId, unsigned priority, const personality::IncomingCallRule& rule)
{
	// The caller's own wording wins over the emergency text, which wins over the general line.
	// Only the log differs: the far end gets 486 (Busy Here) in all three cases.
	if (rule.allCallBusyText)
		kLog.log(KorvaneLogCategory::INTERCOM,
			 "  " + std::string(rule.allCallBusyText) + " " + std::to_string(priority) + " - ignoring this call");
	else if (priority == static_cast<unsigned>(EMER_INTERCOM_PRIORITY))
		kLog.log(KorvaneLogCategory::INTERCOM, "  Emergency Intecom in progress - ignoring this call");
	else
		kLog.log(KorvaneLogCategory::INTERCOM,
			 "  Current Stream Priority " + std::to_string(priority) + " - ignoring this call");
	// A failed answer is logged by the SIP layer, which ends the call.
	(void)sua_call_answer(callId, 486);
}

// A call to place refused while `priority` holds the output.
void NotPlacedWhileBusy(unsigned priority)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
					  "  Current Stream Priority " + std::to_string(priority) + " - no call placed");
}

}  // namespace

namespace personality {

[[nodiscard]] sm_status_t StartUserAgent(UserAgentSetup& ua, ApplianceHooks* target, const HookRouter::Options& hooks)
{
	// Logs its own failure; the next step fails with it.
	(void)ua.CreateUserAgent();
	// The media settings and the callbacks are filled in before InitializeUserAgent() runs, so
	// that it starts with them in place.
	ua.media_cfg_.no_vad = true;
	HookRouter::Route(target, ua.ua_cfg_.cb, hooks);
	// Codec priorities are set even when this fails; the caller gets the status of the
	// initialization alone.
	const sm_status_t status = ua.InitializeUserAgent();
	ua.SetCodecPriority();
	return status;
}

CallSoundDevices LookUpCallSoundDevices(const char* intercomName)
{
	CallSoundDevices d;
	d.capture = KorvaneAppliance::LookupSoundDevice("record_ch1");
	d.playback = KorvaneAppliance::LookupSoundDevice("play_ch1");
	d.intercom = KorvaneAppliance::LookupSoundDevice(intercomName);
	kLog.printf("Cap: %d  Play: %d  Intercom: %d\n", d.capture, d.playback, d.intercom);
	return d;
}

// Returns true when at least one account is registered. `each` gets the running result, not the
// account's own: with account 0 at 403 and account 1 at 200 it is called with (0, false), then (1,
// true); in the opposite order both calls carry true.
bool CheckAccounts(const std::vector<int>& accounts, const char* sender,
		   const std::function<void(int account, bool good)>& each, const std::function<void()>& readFailed,
		   const AccountCheckTexts& texts)
{
	auto* logger = LoggerManager::getInstance();
	bool good = false;
	for (int acc : accounts) {
		sua_acc_info info;
		if (sua_acc_get_info(acc, &info) != SM_SUCCESS) {
			// With a readFailed callback, the first unreadable account ends the whole check and
			// later accounts are not looked at. Without one, the failure is logged and the loop
			// goes on, but `each` is not called for that account.
			if (readFailed) {
				readFailed();
				return good;
			}
			if (texts.readFailedWarning)
				logger->log(KorvaneLogLevel::WARNING, texts.readFailed);
			else
				sm_perror(sender, texts.readFailed, SM_EINVAL);
			continue;
		}
		// 200 is the SIP answer OK. With any other status, a new registration is asked for at
		// once, on each check that finds it.
		if (info.status == 200) {
			good = true;
		} else {
			const std::string line =
				"Account " + std::to_string(acc) + texts.notRegistered + std::to_string(info.status);
			if (texts.notRegisteredWarning)
				logger->log(KorvaneLogLevel::WARNING, line);
			else
				logger->log(KorvaneLogCategory::REGISTRATION, line);
			sm_check("sip", "Unable to renew registration", sua_acc_set_registration(acc, true));
		}
		if (each)
			each(acc, good);
	}
	return good;
}

std::unique_ptr<VCtrl> RenewVolumeControl(const VCtrl& old, GainController* gain,
					  KorvaneConfiguration* configuration)
{
	// A new controller knows nothing of the old one's settings, so the position and the base
	// volume of channel 1 are carried over. The old one is only read and must live until this
	// returns.
	auto renewed = std::make_unique<VCtrl>(gain, configuration);
	renewed->SetVolumeControllerPosition(old.GetVolumeControllerPosition());
	renewed->SetBaseVolume(old.GetBaseVolume(1), 1);
	return renewed;
}

void LogIntercomRequest(const std::string& extension, const std::string& dial, const char* gap)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "Make Intercom Call " + extension + gap + dial);
}

// Claims the output, hangs up the call it replaces, prepares the sound, dials and sets the volume,
// in that order. A result marked refused means nothing was dialled; otherwise status tells how the
// dialling went. On success `dial` must have called `placed`, or the new call is hung up again as
// one that lost the output.
CallPlacement PlaceCall(CallController& calls, PageOutput& pages, const CallPlacing& how,
			const std::function<sm_status_t(sua_call_id* id, const CallController::Placed& placed)>& dial)
{
	CallPlacement placement;
	const CallTake take = pages.TakeForPlacedCall(how.priority, how.stationUrgency);
	if (!take.Taken()) {
		placement.refused = true;
		// Tells a refusal because of another call from one because of a playing page;
		// PlaceStationCall treats the two differently.
		placement.callUp = take.verdict == CallTake::Verdict::CallUp;
		if (placement.callUp)
			kLog.log(KorvaneLogCategory::INTERCOM, "  Call in progress - no call placed");
		else
			NotPlacedWhileBusy(take.playing);
		return placement;
	}
	// A negative id means that the take replaced no call.
	if (take.replaced >= 0) {
		// Ended before its successor is dialled: the server reads its end
		// first.
		kLog.log(KorvaneLogCategory::INTERCOM, "Call escalation detected....hanging up normal call");
		sua_call_id replaced = take.replaced;
		krv_call_hangup(&replaced);
	}
	OrderMarks::Reached(OrderMark::PlacementTaken);
	// Goes through the turn: if something else has taken the output since the take, the sound
	// setup is left out, though dialling still goes ahead.
	if (how.setupSound)
		pages.OnOutput(take.turn, [&] { how.setupSound(take); });
	// Written on the SIP thread before `dial` returns.
	bool named = false;
	placement.status = dial(&placement.id, [&](sua_call_id id) {
		named = pages.NameCall(take.turn, id);
		// Recorded even when the naming failed, so that the controller knows the call that is hung
		// up further down.
		calls.RecordPlaced(how.type, id);
		if (how.holdable)
			g_current_call_id = id;
	});
	const bool placed = placement.status == SM_SUCCESS;
	// Unless volumeOnlyWhenPlaced is set, the volume is applied after a failed dial too, but in
	// either case only while the turn still holds the output.
	if (how.applyVolume && (placed || !how.volumeOnlyWhenPlaced))
		pages.OnOutput(take.turn, how.applyVolume);
	if (!placed) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  how.failedText + std::to_string(placement.status));
		// Only what this take took: the output stays with whatever holds
		// it now.
		if (pages.CancelTake(take.turn))
			EnableHigherPriorityMulticasts(NORM_INTERCOM_PRIORITY);
		return placement;
	}
	// The output was lost between the take and the naming, so the new call must not stay up. The
	// status remains SM_SUCCESS: callers see a call that was placed, with its id.
	if (!named) {
		kLog.log(KorvaneLogCategory::INTERCOM, "  Current Stream Priority " +
							     std::to_string(g_current_stream.priority.load()) +
							     " - hanging up call " + std::to_string(placement.id));
		sua_call_id id = placement.id;
		krv_call_hangup(&id);
	}
	return placement;
}

CallPlacement PlaceIntercomCall(CallController& calls, PageOutput& pages, const std::vector<int>& accounts,
				const KorvaneConfiguration& configuration, const std::string& dial,
				const IntercomCallSteps& steps)
{
	// Whether a call is up is the page output's take's to say.
	CallPlacement refused;
	// Shared result of the two early exits below, which leave before the output is claimed and so
	// have nothing to give back.
	refused.refused = true;
	if (accounts.empty()) {
		if (steps.noAccountText)
			kLog.log(KorvaneLogCategory::INTERCOM, steps.noAccountText);
		return refused;
	}
	// An empty extension would call the server itself.
	if (dial.empty() && steps.noDialText) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, steps.noDialText);
		return refused;
	}
	CallPlacing how;
	how.priority = steps.priority;
	how.setupSound = steps.setupSound;
	how.applyVolume = steps.applyVolume;
	// The lambda captures by reference, which holds because PlaceCall dials before it returns.
	const CallPlacement placement =
		PlaceCall(calls, pages, how, [&](sua_call_id* id, const CallController::Placed& placed) {
			// The call goes to what follows the scheme of the registrar
			// URI; the account URI has no scheme, so its port would be
			// taken for the host.
			return calls.Call(accounts.front(), id, dial, configuration.GetRegURI(),
					  configuration.GetSRTPEnabled(), 1, placed);
		});
	// A placement that was refused or failed is not reported as in progress.
	if (placement.status == SM_SUCCESS && steps.reportInProgress)
		calls.Report(1, SR_STATE_IN_PROGRESS);
	return placement;
}

// Returns false only in standalone mode, where the callback has dealt with the press. True does
// not mean that a call is up: missing registration, refusal and failed dialling return it as well,
// and show in the port and, for the last two, mostly in `established`.
bool PlaceStationCall(CallController& calls, PageOutput& pages, const std::vector<int>& accounts,
		      const KorvaneConfiguration& configuration, KorvanePort& port, int& callId,
		      std::atomic<bool>& established, const StationCallSteps& steps)
{
	if (steps.standalone) {
		steps.standalone();
		return false;
	}
	if (accounts.empty()) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "CAN:Not Registered - cannot place call");
		// The port is told as well, so that its state agrees with the empty account list.
		port.SetRegistered(false);
		return true;
	}
	// Whether the press replaces a call, or meets one it may not end, is
	// the page output's take to say.
	const int level = port.GetCallInfo().iCallLevel;
	if (level == KorvanePort::CALL_LVL_EMERGENCY)
		kLog.log(KorvaneLogCategory::INTERCOM, "**EMERGENCY CALL Detected");

	CallPlacing how;
	how.type = CallController::TypeOfStationLevel(level);
	// Emergency calls claim the output with priority 1, all others with the normal intercom
	// priority.
	how.priority = how.type == CallController::CALL_TYPE_EMERGENCY ? 1 : NORM_INTERCOM_PRIORITY;
	how.holdable = steps.holdable;
	how.setupSound = steps.setupSound;
	how.applyVolume = steps.applyVolume;
	how.volumeOnlyWhenPlaced = steps.volumeOnlyWhenPlaced;
	// Urgency counts up from the normal level: CALL_LVL_NORMAL gives 1 and the level one above it
	// gives 2. One below would wrap in the cast and come out as 0.
	how.stationUrgency = static_cast<unsigned>(level - KorvanePort::CALL_LVL_NORMAL) + 1;
	how.failedText = "CAN: Failed to call admin with status ";
	CallPlacement placement;
	if (how.type != CallController::CALL_TYPE_NONE) {
		const auto dial = [&](sua_call_id* id, const CallController::Placed& placed) {
			if (steps.showCallStatus) {
				kLog.printf("call status\n");
				calls.ShowCallStatus();
			}
			// The registrar URI with its scheme, so that a server port
			// stays a port.
			return calls.PlaceAdminCall(accounts.front(), id, how.type, configuration.GetRegURI(),
						    configuration.GetSRTPEnabled(), 1, placed);
		};
		placement = PlaceCall(calls, pages, how, dial);
		// Another call holds the output: the press changes nothing of it,
		// and the port's request ends unserved (an escalation it marked is
		// cleared).
		if (placement.callUp) {
			port.CallDisconnected();
			return true;
		}
	}
	// A level without a call type never reaches PlaceCall, and a refused one was not dialled. Both
	// get status 1 to share the failure path below; a dial that failed has been logged by
	// PlaceCall already, so it is not logged again here.
	if (how.type == CallController::CALL_TYPE_NONE || placement.refused) {
		// Nothing was dialled.
		placement.status = 1;
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  how.failedText + std::to_string(placement.status));
	}
	// callId keeps its old value on this path; only a placed call writes it.
	if (placement.status != SM_SUCCESS) {
		established = false;
		port.CallDisconnected();
		return true;
	}
	callId = placement.id;
	// Without this step `established` is left as it was, for a later event such as the digit in
	// ProgressOnDigit to set.
	if (steps.establishedWhenPlaced)
		established = true;
	return true;
}

// On true, `take` holds the turn that SetUpIncomingCall needs. On false the call has been answered
// as busy and the controller's record is untouched.
bool TakeIncomingCall(CallController& calls, PageOutput& pages, int callId, CallTake& take,
		      const IncomingCallRule& rule)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "Incoming call");
	take = pages.TakeForCall(callId, NORM_INTERCOM_PRIORITY);
	if (!take.Taken()) {
		RefuseBusy(callId, take.playing, rule);
		return false;
	}
	if (take.replaced >= 0) {
		// Still the controller's record: its end runs here, as any end of
		// a call the unit placed does, before this call is recorded.
		kLog.log(KorvaneLogCategory::INTERCOM,
			 "  Placed call " + std::to_string(take.replaced) + " not answered - hanging it up for this call");
		sua_call_id placed = take.replaced;
		krv_call_hangup(&placed);
	}
	calls.Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_INCOMING_PENDING, callId);
	return true;
}

bool SetUpIncomingCall(PageOutput& pages, const CallTake& take, int callId,
		       const IncomingCallRule& rule, const std::function<void()>& work)
{
	// Pausing the pages and the caller's work run as one step under the turn, pages first, so that
	// the work does not start over lower priority multicasts.
	const bool ran = pages.OnOutput(take.turn, [&] {
		if (rule.pausePages) {
			kLog.log(KorvaneLogCategory::INTERCOM,
				 "  shutdown all multicast priorities over " + std::to_string(NORM_INTERCOM_PRIORITY));
			DisableLowerPriorityMulticasts(NORM_INTERCOM_PRIORITY);
		}
		if (work)
			work();
	});
	if (!ran)
		// An emergency all-call took the output while the call was set
		// up: it is refused as one that comes during the all-call.
		RefuseBusy(callId, g_current_stream.priority.load(), rule);
	// False means that the call has been refused here, so the caller must not go on with it.
	return ran;
}

// Returns the call's bridge slot, or -1 when nothing was connected: no call info, media not
// active, or the call holds the output in neither of the two ways tried below.
int ConnectCallAudio(PageOutput& pages, int callId, const char* errorSender, const std::function<void(int slot)>& then)
{
	sua_call_info info;
	if (sua_call_get_info(callId, &info) != SM_SUCCESS) {
		if (errorSender)
			sm_perror(errorSender, "Error getting call info", SM_EINVAL);
		return -1;
	}
	if (info.media_status != SUA_CALL_MEDIA_ACTIVE)
		return -1;
	// Asked for only now that the media is active, since the call has a bridge port to connect
	// from then on.
	const int slot = sua_call_get_conf_port(callId);
	// Connecting opens the bridge's device when none is open: only on the
	// output the call holds, or under the all-call that holds it (whose
	// port keeps the device), never over a page that took the output.
	const auto connect = [slot] { sm_check("media", "Unable to connect conference ports", sm_conf_connect(slot, 0)); };
	// `then` runs only here, where the call itself has the output. Under an all-call the port is
	// connected without it, so the caller's extra steps do not touch the sound of the all-call.
	if (pages.OnCallOutput(callId, [&] {
		    connect();
		    if (then)
			    then(slot);
	    }))
		return slot;
	if (pages.OnHeldCall(callId, connect))
		return slot;
	return -1;
}

void ConnectMicrophone(int slot, bool logged)
{
	// Source first, sink second: slot 0 feeds the call here, while ConnectCallAudio connects the
	// call to slot 0. Two-way speech needs both.
	sm_check("media", "Unable to connect conference ports", sm_conf_connect(0, slot));
	if (logged)
		kLog.log(KorvaneLogCategory::INTERCOM, "   -- Microphone connected to call");
}

void ReconnectBridgeMaster()
{
	ConferenceBridge* conf = sm_conf();
	if (!conf)
		return;
	// Held over the look-up, the comparison and the connect, so that the sound port cannot be
	// swapped between them by code that takes the same mutex.
	std::lock_guard<std::recursive_mutex> lock(media_stack_snd_mutex());
	SoundPort* snd = media_stack_snd_port();
	if (snd && snd->connectedPort() != conf->masterPort())
		sm_check("media", "Unable to connect sound port to the bridge", snd->connect(conf->masterPort()));
}

void ProgressOnDigit(CallController& calls, std::atomic<bool>& established, int callId, bool logged)
{
	if (logged)
		kLog.log(KorvaneLogCategory::INTERCOM, "OnDTMFdigit Call ID: " + std::to_string(callId));
	// A digit from a call other than the controller's own must not mark that one as established.
	if (callId != calls.GetCallId())
		return;
	established = true;
	calls.ProgressCall();
}

[[nodiscard]] sm_status_t SelectCallSoundDevice(const char* sender, int captureDevice, int playbackDevice,
						const CallTake* take)
{
	// Streams are shut down before the device is switched, so that they do not go on playing into
	// a device being replaced. With a take, the page and priority it recorded are passed on;
	// without one, the shutdown gets no such hint.
	if (take)
		ShutdownIncomingStreams(take->page, take->playing);
	else
		ShutdownIncomingStreams();
	const sm_status_t status = sm_set_snd_dev(captureDevice, playbackDevice);
	if (status != SM_SUCCESS)
		sm_perror(sender, "Error setting snd_dev", status);
	return status;
}

void PlayDueBackupTone(bool standalone, ToneScheduler& tones, const std::string& regStatus,
		       const std::function<void(int gain, std::vector<unsigned> ports)>& play)
{
	// Leaves before DueBackupTone is asked, so a standalone unit does not touch the scheduler
	// here.
	if (standalone)
		return;
	std::vector<unsigned> ports;
	int gain = 0;
	if (tones.DueBackupTone(regStatus, ports, gain))
		play(gain, ports);
}

void StartBackupTone(ToneScheduler& tones)
{
	tones.PlayBackupTone();
	kLog.printf("Playing /etc/korvane/backup_tone.wav\n");
}

void ApplyCallRequestIndicator(const CallController& calls, ModuleHandler& module, KorvanePort* port)
{
	// Returns without ClearUpdateCRI(), so the update stays requested and can be applied on a
	// later pass, after the call.
	if (calls.IsCallPending() || calls.IsCallInProgress()) {
		kLog.log(KorvaneLogCategory::INTERCOM, "Call in progress, wait to finish before updating CRI");
		return;
	}
	if (port) {
		if (module.GetCRIEnable()) {
			kLog.log(KorvaneLogCategory::INTERCOM, "Enabling CRI");
			// Switching on is logged each time, switching off only when the port returns true.
			// With a null port nothing is set, but the request is still cleared below.
			port->SetCallRequestIndicator(true);
		} else if (port->SetCallRequestIndicator(false)) {
			kLog.log(KorvaneLogCategory::INTERCOM, "Disabling CRI");
		}
	}
	module.ClearUpdateCRI();
}

void ClearCallRequestIndicator(KorvanePort* port)
{
	if (port && port->SetCallRequestIndicator(false))
		kLog.log(KorvaneLogCategory::INTERCOM, "Disabling CRI");
}

// Readings carry no port number: they are matched to the listening ports by position, which
// `index` follows. Surplus readings are dropped.
void AdjustForAmbientNoise(ANSListener& ans, const AmbientBoostSteps& steps)
{
	const std::vector<unsigned>& ports = ans.GetListeningPorts();
	size_t index = 0;
	for (const ANSListener::AmbientNoise& noise : ans.GetAmbientNoise(true)) {
		if (index >= ports.size())
			break;
		const unsigned port = ports[index];
		// A port passed over uses up its reading, so that the next reading meets the next port.
		if (steps.passOver && steps.passOver(port)) {
			++index;
			continue;
		}
		const int base = steps.baseVolume(port);
		// A silent port keeps its place in the list: the next noise
		// reading is matched with it again.
		if (base == 0)
			continue;
		++index;
		const int wanted = ans.GetAdjustmentVolume(static_cast<int>(noise.ambientNoise), port);
		// An unchanged adjustment is not applied again, which keeps a steady noise level from
		// setting the same volume on each pass.
		if (wanted == ans.GetCurrentAdjustment(port))
			continue;
		int level = base + wanted;
		const int boost = ans.GetMaximumBoost(port);
		// The cap applies to the sum: with base 10, adjustment 6 and a maximum of 12, the level 16
		// becomes 12.
		if (level > boost) {
			steps.logCapped("Adjustment volume " + std::to_string(level) +
					" is greater than maximum boost, setting to maximum boost " +
					std::to_string(boost));
			level = boost;
		}
		// Stores the adjustment before capping, 6 in that example and not 2. The comparison above
		// then finds it unchanged at the next equal reading; storing the capped share would apply
		// and log it again every time.
		ans.SetCurrentAdjustment(wanted, port);
		steps.apply(level, port);
	}
}

void ApplyPlayingVolume(int intercomVolume, const std::function<void(int volume)>& idle,
			const std::function<void(int volume)>& page)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "   -- No restart needed");
	KorvaneAppliance::UpdateWatchdogTimer();
	// Read once, so that the comparison and the index below work on the same priority even if the
	// stream changes meanwhile.
	const unsigned priority = g_current_stream.priority;
	if (priority == LOWEST_PRIORITY) {
		idle(intercomVolume);
	} else {
		// The cast turns a negative index into a very large number, so the single bounds check
		// below rejects it along with indexes past the end; no volume is applied then.
		const unsigned i = static_cast<unsigned>(GetIndexFromPriority(static_cast<int>(priority)));
		if (i < g_krv_mc_cfg.size())
			page(g_krv_mc_cfg[i].volume);
	}
	KorvaneAppliance::UpdateWatchdogTimer();
}

std::string CalledExtension(const KorvaneConfiguration& configuration, const sua_call_info& ci)
{
	// The account id counts only when acc_named is set. An account without an extension is passed
	// over, and without a match the extension is taken from the call's local address.
	if (ci.acc_named)
		for (const auto& account : configuration.GetAccounts())
			if (account.GetAccountInternalID() == ci.acc_id && !account.GetAccountExtension().empty())
				return account.GetAccountExtension();
	return KorvaneAccountConfiguration::ExtensionFromID(ci.local_info);
}

// Ports count from 1, so 0 is free to mean that no port matches.
unsigned PortOfExtension(const KorvaneConfiguration& configuration, const std::string& extension, unsigned ports)
{
	// An empty extension would equal that of any account that has none, and the call would go to
	// an unrelated port.
	if (!extension.empty())
		for (const auto& account : configuration.GetAccounts()) {
			const unsigned port = account.GetPortNumber();
			// A matching account with a port out of range does not end the search: with ports = 2,
			// an account for port 3 is skipped and a later one with the same extension and port 2
			// is returned.
			if (account.GetAccountExtension() != extension || port < 1 || port > ports)
				continue;
			LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Found match for extension " + extension +
											 "   Port: " + std::to_string(port));
			return port;
		}
	LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "No port matches extension " + extension);
	return 0;
}

}  // namespace personality
