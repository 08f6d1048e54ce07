/*
 * Reads NOTIFY messages as raw text and starts what they ask for. Type and parameters come from
 * the first Event header line, the station or extension from the user part of the request. Work
 * leaves by three ways: tools queued on ToolWorker, calls posted to NotifyRunLoop and the optional
 * hooks in notifyActions(). A check-sync has a fixed order: BeginCheckSync takes a shared flag,
 * the SIP configuration is copied aside, and FinishCheckSyncLater then syncs the disk and starts
 * the update. A failed copy ends the attempt, and the flag must then be released with
 * EndCheckSync.
 */
#include "ModuleHandler.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "NotifyActions.h"
#include "NotifyRunLoop.h"
#include "SipMessageModule.h"
#include "ToolWorker.h"
#include "platform/Command.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"notify"};
}  // namespace

namespace {

constexpr const char* kSender = "krv_msg";

// Shared by all callers of the check-sync functions and changed through BeginCheckSync and
// EndCheckSync. Atomic, because taking it must be a single step.
std::atomic<bool> g_checkSyncInProgress{false};

bool has(std::string_view msg, std::string_view text)
{
	return msg.find(text) != std::string_view::npos;
}

bool keepConfigurationAside()
{
	if (ModuleHandler::CopySipConfigAside())
		return true;
	// No update against a configuration we could not keep a copy of; the
	// next check-sync may try again.
	ModuleHandler::EndCheckSync();
	return false;
}

// Order of classification. `token` is the event package, matched whole;
// `param` a parameter it must carry; `needsParams` asks for a ';' after it.
struct Rule {
	// Compared with the whole package and case-sensitively, so "stream" does not catch
	// "stream-g722".
	const char* token;
	const char* param;
	bool needsParams;
	ModuleHandler::sip_event_type type;
};
// The first matching row wins, so the reboot row has to stand before the plain check-sync row,
// which matches the same package. "check-sync;reboot=true" is a reboot; "check-sync;reboot=false"
// falls to the second row. A bare "checkin" matches no row because it needs parameters.
constexpr Rule kRules[] = {
	{"check-sync", "reboot=true", false, ModuleHandler::SIP_EVENT_REBOOT},
	{"check-sync", nullptr, false, ModuleHandler::SIP_EVENT_CHECK_SYNC},
	{"stream-g722", nullptr, false, ModuleHandler::SIP_EVENT_START_G722_STREAM},
	{"stream", nullptr, false, ModuleHandler::SIP_EVENT_START_OPUS_STREAM},
	{"stopAudioDist", nullptr, false, ModuleHandler::SIP_EVENT_STOP_AUDIO_DISTRIBUTION},
	{"stop", nullptr, false, ModuleHandler::SIP_EVENT_STOP_STREAM},
	{"pause", nullptr, false, ModuleHandler::SIP_EVENT_PAUSE_STREAM},
	{"resume", nullptr, false, ModuleHandler::SIP_EVENT_RESUME_STREAM},
	{"startAudioDist", nullptr, false, ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION},
	{"disable", nullptr, false, ModuleHandler::SIP_EVENT_DISABLE_AUDIO},
	{"enable", nullptr, false, ModuleHandler::SIP_EVENT_ENABLE_AUDIO},
	{"event-text", nullptr, false, ModuleHandler::SIP_EVENT_EVENT_TEXT},
	{"msgupdate", nullptr, false, ModuleHandler::SIP_EVENT_MESSAGE_UPDATE},
	{"call", nullptr, false, ModuleHandler::SIP_EVENT_INTERCOM_CALL},
	{"checkin-status", nullptr, false, ModuleHandler::SIP_EVENT_CHECKIN_STATUS},
	{"checkin", nullptr, true, ModuleHandler::SIP_EVENT_CHECKIN},
	{"CRI-enable", nullptr, false, ModuleHandler::SIP_EVENT_CB_ENABLE},
	{"CRI-disable", nullptr, false, ModuleHandler::SIP_EVENT_CB_DISABLE},
	{"mute", nullptr, false, ModuleHandler::SIP_EVENT_MUTE},
	{"unmute", nullptr, false, ModuleHandler::SIP_EVENT_UNMUTE},
};

bool isBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view t)
{
	while (!t.empty() && isBlank(t.front()))
		t.remove_prefix(1);
	while (!t.empty() && isBlank(t.back()))
		t.remove_suffix(1);
	return t;
}

// Header names are compared without regard to case. The sizes are compared first so that
// std::equal cannot run past the end of b, and the casts are needed because tolower is undefined
// for negative char values.
bool sameName(std::string_view a, std::string_view b)
{
	return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
		       return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
	       });
}

// The first Event header line of the header section ("o" is its compact
// form), from its name to its line end; the body is never searched.
std::string_view eventHeaderLine(std::string_view msg)
{
	// Starts after the first line end, so the request line is not mistaken for a header. A message
	// without any line end has no headers and gives an empty result.
	size_t pos = msg.find('\n');
	while (pos != std::string_view::npos && pos + 1 < msg.size()) {
		size_t start = pos + 1;
		size_t end = msg.find('\n', start);
		std::string_view line = msg.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
		if (!line.empty() && line.back() == '\r')
			line.remove_suffix(1);
		if (line.empty())
			break;  // end of the headers
		// Moved on before the folded-line test; otherwise its continue would look at the same line
		// forever. When the last line has no line end, pos becomes npos and the loop stops.
		pos = end;
		// Folded lines are skipped, not joined, so Event parameters on a continuation line are not
		// seen.
		if (line.front() == ' ' || line.front() == '\t')
			continue;  // a folded line of the header before
		size_t colon = line.find(':');
		if (colon != std::string_view::npos && sameName(trim(line.substr(0, colon)), "Event"))
			return line;
		if (colon != std::string_view::npos && sameName(trim(line.substr(0, colon)), "o"))
			return line;
	}
	return {};
}

// The event package: the value up to its first ';', '=' or blank.
std::string_view packageOf(std::string_view value)
{
	// "stream;2" gives "stream" and "call=5" gives "call". Without any of these characters the
	// search returns npos, and the minimum turns that into the whole value.
	return value.substr(0, std::min(value.find_first_of("; \t="), value.size()));
}

bool ruleMatches(const Rule& r, std::string_view value)
{
	std::string_view token = packageOf(value);
	if (token != r.token)
		return false;
	// Parameters count only when ';' follows the package directly: "checkin;start" has them,
	// "checkin ;start" does not.
	bool hasParams = token.size() < value.size() && value[token.size()] == ';';
	if (r.needsParams && !hasParams)
		return false;
	if (!r.param)
		return true;
	// Each parameter is trimmed and compared whole. For "check-sync;x=1; reboot=true" the second
	// round matches, while "reboot=true1" would not.
	std::string_view params = hasParams ? value.substr(token.size() + 1) : std::string_view{};
	while (!params.empty()) {
		size_t semi = params.find(';');
		if (trim(params.substr(0, semi)) == r.param)
			return true;
		if (semi == std::string_view::npos)
			break;
		params.remove_prefix(semi + 1);
	}
	return false;
}

}  // namespace

ModuleHandler::sip_event_type ModuleHandler::GetEventType(const SipRxData* rdata) const
{
	return GetEventType(std::string_view(rdata->rawText()));
}

// Gives the type without logging it; GetEventType adds the log line. A message with no Event
// header has an empty value, which matches no row, and so gives SIP_EVENT_MAX.
ModuleHandler::sip_event_type ModuleHandler::Classify(std::string_view msg)
{
	std::string_view value = EventValue(msg);
	for (const Rule& r : kRules)
		if (ruleMatches(r, value))
			return r.type;
	return SIP_EVENT_MAX;
}

ModuleHandler::sip_event_type ModuleHandler::GetEventType(std::string_view msg)
{
	sip_event_type type = Classify(msg);
	// These two types are left out of the log; they are still returned like the others.
	if (type != SIP_EVENT_EVENT_TEXT && type != SIP_EVENT_MESSAGE_UPDATE)
		kLog.printf("Event Type: %s\n", EventTypeName(type));
	return type;
}

const char* ModuleHandler::EventTypeName(sip_event_type type)
{
	switch (type) {
	case SIP_EVENT_REBOOT: return "SIP_EVENT_REBOOT";
	case SIP_EVENT_CHECK_SYNC: return "SIP_EVENT_CHECK_SYNC";
	case SIP_EVENT_START_OPUS_STREAM: return "SIP_EVENT_START_OPUS_STREAM";
	case SIP_EVENT_START_G722_STREAM: return "SIP_EVENT_START_G722_STREAM";
	case SIP_EVENT_STOP_STREAM: return "SIP_EVENT_STOP_STREAM";
	case SIP_EVENT_RESUME_STREAM: return "SIP_EVENT_RESUME_STREAM";
	case SIP_EVENT_PAUSE_STREAM: return "SIP_EVENT_PAUSE_STREAM";
	case SIP_EVENT_START_AUDIO_DISTRIBUTION: return "SIP_EVENT_START_AUDIO_DISTRIBUTION";
	case SIP_EVENT_STOP_AUDIO_DISTRIBUTION: return "SIP_EVENT_STOP_AUDIO_DISTRIBUTION";
	case SIP_EVENT_DISABLE_AUDIO: return "SIP_EVENT_DISABLE_AUDIO";
	case SIP_EVENT_ENABLE_AUDIO: return "SIP_EVENT_ENABLE_AUDIO";
	case SIP_EVENT_EVENT_TEXT: return "SIP_EVENT_EVENT_TEXT";
	case SIP_EVENT_MESSAGE_UPDATE: return "SIP_EVENT_MESSAGE_UPDATE";
	case SIP_EVENT_INTERCOM_CALL: return "SIP_EVENT_INTERCOM_CALL";
	case SIP_EVENT_CHECKIN: return "SIP_EVENT_CHECKIN";
	case SIP_EVENT_CHECKIN_STATUS: return "SIP_EVENT_CHECKIN_STATUS";
	case SIP_EVENT_CB_ENABLE: return "SIP_EVENT_CB_ENABLE";
	case SIP_EVENT_CB_DISABLE: return "SIP_EVENT_CB_DISABLE";
	case SIP_EVENT_MUTE: return "SIP_EVENT_MUTE";
	case SIP_EVENT_UNMUTE: return "SIP_EVENT_UNMUTE";
	case SIP_EVENT_MAX: break;
	}
	return "UNKNOWN";
}

// The leading :: picks the free function; without it the method would call itself without end.
// ExecuteCommand below needs it for the same reason.
void ModuleHandler::NotifyResponse(SipRxData* rdata)
{
	::NotifyResponse(rdata);
}

void ModuleHandler::ExecuteCommand(const std::vector<std::string>& argv)
{
	::ExecuteCommand(argv);
}

// The job runs on the worker after this has returned, so the arguments are moved into it and not
// referenced. The caller learns nothing of the tool's result.
void ModuleHandler::RunToolLater(std::vector<std::string> argv)
{
	ToolWorker::Tools().Post([argv = std::move(argv)] { ::ExecuteCommand(argv); });
}

// Answers before the tool is queued, so that the reply does not race with the restart.
void ModuleHandler::Reboot(SipRxData* rdata)
{
	NotifyResponse(rdata);
	RunToolLater({kRebootTool});
}

// Does not take the check-sync flag itself but gives it back when the copy fails, so the caller
// must have won BeginCheckSync first. The 200 is held until the copy exists; on failure the error
// code is sent instead and no update is queued.
bool ModuleHandler::CheckSync(SipRxData* rdata)
{
	sm_log(4, kSender, "  CHECK SYNC EVENT");
	if (!keepConfigurationAside()) {
		SipMessageModule::Respond(rdata, kCheckSyncFailedCode);
		return false;
	}
	NotifyResponse(rdata);
	FinishCheckSyncLater();
	return true;
}

// The same sequence for a caller that sends the answer itself; the result tells it which one to
// send.
bool ModuleHandler::CheckSyncUnanswered()
{
	sm_log(4, kSender, "  CHECK SYNC EVENT");
	if (!keepConfigurationAside())
		return false;
	FinishCheckSyncLater();
	return true;
}

// The whole file is read into memory before the target is touched, so a missing, unreadable or
// oversized source leaves the earlier copy as it was. Any failure is logged with both paths and
// returned as false.
bool ModuleHandler::CopySipConfigAside()
{
	const std::string from = platform::path(sip_config_filename);
	const std::string to = platform::path(sip_config_filename + "-orig");
	int err = 0;
	std::string content;
	// The "e" opens the file close-on-exec, so a tool started meanwhile does not inherit the
	// descriptor.
	std::FILE* f = std::fopen(from.c_str(), "rbe");
	if (!f) {
		err = errno;
	} else {
		char buf[4096];
		size_t n;
		// Reading stops once the limit is passed, which bounds the memory to the limit plus one
		// buffer. A file of exactly kMaxSipConfigBytes is still copied; one byte more ends in
		// EFBIG.
		while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && content.size() <= kMaxSipConfigBytes)
			content.append(buf, n);
		// fread returns 0 both at the end and on an error; without this test a partly read file
		// would be kept as a complete copy.
		if (std::ferror(f))
			err = EIO;
		else if (content.size() > kMaxSipConfigBytes)
			err = EFBIG;
		std::fclose(f);
	}
	if (err == 0)
		err = platform::replaceFile(to, content, platform::ReplaceOptions{.sync = true});
	if (err != 0) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, "check-sync: cannot copy " + from + " to " + to +
										  ": " + std::strerror(err) +
										  "; the old copy is kept, no update started");
		return false;
	}
	return true;
}

bool ModuleHandler::BeginCheckSync()
{
	// exchange returns the earlier value: the first caller gets false back and so returns true, a
	// second one gets true back and returns false until EndCheckSync is called.
	return !g_checkSyncInProgress.exchange(true);
}

void ModuleHandler::EndCheckSync()
{
	g_checkSyncInProgress = false;
}

bool ModuleHandler::CheckSyncInProgress()
{
	return g_checkSyncInProgress;
}

void ModuleHandler::FinishCheckSyncLater()
{
	// The sync comes before the update so that the files written so far, the copy among them,
	// reach the disk first. It runs on the worker because it can take long, and the caller can go
	// on at once.
	ToolWorker::Tools().Post([] {
		::sync();
		kLog.printf("Filesystem synced\n");
		StartConfigurationUpdate();
	});
}

void ModuleHandler::StartConfigurationUpdate()
{
	sm_log(4, kSender, "    Running command %s&", kUpdateConfigurationTool.c_str());
	platform::commands().startDetached({kUpdateConfigurationTool});
}

std::string ModuleHandler::GetEventArguments(std::string_view msg, std::string_view eventName)
{
	std::string result;
	// An empty name would be found at position 0 and return the whole value, so it is treated as
	// not found.
	if (!eventName.empty()) {
		std::string packed;
		// Blanks are removed before the search: "resume; stream; 3" becomes "resume;stream;3". The
		// name must therefore be given without blanks. The result runs from its first occurrence
		// to the end, and is empty when the name does not occur.
		for (char c : EventValue(msg))
			if (!isBlank(c))
				packed += c;
		size_t at = packed.find(eventName);
		if (at != std::string::npos)
			result = packed.substr(at);
	}
	kLog.printf("Event Args: %s\n", result.c_str());
	return result;
}

std::string ModuleHandler::GetContentArguments(std::string_view msg)
{
	// The header name is matched case-sensitively, and everything after that line is taken,
	// including any headers that follow it.
	size_t at = msg.find("Content-Length:");
	if (at == std::string_view::npos)
		return {};
	// The line end itself belongs to the text: it becomes the first ';'.
	size_t eol = msg.find_first_of("\r\n", at);
	if (eol == std::string_view::npos)
		return {};
	std::string out;
	out.reserve(msg.size() - eol);
	for (char c : msg.substr(eol)) {
		// Carriage returns are dropped, so both kinds of line end become one ';'. The body "a=1"
		// after an empty line comes out as ";;a=1".
		if (c == '\n')
			out += ';';
		else if (c != '\r')
			out += c;
	}
	return out;
}

// "resume;stream;2;x" gives 2, since the number ends at the next ';'. The result is 0 when neither
// name occurs or no digit follows it.
unsigned ModuleHandler::GetStreamingInputChannel(std::string_view args)
{
	// A G.722 stream names its input the same way.
	for (std::string_view name : {"stream;", "stream-g722;"}) {
		size_t at = args.find(name);
		if (at != std::string_view::npos)
			return DecimalValue(args.substr(at + name.size()));
	}
	return 0;
}

std::string ModuleHandler::GetEventTarget(const SipRxData* rdata) const
{
	return GetEventTarget(std::string_view(rdata->rawText()));
}

std::string ModuleHandler::GetEventTarget(std::string_view msg)
{
	std::string result;
	size_t at = msg.find("NOTIFY sip");
	if (at != std::string_view::npos) {
		std::string_view line = msg.substr(at);
		// Cut to the request line, so that an '@' in a later header is not taken when the URI has
		// no user part. "NOTIFY sip:1234@host SIP/2.0" gives "1234".
		line = line.substr(0, std::min(line.find('\r'), line.find('\n')));
		result = std::string(UserPart(line));
	}
	kLog.printf("GetEventTarget: %s\n", result.c_str());
	return result;
}

void ModuleHandler::StartStationBasedAudioDistribution(std::string_view, unsigned port)
{
	kLog.info("Starting station-based audio distribution for port " + std::to_string(port));
	{
		// The lock covers just the list and is released before the hook is called, so the hook may
		// take the same mutex without a deadlock.
		std::lock_guard lock(g_secondary_ad_port_mutex);
		g_secondary_ad_port_list.push_back(port);
	}
	if (notifyActions().stationBasedADMulticastChannel)
		notifyActions().stationBasedADMulticastChannel(true);
}

void ModuleHandler::StopStationBasedAudioDistribution(std::string_view, unsigned port)
{
	kLog.info("Stopping station-based audio distribution for port " + std::to_string(port));
	{
		std::lock_guard lock(g_secondary_ad_port_mutex);
		auto& l = g_secondary_ad_port_list;
		// Removes each entry with this port. Starting does not check for duplicates, so one stop
		// undoes several starts of the same port.
		l.erase(std::remove(l.begin(), l.end(), port), l.end());
	}
	if (notifyActions().stationBasedADMulticastChannel)
		notifyActions().stationBasedADMulticastChannel(false);
}

void ModuleHandler::PauseStream(std::string_view msg)
{
	StopInputStream(msg, "pause");
}

// Event arguments, a ';', then the content text. "stream;2" with the body "a=1" gives
// "stream;2;;;a=1": one ';' from here and two from the line ends before the body.
std::string ModuleHandler::StreamStartArgument(std::string_view msg, std::string_view eventName)
{
	return GetEventArguments(msg, eventName) + ";" + GetContentArguments(msg);
}

void ModuleHandler::RunInputPlayer(std::string argument)
{
	RunToolLater({kInputPlayTool, std::move(argument)});
}

// There is no separate stop tool: the player is run again with the text from eventName onwards,
// for example "stop;stream;2". The Opus multicasts are switched back on before the player is
// queued.
void ModuleHandler::StopInputStream(std::string_view msg, std::string_view eventName)
{
	if (notifyActions().enableOpusMulticasts)
		notifyActions().enableOpusMulticasts();
	RunInputPlayer(GetEventArguments(msg, eventName));
}

// Sends no answer. False stands for a malformed request as well as for a refusal by the run loop;
// a caller that must tell the two apart has to parse the request itself.
bool ModuleHandler::IntercomCall(std::string_view msg)
{
	IntercomRequest req;
	if (!ParseIntercomCall(msg, req)) {
		sm_log(3, kSender, "  Intercom call request without a valid dial number or extension ignored");
		return false;
	}
	sm_log(4, kSender, "  MAKE INTERCOM CALL to %u from %s", DecimalValue(req.dial), req.extension.c_str());
	return NotifyRunLoop::RequestIntercomCall({req.dial, req.extension});
}

void ModuleHandler::SetUpdateCRI(bool enable)
{
	CRIEnable_ = enable;
	updateCRI_ = true;
}

sm_status_t ModuleHandler::RegisterModules(SipEndpoint* endpt)
{
	// Static because the endpoint is given its address, so the module must outlive this call. The
	// lambda fills it once, on the first call; later calls pass the same object.
	static SipModule second = [] {
		SipModule m;
		m.name = "mod-krv-msg-handler";
		m.priority = 64;
		m.on_rx_request = krv_on_rx_msg;
		return m;
	}();
	kLog.printf("ModuleHandler.cpp:RegisterModules....RegisteringModules\n");
	return sm_endpt_register_module(endpt, &second);
}

std::string_view ModuleHandler::EventLine(std::string_view msg)
{
	return eventHeaderLine(msg);
}

std::string_view ModuleHandler::EventValue(std::string_view msg)
{
	std::string_view line = eventHeaderLine(msg);
	if (line.empty())
		return {};
	// A line returned by eventHeaderLine contains a ':', so the search succeeds. An empty result
	// can mean a missing header or one without a value.
	return trim(line.substr(line.find(':') + 1));
}

// Applies the same package test as the rule table. With needsParams "call;dial=1234" passes, while
// "call" and "call=1234" do not.
bool ModuleHandler::EventIs(std::string_view msg, std::string_view token, bool needsParams)
{
	std::string_view value = EventValue(msg);
	std::string_view head = packageOf(value);
	if (head != token)
		return false;
	return !needsParams || (head.size() < value.size() && value[head.size()] == ';');
}

// Uses the first ':' and the first '@' of the text it is given: "sip:1234@host" gives "1234". It
// is empty when either is missing or the '@' comes first.
std::string_view ModuleHandler::UserPart(std::string_view msg)
{
	size_t colon = msg.find(':');
	size_t at = msg.find('@');
	if (colon == std::string_view::npos || at == std::string_view::npos || at <= colon)
		return {};
	return msg.substr(colon + 1, at - colon - 1);
}

unsigned ModuleHandler::DecimalValue(std::string_view text)
{
	unsigned long long v = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			break;
		// Clamped after each digit, so the product stays far within 64 bits and a long number ends
		// at UINT_MAX instead of wrapping round. Reading stops at the first other character:
		// "12;x" gives 12, and " 5" or an empty text gives 0.
		v = std::min<unsigned long long>(v * 10 + unsigned(c - '0'), UINT_MAX);
	}
	return unsigned(v);
}

// Between 1 and 32 characters, each a digit, '*' or '#'. Signs, blanks and separators are refused.
bool ModuleHandler::IsDialString(std::string_view text)
{
	if (text.empty() || text.size() > 32)
		return false;
	return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; });
}

bool ModuleHandler::ParseIntercomCall(std::string_view msg, IntercomRequest& out)
{
	std::string_view line = EventLine(msg);
	// The first '=' of the line marks the number, whatever the parameter before it is called.
	// "Event: call;dial=1234;x=y" gives "1234".
	size_t eq = line.find('=');
	if (eq == std::string_view::npos)
		return false;
	std::string_view rest = line.substr(eq + 1);
	size_t b = 0;
	while (b < rest.size() && isBlank(rest[b]))
		++b;
	// The dial word ends at a blank or at the next parameter: a server may
	// append one ("call;dial=1234;x=y").
	size_t e = b;
	while (e < rest.size() && !isBlank(rest[e]) && rest[e] != ';')
		++e;
	std::string_view dial = rest.substr(b, e - b);
	std::string_view ext = UserPart(msg);
	// Both texts are checked before out is written, so a failed call leaves it untouched. The
	// check also stops a request line without a user part: the text up to some later '@' then
	// contains blanks.
	if (!IsDialString(dial) || !IsDialString(ext))
		return false;
	out.dial = std::string(dial);
	out.extension = std::string(ext);
	return true;
}

ModuleHandler::CheckinRequest ModuleHandler::ParseCheckin(std::string_view msg)
{
	CheckinRequest req;
	std::string_view value = EventValue(msg);
	// Any other event returns the request with its default values, without a station.
	if (!EventIs(msg, "checkin", true) || value.substr(0, 8) != "checkin;")
		return req;
	// 8 is the length of "checkin;". The word runs to the next blank and so includes further
	// parameters: for "checkin;start;5" it is "start;5", which is why it is searched and not
	// compared.
	size_t w = 8;
	size_t e = w;
	while (e < value.size() && !isBlank(value[e]))
		++e;
	std::string_view word = value.substr(w, e - w);
	if (has(word, "start"))
		req.kind = CheckinRequest::Start;
	else if (has(word, "stop"))
		req.kind = CheckinRequest::Stop;
	// 14 is the length of "checkin;start;", so "checkin;start;5" gives a count of 5. The size test
	// keeps substr from throwing on a shorter value, and the count then keeps its default.
	if (14 < value.size())
		req.count = DecimalValue(value.substr(14));
	// Kept as text, so leading zeros survive.
	req.station = std::string(UserPart(msg));
	return req;
}
