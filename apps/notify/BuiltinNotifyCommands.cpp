/*
 * Turns the text of a NOTIFY into one action and one status code. Both Dispatch forms and both
 * FinalCode forms end in handle, which lets ModuleHandler classify the Event header and then picks
 * a helper. A helper that accepts its command sends a 200 through the answer200 callback, and the
 * returned code is meant for the module's final answer. Tools are queued and run-loop commands
 * posted, so a 200 says that work was accepted, not that it has finished. Events without a case of
 * their own are tried as an output command on devices that have one, and otherwise give 400.
 */
#include "BuiltinNotifyCommands.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "DeviceFacts.h"
#include "IoOutputRequests.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "NotifyActions.h"
#include "NotifyRunLoop.h"
#include "SipMessageModule.h"
#include "media/MulticastTable.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"notify"};
}  // namespace

namespace {

constexpr const char* kSender = "krv_msg";

bool takesStreamCommands()
{
	return DeviceFacts::Of(g_device_type).streamCommands;
}

// The entries of notifyActions() may be unset, and calling an empty std::function throws
// std::bad_function_call, so an unset action is skipped.
void call(const std::function<void()>& f)
{
	if (f)
		f();
}

// On devices with stream commands the sound port, the sessions and the stream socket are given up
// and the mixer is turned down and muted first. The 200 goes out before the tool is queued,
// because a reply sent after that would race with the restart.
void reboot(const std::function<void()>& answer200)
{
	if (takesStreamCommands()) {
		const NotifyActions& a = notifyActions();
		call(a.releaseSoundPort);
		call(a.endAllSessions);
		call(a.closeStreamSocket);
		if (a.mixerGain)
			a.mixerGain(-144);
		call(a.mixerMute);
	}
	answer200();
	ModuleHandler::RunToolLater({kRebootTool});
}

// The final answer's code: 200 when an update started, 400 while one is in
// progress, the failure code when SIP.config could not be kept aside.
int checkSync(const std::function<void()>& answer200)
{
	// Takes the check-sync flag in one step, so of two requests arriving together just one goes
	// on. From here on each way out must either start the update or give the flag back.
	if (!ModuleHandler::BeginCheckSync()) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "Already processing check-sync message ");
		return 400;
	}
	sm_log(4, kSender, "  CHECK SYNC EVENT");
	if (!ModuleHandler::CopySipConfigAside()) {
		// No update will run, so the flag is released; left set, it would make later check-syncs
		// end in 400. After a successful copy nothing in this function clears it.
		ModuleHandler::EndCheckSync();
		return ModuleHandler::kCheckSyncFailedCode;
	}
	answer200();
	answer200();
	ModuleHandler::FinishCheckSyncLater();
	return 200;
}

// The page volume of the row below the highest started one; without two
// started rows the gain is left as it is.
void setInputStreamGain()
{
	// With g_max_index at 3 the volume of row 2 is used. At 0 the result is -1 and there is no row
	// to read, and an index past the end of the table is ignored in the same way.
	int below = g_max_index.load() - 1;
	if (below < 0 || size_t(below) >= g_krv_mc_cfg.size())
		return;
	if (notifyActions().mixerGain)
		notifyActions().mixerGain(g_krv_mc_cfg[size_t(below)].volume);
}

// The argument is built from the message first, then the Opus multicasts are switched off and the
// gain is set, and the player is queued last, so both are settled before it can start. eventName
// includes its ';', so a bare "stream" without parameters yields no event arguments, just the
// content part.
void startInputStream(std::string_view msg, const char* eventName, const char* logLine,
		      const std::function<void()>& answer200)
{
	sm_log(4, kSender, "%s", logLine);
	std::string argument = ModuleHandler::StreamStartArgument(msg, eventName);
	call(notifyActions().disableOpusMulticasts);
	setInputStreamGain();
	ModuleHandler::RunInputPlayer(std::move(argument));
	answer200();
}

// Serves both stop and pause: eventName decides which word the player's argument begins with.
// ModuleHandler::StopInputStream also switches the Opus multicasts back on, the reverse of what
// startInputStream does.
void stopInputStream(std::string_view msg, const char* eventName, const char* logLine,
		     const std::function<void()>& answer200)
{
	sm_log(4, kSender, "%s", logLine);
	ModuleHandler::StopInputStream(msg, eventName);
	answer200();
}

void resumeInputStream(std::string_view msg, const std::function<void()>& answer200)
{
	sm_log(4, kSender, "  RESUME STEAM EVENT");
	// For "resume; stream; 3" the arguments become "resume;stream;3" and the channel is 3. When no
	// stream is named the channel is 0; the multicasts are then left alone, but the player still
	// runs.
	std::string args = ModuleHandler::GetEventArguments(msg, "resume");
	unsigned n = ModuleHandler::GetStreamingInputChannel(args);
	DeviceCfg* dev = g_krv_sip_cfg.pcfg_device;
	// Channels count from 1 and the settings from 0, so channel 3 reads channel_settings[2]. The
	// range test stands before the index and keeps 0 and anything above 4 out of the array. The
	// multicasts give way just for an input that is routed to the line output.
	if (dev && dev->pcfg_mixer && n >= 1 && n <= 4 && dev->pcfg_mixer->channel_settings[n - 1].line_out)
		call(notifyActions().disableOpusMulticasts);
	ModuleHandler::RunInputPlayer(args);
	answer200();
}

// The 200 is sent even when no multicast action is installed; the event is then logged and nothing
// else happens.
void audioDistribution(bool on, const std::function<void()>& answer200)
{
	sm_log(4, kSender, on ? "  START AUDIO DISTRIBUTION EVENT" : "  STOP AUDIO DISTRIBUTION EVENT");
	if (notifyActions().stationBasedADMulticastChannel)
		notifyActions().stationBasedADMulticastChannel(on);
	answer200();
}

void callRequestIndicator(bool on, const std::function<void()>& answer200)
{
	sm_log(4, kSender, on ? "  Callback Request Indicator: ENABLE" : "  Callback Request Indicator: DISABLE");
	UpdateCRI(on);
	answer200();
}

// A command the run loop cannot take now is refused, not answered 200.
int mute(std::string_view msg, bool on, const std::function<void()>& answer200)
{
	// The extension comes from the request line, not from the Event header. A user part that does
	// not begin with a digit gives 0, which is passed on like any other number.
	unsigned target = GetEventTarget(msg);
	sm_log(4, kSender, on ? "  SIP MUTE" : "  SIP UNMUTE");
	// On refusal the function returns before answer200, so the sender does not get a 200 followed
	// by an error.
	if (!(on ? SIPMute(target) : SIPUnmute(target)))
		return SipMessageModule::kUnavailableCode;
	answer200();
	return 200;
}

int intercomCall(std::string_view msg, const std::function<void()>& answer200)
{
	ModuleHandler::IntercomRequest req;
	if (!ModuleHandler::ParseIntercomCall(msg, req)) {
		sm_log(3, kSender, "  Intercom call request without a valid dial number or extension ignored");
		return 400;
	}
	// The log shows leading digits as a number while the request keeps the text: "0123#" is logged
	// as 123 but dialled as "0123#".
	sm_log(4, kSender, "  MAKE INTERCOM CALL to %u from %u", ModuleHandler::DecimalValue(req.dial),
	       ModuleHandler::DecimalValue(req.extension));
	if (!NotifyRunLoop::RequestIntercomCall({req.dial, req.extension}))
		return SipMessageModule::kUnavailableCode;
	answer200();
	return 200;
}

// Parses, logs and answers; no other state changes here. A word that is neither start nor stop is
// answered 200 as well.
void checkin(std::string_view msg, const std::function<void()>& answer200)
{
	ModuleHandler::CheckinRequest req = ModuleHandler::ParseCheckin(msg);
	sm_log(4, kSender, "  CHECK-IN for station %u", ModuleHandler::DecimalValue(req.station));
	kLog.printf("    %s\n", std::string(ModuleHandler::EventLine(msg)).c_str());
	if (req.kind == ModuleHandler::CheckinRequest::Start)
		kLog.printf("Starting Check-in\n");
	else if (req.kind == ModuleHandler::CheckinRequest::Stop)
		kLog.printf("Stopping Check-in\n");
	answer200();
}

bool isDigit(char c)
{
	return c >= '0' && c <= '9';
}

// "[name;]terminal;action[;duration]": numbers of decimal digits only, the
// optional name of letters, '-' and '_'; anything else is no output command.
bool readOutputCommand(std::string_view value, long long out[3], size_t& count)
{
	size_t first = value.find(';');
	// A first character that is not a digit marks a name. "relay-a;3;2;500" loses "relay-a;" and
	// leaves three numbers, while "3;1" is read as numbers at once. A leading ';' is not skipped
	// and fails below as an empty field.
	if (first != std::string_view::npos && first > 0 && !isDigit(value[0])) {
		std::string_view name = value.substr(0, first);
		for (char c : name)
			if (!std::isalpha(static_cast<unsigned char>(c)) && c != '-' && c != '_')
				return false;
		value.remove_prefix(first + 1);
	}
	count = 0;
	while (true) {
		size_t semi = value.find(';');
		std::string_view field = value.substr(0, semi);
		// The count test comes before the write, so a fourth field is refused instead of landing
		// past out[2]. The empty test refuses "3;;1" and a trailing ';'.
		if (field.empty() || count == 3 || !std::all_of(field.begin(), field.end(), isDigit))
			return false;
		long long v = 0;
		// Clamped after each digit, so a long row of digits stays at INT_MAX instead of
		// overflowing, and the values fit the later casts to int and unsigned.
		for (char c : field)
			v = std::min<long long>(v * 10 + (c - '0'), INT_MAX);
		out[count++] = v;
		if (semi == std::string_view::npos)
			break;
		value.remove_prefix(semi + 1);
	}
	// A terminal without an action is no command.
	return count >= 2;
}

}  // namespace

bool BuiltinNotifyCommands::Dispatch(SipRxData* rdata)
{
	return FinalCode(rdata) == 200;
}

int BuiltinNotifyCommands::FinalCode(SipRxData* rdata)
{
	// The helpers call the callback before they return and none of them keeps it, so the lambda
	// can hold rdata as a plain pointer. A helper that stored it for later would outlive that
	// assumption.
	return FinalCode(std::string_view(rdata->rawText()), [rdata] { NotifyResponse(rdata); });
}

bool BuiltinNotifyCommands::Dispatch(std::string_view msg, const std::function<void()>& answer200)
{
	return FinalCode(msg, answer200) == 200;
}

int BuiltinNotifyCommands::FinalCode(std::string_view msg, const std::function<void()>& answer200)
{
	return handle(msg, answer200);
}

// A case returns its own code and its refusal is final: a stream command on a device that takes
// none gives 400 and is not tried as an output command. Event types without a case, such as
// enable, disable or an unknown package, leave the switch.
int BuiltinNotifyCommands::handle(std::string_view msg, const std::function<void()>& answer200)
{
	using M = ModuleHandler;
	switch (M::Classify(msg)) {
	case M::SIP_EVENT_REBOOT:
		reboot(answer200);
		return 200;
	case M::SIP_EVENT_CHECK_SYNC:
		return checkSync(answer200);
	case M::SIP_EVENT_START_G722_STREAM:
		if (!takesStreamCommands())
			return 400;
		startInputStream(msg, "stream-g722;", "  G722 START STREAM EVENT", answer200);
		return 200;
	case M::SIP_EVENT_START_OPUS_STREAM:
		if (!takesStreamCommands())
			return 400;
		startInputStream(msg, "stream;", "  START STREAM EVENT", answer200);
		return 200;
	case M::SIP_EVENT_STOP_AUDIO_DISTRIBUTION:
		audioDistribution(false, answer200);
		return 200;
	case M::SIP_EVENT_STOP_STREAM:
		if (!takesStreamCommands())
			return 400;
		stopInputStream(msg, "stop", "  STOP STEAM EVENT", answer200);
		return 200;
	case M::SIP_EVENT_PAUSE_STREAM:
		if (!takesStreamCommands())
			return 400;
		stopInputStream(msg, "pause", "  PAUSE STEAM EVENT", answer200);
		return 200;
	case M::SIP_EVENT_RESUME_STREAM:
		if (!takesStreamCommands())
			return 400;
		resumeInputStream(msg, answer200);
		return 200;
	case M::SIP_EVENT_START_AUDIO_DISTRIBUTION:
		audioDistribution(true, answer200);
		return 200;
	case M::SIP_EVENT_CB_ENABLE:
		callRequestIndicator(true, answer200);
		return 200;
	case M::SIP_EVENT_CB_DISABLE:
		callRequestIndicator(false, answer200);
		return 200;
	case M::SIP_EVENT_MUTE:
		return mute(msg, true, answer200);
	case M::SIP_EVENT_UNMUTE:
		return mute(msg, false, answer200);
	case M::SIP_EVENT_INTERCOM_CALL:
		// Here only the form with its parameters.
		return M::EventIs(msg, "call", true) ? intercomCall(msg, answer200) : 400;
	case M::SIP_EVENT_CHECKIN:
		checkin(msg, answer200);
		return 200;
	default:
		break;
	}
	if (DeviceFacts::Of(g_device_type).outputCommand) {
		// The value is read again from the header line. An output name that has a case above, such
		// as "stop" in "stop;3;1", was taken there and does not reach this point.
		const int taken = krv_on_io_notify(M::EventLine(msg));
		return taken == 1 ? 200 : taken < 0 ? SipMessageModule::kUnavailableCode : 400;
	}
	return 400;
}

unsigned GetEventTarget(SipRxData* rdata)
{
	return GetEventTarget(std::string_view(rdata->rawText()));
}

// Reads leading digits: user part "120" gives 120, "12a" gives 12 and "*12" gives 0.
unsigned GetEventTarget(std::string_view msg)
{
	// Prints the operation name and the user part.
	return ModuleHandler::DecimalValue(ModuleHandler::GetEventTarget(msg));
}

bool SIPMute(unsigned extension)
{
	return NotifyRunLoop::RequestPageMute(extension, true);
}

bool SIPUnmute(unsigned extension)
{
	return NotifyRunLoop::RequestPageMute(extension, false);
}

void UpdateCRI(bool)
{
	kLog.printf("ERROR: UpdateCRI is deprecated!! \n");
}

int krv_on_io_notify(std::string_view eventLine)
{
	// Accepts the whole header line or the bare value: what stands up to the first ':' is dropped
	// if there is one, then the blanks around the rest.
	std::string_view value = eventLine;
	size_t colon = value.find(':');
	if (colon != std::string_view::npos)
		value.remove_prefix(colon + 1);
	while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
		value.remove_prefix(1);
	while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
		value.remove_suffix(1);
	long long n[3] = {0, 0, 0};
	size_t count = 0;
	if (!readOutputCommand(value, n, count))
		return 0;
	IoOutputRequest r;
	r.terminal = unsigned(n[0]);
	r.action = unsigned(n[1]);
	// A duration counts for action 2 alone; with other actions the request keeps its default even
	// if a third number was sent. Action 2 without a third number gets 0, since n starts out
	// zeroed.
	if (r.action == 2)
		r.durationMs = int(n[2]);
	// Terminals run from 1 to 8 and actions from 0 to 2. "relay;3;2;500" passes as terminal 3,
	// action 2, 500 ms; "9;1" is reported as not handled, like malformed text.
	if (r.terminal < 1 || r.terminal > 8 || r.action > 2)
		return 0;
	kLog.printf("GPIO: NOTIFICATION msg \"%s\" for terminal %u action %u duration %d\n",
		    std::string(eventLine).c_str(), r.terminal, r.action, r.durationMs);
	// A full queue gives -1 and not 0, so that handle can tell the sender the command was
	// understood but not taken.
	return IoOutputRequests::Instance().Post(r) ? 1 : -1;
}
