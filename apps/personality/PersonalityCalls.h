#pragma once
// The call handling every speaker-like personality does the same way: the
// one instance and its hook routing, the intercom request of the run loop,
// the call's media connect, DTMF progress, the sound device of a call,
// backup tones, the call request indicator and the ambient-noise boost.
// What a personality does differently is a field of the step's record or a
// hook it passes, so each difference reads in one place.
//
// Threads: ConnectCallAudio, ConnectMicrophone and ProgressOnDigit run on
// the SIP thread; everything else on the run loop.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CallController.h"
#include "HookRouter.h"
#include "KorvaneCall.h"
#include "PageOutput.h"
#include "SipStatus.h"

class ANSListener;
struct sua_call_info;
class GainController;
class KorvaneAppliance;
class KorvaneConfiguration;
class KorvanePort;
class ModuleHandler;
class ToneScheduler;
class UserAgentSetup;
class VCtrl;

// The one instance of personality `T`. `T` publishes itself at the end of
// its constructor and withdraws in its destructor, before its members go;
// it befriends this class so that Instance can make it.
template <class T>
class PersonalityInstance {
public:
	static KorvaneAppliance* Create() { return Instance(); }
	static T* Instance()
	{
		T* p = current_.load();
		return p ? p : new T();
	}

protected:
	static void Publish(T* self)
	{
		current_ = self;
		HookRouter::Attach(self);
	}
	static void Withdraw(T* self)
	{
		T* expected = self;
		current_.compare_exchange_strong(expected, nullptr);
		HookRouter::Unroute(self);
	}

private:
	static inline std::atomic<T*> current_{nullptr};
};

namespace personality {

// The user agent with `target`'s hooks, without voice-activity detection
// and with the codecs in the house order; the status of its start.
[[nodiscard]] sm_status_t StartUserAgent(UserAgentSetup& ua, ApplianceHooks* target, const HookRouter::Options& hooks);

// The sound devices of channel 1's calls, printed in one line;
// `intercomName` is the board's intercom path.
struct CallSoundDevices {
	int capture = -1;
	int playback = -1;
	int intercom = -1;
};
CallSoundDevices LookUpCallSoundDevices(const char* intercomName);

// The lines of a registration check, in a personality's own words.
struct AccountCheckTexts {
	// An account that cannot be read: printed under the sender, or a
	// WARNING line.
	const char* readFailed = "Failed to get account info";
	bool readFailedWarning = false;
	// "Account <id>" + notRegistered + "<status>": a REGISTRATION line, or
	// a WARNING line.
	const char* notRegistered = " is NOT REGISTERED....status code: ";
	bool notRegisteredWarning = false;
};

// One registration check of the accounts added to the stack: each one not
// registered is logged and asked to register again; `each` (optional) sees
// every account read, with whether one so far is registered. An account
// that cannot be read is reported (`texts`) and skipped, or, with
// `readFailed`, ends the check there. True when one is registered.
bool CheckAccounts(const std::vector<int>& accounts, const char* sender,
		   const std::function<void(int account, bool good)>& each,
		   const std::function<void()>& readFailed = nullptr, const AccountCheckTexts& texts = {});

// The extension an incoming call is for: that of the account its
// Request-URI named, else the To's. A proxy that retargets a call (a dial
// plan prefix, forwarding, a ring group) leaves the To as dialled, so only
// the Request-URI names us then.
std::string CalledExtension(const KorvaneConfiguration& configuration, const sua_call_info& ci);

// The output port (1 to `ports`) of the account with `extension`, with
// an INFO line; 0 and a WARNING line when none.
unsigned PortOfExtension(const KorvaneConfiguration& configuration, const std::string& extension, unsigned ports);

// The volume control for a new configuration, keeping the controller
// position and the base volume of port 1.
std::unique_ptr<VCtrl> RenewVolumeControl(const VCtrl& old, GainController* gain,
					  KorvaneConfiguration* configuration);

// The INTERCOM line "Make Intercom Call " + extension + `gap` + dial
// number of a requested intercom call.
void LogIntercomRequest(const std::string& extension, const std::string& dial, const char* gap);

// How a one-output unit places a call once its own checks have passed.
struct CallPlacing {
	CallController::eCallType type = CallController::CALL_TYPE_NORMAL;
	// The output priority the call holds: 1 for an emergency call, else 3.
	unsigned priority = 3;
	// A station's call: its urgency (1 normal, 2 urgent, 3 emergency).
	// It replaces only the station's own placed call, when that is less
	// urgent (an escalation: that call is hung up first). 0: not a
	// station's; none is placed while a call holds the output.
	unsigned stationUrgency = 0;
	// The call's id becomes the one the all-call hold resumes.
	bool holdable = true;
	// The sound device for the call (SetupCall), on the output `take` took
	// for it.
	std::function<void(const CallTake& take)> setupSound;
	// The output level for the call: right after the attempt whatever its
	// result, or with `volumeOnlyWhenPlaced` once the call is placed.
	std::function<void()> applyVolume;
	bool volumeOnlyWhenPlaced = false;
	// WARNING line of a placement the stack failed, before its status.
	const char* failedText = "  Call not placed: status ";
};
struct CallPlacement {
	// The output was refused (its line is logged): nothing was dialled.
	bool refused = false;
	// Refused because another call holds the output.
	bool callUp = false;
	sm_status_t status = SM_EINVALIDOP;
	sua_call_id id = SUA_INVALID_ID;
};
// The call holds the output and is the controller's record from before
// its INVITE: the take is decided in one step (refused while something
// more urgent holds the output, or while another call holds it: one call
// at a time, unless a station escalates), and `dial` hands the stack the
// hook that names the call to
// the output and the controller before any of its events is reported, so
// an answer, its media or its end that come before `dial` returns find
// it. A placement that fails is logged and gives back only what its take
// took; a call whose take an emergency all-call won meanwhile is hung up.
CallPlacement PlaceCall(CallController& calls, PageOutput& pages, const CallPlacing& how,
			const std::function<sm_status_t(sua_call_id* id, const CallController::Placed& placed)>& dial);

// How a personality places the requested intercom call.
struct IntercomCallSteps {
	// INTERCOM line when no SIP account was added; null: none.
	const char* noAccountText = nullptr;
	// WARNING line, and no call, when the dial number is empty; null: the
	// call is tried anyway.
	const char* noDialText = nullptr;
	unsigned priority = 3;
	// An intercom IN_PROGRESS status report once the call is placed.
	bool reportInProgress = false;
	std::function<void(const CallTake& take)> setupSound;
	// The output level for the call, whatever the call's result.
	std::function<void()> applyVolume;
};
// PlaceCall dials `dial` from the first account: no call while one is
// pending or in progress.
CallPlacement PlaceIntercomCall(CallController& calls, PageOutput& pages, const std::vector<int>& accounts,
				const KorvaneConfiguration& configuration, const std::string& dial,
				const IntercomCallSteps& steps);

// How a personality places the call a station's call switch asks for.
struct StationCallSteps {
	// Standalone: the press is handed to this instead (the run loop dials
	// DIAL_EXTENSION), and the batch's call handling ends (false is
	// returned).
	std::function<void()> standalone;
	std::function<void(const CallTake& take)> setupSound;
	// The output level for the call: right after the attempt whatever its
	// result, or with `volumeOnlyWhenPlaced` once the call is placed.
	std::function<void()> applyVolume;
	bool volumeOnlyWhenPlaced = false;
	// The call's id becomes the one the all-call hold resumes.
	bool holdable = true;
	// A placed call counts as established at once.
	bool establishedWhenPlaced = true;
	// The controller's status printed before the call.
	bool showCallStatus = false;
};
// A call request of `port` at its level ("0", "*00", "*0" from the first
// account) through PlaceCall (an emergency call takes the output from
// anything less urgent, another only from what is less urgent than a
// call). A more urgent request replaces the station's own placed call; a
// request refused while another call holds the output leaves that call
// as it is and the port's request unserved. The placed call's id goes to
// `callId`. False only for the standalone request.
bool PlaceStationCall(CallController& calls, PageOutput& pages, const std::vector<int>& accounts,
		      const KorvaneConfiguration& configuration, KorvanePort& port, int& callId,
		      std::atomic<bool>& established, const StationCallSteps& steps);

// What refuses an incoming intercom call, and what it pauses.
struct IncomingCallRule {
	// Refused while an emergency all-call (or anything more urgent) plays,
	// with the line "  <allCallBusyText> <priority> - ignoring this call";
	// null: refused while an emergency intercom call plays instead.
	const char* allCallBusyText = nullptr;
	// The pages of intercom priority and below pause for the call.
	bool pausePages = true;
};

// The first step of an incoming intercom call (SIP thread): the call takes
// the output in `take`, or is refused busy (486, false returned) while
// something more urgent holds it (an emergency all-call or an emergency
// call) or the unit's own call does, being dialled or answered; `rule`
// names the line. The unit's own normal call that still rings gives way:
// it is hung up (CANCEL) and ends as any call of the unit ends, before
// the taken call is recorded incoming, pending.
bool TakeIncomingCall(CallController& calls, PageOutput& pages, int callId, CallTake& take,
		      const IncomingCallRule& rule = {});
// The device work of the incoming call on the output `take` took for it:
// the pages below it pause as `rule` says, then `work` (its sound device
// and level). When something more urgent took the output since (an
// all-call that came in between), nothing of it runs and the call is
// refused busy (486): false.
bool SetUpIncomingCall(PageOutput& pages, const CallTake& take, int callId,
		       const IncomingCallRule& rule, const std::function<void()>& work);

// Media of `callId` became active: while the call holds the output (or is
// held under an all-call) its audio goes to the output (port 0), `then`
// runs on the output (the call's level; not for a held call) and its
// conference slot is returned; -1 otherwise. `errorSender` non-null: a
// failed call-info read is printed under it.
int ConnectCallAudio(PageOutput& pages, int callId, const char* errorSender,
		     const std::function<void(int slot)>& then = nullptr);
// The microphone (port 0) goes to `slot`; `logged`: the INTERCOM line
// "   -- Microphone connected to call".
void ConnectMicrophone(int slot, bool logged);
// Push-to-talk, each run-loop pass: the sound device plays and records
// through the bridge again (a page's sound port may have taken it), so the
// microphone keeps feeding the page call. A port of another clock rate
// is left as it is.
void ReconnectBridgeMaster();
using ::LogCallDurations;

// A DTMF digit of the controller's current call establishes it.
// `logged`: the INTERCOM line "OnDTMFdigit Call ID: <id>" for every digit.
void ProgressOnDigit(CallController& calls, std::atomic<bool>& established, int callId, bool logged);

// The sound device pair of an outgoing or answered call: the page it took
// the output from (`take`; null: the page that plays) stops first.
// Failure is printed under `sender` and returned.
[[nodiscard]] sm_status_t SelectCallSoundDevice(const char* sender, int captureDevice, int playbackDevice,
						const CallTake* take = nullptr);

// Outside standalone mode, a due backup tone is played by `play` with its
// gain and ports.
void PlayDueBackupTone(bool standalone, ToneScheduler& tones, const std::string& regStatus,
		       const std::function<void(int gain, std::vector<unsigned> ports)>& play);
// Starts the backup tone at the level already set.
void StartBackupTone(ToneScheduler& tones);

// The call request indicator the server asked for (ModuleHandler) goes to
// `port` (null: nothing) and the request is cleared; while a call is
// pending or runs it stays pending, to be tried again.
void ApplyCallRequestIndicator(const CallController& calls, ModuleHandler& module, KorvanePort* port);

// Clears the call request indicator of `port` (null: nothing), with the
// INTERCOM line "Disabling CRI" when it was on.
void ClearCallRequestIndicator(KorvanePort* port);

// After a configuration change applied in place ("   -- No restart
// needed"): the output takes the level of what plays, `idle` with the
// intercom volume when nothing does, else `page` with the page channel's.
void ApplyPlayingVolume(int intercomVolume, const std::function<void(int volume)>& idle,
			const std::function<void(int volume)>& page);

// The ambient-noise boost of each listening port.
struct AmbientBoostSteps {
	std::function<int(unsigned port)> baseVolume;
	// The boosted level of `port`.
	std::function<void(int level, unsigned port)> apply;
	// The line "Adjustment volume ... maximum boost ..." when the boost is
	// capped.
	std::function<void(const std::string& text)> logCapped;
	// Optional: a port left as it is, its noise reading with it, so the
	// next reading goes to the next port (a silent port, whose base volume
	// is 0, is matched with the next reading instead).
	std::function<bool(unsigned port)> passOver;
};
void AdjustForAmbientNoise(ANSListener& ans, const AmbientBoostSteps& steps);

}  // namespace personality
