/*
 * Matches the text of a SIP NOTIFY against a fixed series of event strings and carries out the
 * first that fits. Dispatch tests plain substrings in order, so a longer name has to stand before
 * its own prefix. The handlers get a callback that sends the 200 answer, and those that need
 * arguments also get the message text. Their effects go out through helper tools, the hooks in
 * notifyActions(), or shared globals and the IoOutputRequests queue, where the work is left for
 * others to pick up. A false result means the message was not taken here.
 */
#include "BuiltinNotifyCommands.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "IoOutputRequests.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "NotifyActions.h"
#include "SipMessageModule.h"
#include "media/MulticastTable.h"

namespace {

constexpr const char* kSender = "krv_msg";

bool has(std::string_view msg, std::string_view text)
{
	return msg.find(text) != std::string_view::npos;
}

bool isMixer()
{
	return g_device_type == "kr-mix";
}

// Calling an empty std::function throws std::bad_function_call, so a hook that is not set is
// skipped.
void call(const std::function<void()>& f)
{
	if (f)
		f();
}

void runInputPlayer(const std::string& args)
{
	ExecuteCommand({kInputPlayTool, args});
}

void reboot(const std::function<void()>& answer200)
{
	// The mixer's hooks run before the answer and the reboot, in this order; the gain hook takes a
	// value and so needs its own test for being set.
	if (isMixer()) {
		const NotifyActions& a = notifyActions();
		call(a.releaseSoundPort);
		call(a.endAllSessions);
		call(a.closeStreamSocket);
		if (a.mixerGain)
			a.mixerGain(-144);
		call(a.mixerMute);
	}
	// Answered before the tool runs, since a unit that is going down may no longer get the answer
	// out.
	answer200();
	ExecuteCommand({kRebootTool});
}

void checkSync(const std::function<void()>& answer200)
{
	sm_log(4, kSender, "  CHECK SYNC EVENT");
	// The copy is made and flushed to disk before the update starts, so a power loss during the
	// update does not find it only in memory.
	ModuleHandler::CopySipConfigAside();
	::sync();
	std::printf("Filesystem synced\n");
	answer200();
	answer200();
	ModuleHandler::StartConfigurationUpdate();
}

// The page volume of the row below the highest started one; without two
// started rows the gain is left as it is.
void setInputStreamGain()
{
	// With g_max_index at 3 the volume comes from row 2. At 0 the result is -1, and the table may
	// also be shorter than the index; both leave before the row is read.
	int below = g_max_index.load() - 1;
	if (below < 0 || size_t(below) >= g_krv_mc_cfg.size())
		return;
	if (notifyActions().mixerGain)
		notifyActions().mixerGain(g_krv_mc_cfg[size_t(below)].volume);
}

void startInputStream(std::string_view msg, const char* eventName, const char* logLine,
		      const std::function<void()>& answer200)
{
	sm_log(4, kSender, "%s", logLine);
	std::string args = ModuleHandler::GetEventArguments(msg, eventName);
	// Multicasts and gain are settled first, so the player does not start at the previous gain. It
	// then gets the event's and the content's arguments as one string joined by ";".
	call(notifyActions().disableOpusMulticasts);
	setInputStreamGain();
	runInputPlayer(args + ";" + ModuleHandler::GetContentArguments(msg));
	answer200();
}

// Stop and pause share this path and differ only in the log line and in the event name whose
// arguments reach the player, which is left to tell them apart.
void stopInputStream(std::string_view msg, const char* eventName, const char* logLine,
		     const std::function<void()>& answer200)
{
	sm_log(4, kSender, "%s", logLine);
	call(notifyActions().enableOpusMulticasts);
	runInputPlayer(ModuleHandler::GetEventArguments(msg, eventName));
	answer200();
}

void resumeInputStream(std::string_view msg, const std::function<void()>& answer200)
{
	sm_log(4, kSender, "  RESUME STEAM EVENT");
	std::string args = ModuleHandler::GetEventArguments(msg, "resume");
	unsigned n = ModuleHandler::GetStreamingInputChannel(args);
	DeviceCfg* dev = g_krv_sip_cfg.pcfg_device;
	// Channels count from 1, the settings from 0: channel 4 reads entry 3. A channel outside 1 to
	// 4, or no mixer configuration, leaves the multicasts alone, but the player is still told to
	// resume.
	if (dev && dev->pcfg_mixer && n >= 1 && n <= 4 && dev->pcfg_mixer->channel_settings[n - 1].line_out)
		call(notifyActions().disableOpusMulticasts);
	runInputPlayer(args);
	answer200();
}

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

void mute(std::string_view msg, bool on, const std::function<void()>& answer200)
{
	unsigned target = GetEventTarget(msg);
	sm_log(4, kSender, on ? "  SIP MUTE" : "  SIP UNMUTE");
	if (on)
		SIPMute(target);
	else
		SIPUnmute(target);
	answer200();
}

bool intercomCall(std::string_view msg, const std::function<void()>& answer200)
{
	ModuleHandler::IntercomRequest req;
	// A request that does not parse is neither stored nor answered here; Dispatch hands the false
	// on to its caller.
	if (!ModuleHandler::ParseIntercomCall(msg, req)) {
		sm_log(3, kSender, "  Intercom call request without a valid dial number or extension ignored");
		return false;
	}
	sm_log(4, kSender, "  MAKE INTERCOM CALL to %u from %u", ModuleHandler::DecimalValue(req.dial),
	       ModuleHandler::DecimalValue(req.extension));
	{
		// Both numbers change under one lock, so a reader holding it cannot pair a new dial number
		// with an old extension. The flag goes up only after they are stored.
		std::lock_guard lock(gMakeIntercomMutex);
		gMakeIntercomDialNum = req.dial;
		gMakeIntercomExtension = req.extension;
	}
	gMakeIntercomCall = true;
	answer200();
	return true;
}

void checkin(std::string_view msg, const std::function<void()>& answer200)
{
	ModuleHandler::CheckinRequest req = ModuleHandler::ParseCheckin(msg);
	sm_log(4, kSender, "  CHECK-IN for station %u", ModuleHandler::DecimalValue(req.station));
	std::printf("    %s\n", std::string(ModuleHandler::EventLine(msg)).c_str());
	// A kind other than Start or Stop changes no state but is still answered.
	if (req.kind == ModuleHandler::CheckinRequest::Start) {
		std::printf("Starting Check-in\n");
		{
			std::lock_guard lock(g_bridge_checkin_mutex);
			g_bridge_checkin_num = req.count;
			g_bridge_station_checkin_list.push_back({req.station, 0, -1, false, false});
		}
		// Raised once the station is on the list; Stop goes the other way round and lowers the
		// flag before it empties the list.
		g_bridge_checkin_in_progress = true;
	} else if (req.kind == ModuleHandler::CheckinRequest::Stop) {
		std::printf("Stopping Check-in\n");
		g_bridge_checkin_in_progress = false;
		std::lock_guard lock(g_bridge_checkin_mutex);
		g_bridge_station_checkin_list.clear();
	}
	answer200();
}

// Up to `max` numbers from text in which every non-digit is a separator.
size_t readNumbers(std::string_view text, long long out[], size_t max)
{
	size_t n = 0, i = 0;
	while (n < max) {
		while (i < text.size() && (text[i] < '0' || text[i] > '9'))
			++i;
		// Entries of out beyond the numbers found keep what the caller put there.
		if (i == text.size())
			break;
		// Clamping at each digit keeps long runs from overflowing: 99999999999 ends as INT_MAX,
		// 2147483647.
		long long v = 0;
		for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
			v = std::min<long long>(v * 10 + (text[i] - '0'), INT_MAX);
		out[n++] = v;
	}
	return n;
}

}  // namespace

bool BuiltinNotifyCommands::Dispatch(SipRxData* rdata)
{
	// The lambda holds the bare rdata pointer, which is enough because no handler keeps the
	// callback beyond this call.
	return Dispatch(std::string_view(rdata->rawText()), [rdata] { NotifyResponse(rdata); });
}

bool BuiltinNotifyCommands::Dispatch(std::string_view msg, const std::function<void()>& answer200)
{
	// Has to come before the plain check-sync test, which matches this text too and would start an
	// update instead of a reboot.
	if (has(msg, "Event: check-sync;reboot=true")) {
		reboot(answer200);
		return true;
	}
	if (has(msg, "Event: check-sync")) {
		checkSync(answer200);
		return true;
	}
	if (has(msg, "Event: stream-g722")) {
		if (!isMixer())
			return false;
		startInputStream(msg, "stream-g722;", "  G722 START STREAM EVENT", answer200);
		return true;
	}
	if (has(msg, "Event: stream")) {
		if (!isMixer())
			return false;
		startInputStream(msg, "stream;", "  START STREAM EVENT", answer200);
		return true;
	}
	// Tested ahead of "Event: stop", a prefix of this name that would otherwise catch it.
	if (has(msg, "Event: stopAudioDist")) {
		audioDistribution(false, answer200);
		return true;
	}
	if (has(msg, "Event: stop")) {
		if (!isMixer())
			return false;
		stopInputStream(msg, "stop", "  STOP STEAM EVENT", answer200);
		return true;
	}
	if (has(msg, "Event: pause")) {
		if (!isMixer())
			return false;
		stopInputStream(msg, "pause", "  PAUSE STEAM EVENT", answer200);
		return true;
	}
	if (has(msg, "Event: resume")) {
		if (!isMixer())
			return false;
		resumeInputStream(msg, answer200);
		return true;
	}
	if (has(msg, "Event: startAudioDist")) {
		audioDistribution(true, answer200);
		return true;
	}
	if (has(msg, "Event: CRI-enable")) {
		callRequestIndicator(true, answer200);
		return true;
	}
	if (has(msg, "Event: CRI-disable")) {
		callRequestIndicator(false, answer200);
		return true;
	}
	if (has(msg, "Event: mute")) {
		mute(msg, true, answer200);
		return true;
	}
	if (has(msg, "Event: unmute")) {
		mute(msg, false, answer200);
		return true;
	}
	if (has(msg, "Event: call;"))
		return intercomCall(msg, answer200);
	if (has(msg, "Event: checkin;")) {
		checkin(msg, answer200);
		return true;
	}
	// Reached only when no event above matched; the numbers in the event line alone decide whether
	// it is an output command.
	if (g_device_type == "kr-io")
		return krv_on_io_notify(ModuleHandler::EventLine(msg)) == 1;
	return false;
}

unsigned GetEventTarget(SipRxData* rdata)
{
	return GetEventTarget(std::string_view(rdata->rawText()));
}

unsigned GetEventTarget(std::string_view msg)
{
	// Prints the operation name and the user part.
	return ModuleHandler::DecimalValue(ModuleHandler::GetEventTarget(msg));
}

// Leaves the request in globals for another part to carry out; the update flag is set last, after
// the target and the state.
void SIPMute(unsigned extension)
{
	gSIPTargetExtension = extension;
	gSIPMute = true;
	gSIPMuteUpdate = true;
}

void SIPUnmute(unsigned extension)
{
	gSIPTargetExtension = extension;
	gSIPMute = false;
	gSIPMuteUpdate = true;
}

void UpdateCRI(bool)
{
	std::printf("ERROR: UpdateCRI is deprecated!! \n");
}

int krv_on_io_notify(std::string_view eventLine)
{
	size_t first = eventLine.find_first_of("0123456789");
	if (first == std::string_view::npos)
		return 0;
	// Numbers that are absent stay 0. A line whose numbers are 3, 2 and 500 gives terminal 3,
	// action 2 and 500 ms; with any other action the third number is ignored.
	long long n[3] = {0, 0, 0};
	readNumbers(eventLine.substr(first), n, 3);
	IoOutputRequest r;
	r.terminal = unsigned(n[0]);
	r.action = unsigned(n[1]);
	if (r.action == 2)
		r.durationMs = int(n[2]);
	// The clamp in readNumbers matters here: 4294967297 arrives as 2147483647 and is refused,
	// where a bare cast to a 32-bit unsigned would turn it into terminal 1.
	if (r.terminal < 1 || r.terminal > 8 || r.action > 2)
		return 0;
	std::printf("GPIO: NOTIFICATION msg \"%s\" for terminal %u action %u duration %d\n",
		    std::string(eventLine).c_str(), r.terminal, r.action, r.durationMs);
	// Only queued here; the I/O controller's run loop drains the queue and drives the output.
	IoOutputRequests::Instance().Post(r);
	return 1;
}
