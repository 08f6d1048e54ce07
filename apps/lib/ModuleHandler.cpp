/*
 * Classifies the text of a SIP NOTIFY, cuts its parameters out and carries out the commands.
 * Classification and parsing both search the raw message for fixed texts instead of splitting it
 * into headers, and a parser that finds nothing returns an empty or zero value, or false. The
 * actions run a tool, call an optional hook, or leave their result in shared variables and flags
 * for other code to pick up. Some helpers return views into the message, so the message must
 * outlive them.
 */
#include "ModuleHandler.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <unistd.h>

#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "NotifyActions.h"
#include "SipMessageModule.h"
#include "platform/Command.h"
#include "platform/Paths.h"

namespace {

constexpr const char* kSender = "krv_msg";

bool has(std::string_view msg, std::string_view text)
{
	return msg.find(text) != std::string_view::npos;
}

void logInfo(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
}

// Order of classification: longer texts before the shorter ones they start with.
struct Rule {
	const char* text;
	ModuleHandler::sip_event_type type;
};
// The first row whose text occurs anywhere in the message wins, so row order matters and the
// position in the message does not. "Event: stream-g722" also contains "Event: stream": with those
// two rows swapped, a G.722 start would be taken for an Opus one. A new row must go above every
// row whose text begins its own.
constexpr Rule kRules[] = {
	{"Event: check-sync;reboot=true", ModuleHandler::SIP_EVENT_REBOOT},
	{"Event: check-sync", ModuleHandler::SIP_EVENT_CHECK_SYNC},
	{"Event: stream-g722", ModuleHandler::SIP_EVENT_START_G722_STREAM},
	{"Event: stream", ModuleHandler::SIP_EVENT_START_OPUS_STREAM},
	{"Event: stopAudioDist", ModuleHandler::SIP_EVENT_STOP_AUDIO_DISTRIBUTION},
	{"Event: stop", ModuleHandler::SIP_EVENT_STOP_STREAM},
	{"Event: pause", ModuleHandler::SIP_EVENT_PAUSE_STREAM},
	{"Event: resume", ModuleHandler::SIP_EVENT_RESUME_STREAM},
	{"Event: startAudioDist", ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION},
	{"Event: disable", ModuleHandler::SIP_EVENT_DISABLE_AUDIO},
	{"Event: enable", ModuleHandler::SIP_EVENT_ENABLE_AUDIO},
	{"Event: event-text", ModuleHandler::SIP_EVENT_EVENT_TEXT},
	{"Event: msgupdate", ModuleHandler::SIP_EVENT_MESSAGE_UPDATE},
	{"Event: call", ModuleHandler::SIP_EVENT_INTERCOM_CALL},
	{"Event: checkin-status", ModuleHandler::SIP_EVENT_CHECKIN_STATUS},
	{"Event: checkin;", ModuleHandler::SIP_EVENT_CHECKIN},
	{"Event: CRI-enable", ModuleHandler::SIP_EVENT_CB_ENABLE},
	{"Event: CRI-disable", ModuleHandler::SIP_EVENT_CB_DISABLE},
	{"Event: mute", ModuleHandler::SIP_EVENT_MUTE},
	{"Event: unmute", ModuleHandler::SIP_EVENT_UNMUTE},
};

bool isBlank(char c)
{
	return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

ModuleHandler::sip_event_type ModuleHandler::GetEventType(const SipRxData* rdata) const
{
	return GetEventType(std::string_view(rdata->rawText()));
}

ModuleHandler::sip_event_type ModuleHandler::GetEventType(std::string_view msg)
{
	// SIP_EVENT_MAX stands for no match.
	sip_event_type type = SIP_EVENT_MAX;
	for (const Rule& r : kRules) {
		if (has(msg, r.text)) {
			type = r.type;
			break;
		}
	}
	if (type != SIP_EVENT_EVENT_TEXT && type != SIP_EVENT_MESSAGE_UPDATE)
		std::printf("Event Type: %s\n", EventTypeName(type));
	return type;
}

const char* ModuleHandler::EventTypeName(sip_event_type type)
{
	// Without a default label a compiler can warn about a type left out here. SIP_EVENT_MAX and
	// values outside the enumeration end at "UNKNOWN".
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

void ModuleHandler::NotifyResponse(SipRxData* rdata)
{
	::NotifyResponse(rdata);
}

void ModuleHandler::ExecuteCommand(const std::vector<std::string>& argv)
{
	::ExecuteCommand(argv);
}

void ModuleHandler::Reboot(SipRxData* rdata)
{
	// The answer goes out first, since the process may not live long enough to send it once the
	// reboot tool runs.
	NotifyResponse(rdata);
	ExecuteCommand({kRebootTool});
}

void ModuleHandler::CheckSync(SipRxData* rdata)
{
	sm_log(4, kSender, "  CHECK SYNC EVENT");
	NotifyResponse(rdata);
	// The copy is made and flushed to disk before the update tool starts, so "-orig" holds the
	// configuration as it stood before that tool ran.
	CopySipConfigAside();
	::sync();
	std::printf("Filesystem synced\n");
	StartConfigurationUpdate();
}

void ModuleHandler::CopySipConfigAside()
{
	// The outcome is only printed; CheckSync goes on to the update whatever it is.
	platform::CommandResult r = platform::commands().run(
		{"cp", platform::path(sip_config_filename), platform::path(sip_config_filename + "-orig")});
	if (r.started)
		std::printf("cp command exit status: %d\n", r.status);
}

void ModuleHandler::StartConfigurationUpdate()
{
	sm_log(4, kSender, "    Running command %s&", kUpdateConfigurationTool.c_str());
	platform::commands().startDetached({kUpdateConfigurationTool});
}

// Packs the text between "Event: " and "Max-Forwards:" by removing blanks and line ends, then
// returns it from eventName on. "Event: pause; ch=2", a line end and "Max-Forwards: 70" give
// "pause;ch=2" for the name "pause". With no Max-Forwards after the event, the rest of the message
// is packed in too, later headers included. A name that is empty or not found gives an empty
// result.
std::string ModuleHandler::GetEventArguments(std::string_view msg, std::string_view eventName)
{
	std::string result;
	size_t start = msg.find("Event: ");
	if (start != std::string_view::npos && !eventName.empty()) {
		// Skips the seven characters of "Event: ".
		start += 7;
		size_t end = msg.find("Max-Forwards:", start);
		std::string_view span = msg.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
		std::string packed;
		packed.reserve(span.size());
		for (char c : span)
			if (!isBlank(c))
				packed += c;
		size_t at = packed.find(eventName);
		if (at != std::string::npos)
			result = packed.substr(at);
	}
	std::printf("Event Args: %s\n", result.c_str());
	return result;
}

// Returns everything after the Content-Length line as one line, with '\n' turned into ';' and '\r'
// dropped. A header end followed by the body lines "a=1" and "b=2" gives ";;a=1;b=2": one ';' for
// the end of the header line, one for the empty line. The length the header states is not used.
std::string ModuleHandler::GetContentArguments(std::string_view msg)
{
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
		if (c == '\n')
			out += ';';
		else if (c != '\r')
			out += c;
	}
	return out;
}

// Reads the number right after "stream;": "stream;3" gives 3. A missing text and a missing number
// both give 0, so a caller cannot tell them from channel 0.
unsigned ModuleHandler::GetStreamingInputChannel(std::string_view args)
{
	size_t at = args.find("stream;");
	if (at == std::string_view::npos)
		return 0;
	return DecimalValue(args.substr(at + 7));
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
		// Cutting to the request line keeps UserPart from pairing its ':' with an '@' in a later
		// header. A line end that is absent is npos, the largest value, so min picks the one that
		// is there; with neither, the whole rest is kept. "NOTIFY sip:204@unit" gives "204".
		line = line.substr(0, std::min(line.find('\r'), line.find('\n')));
		result = std::string(UserPart(line));
	}
	std::printf("GetEventTarget: %s\n", result.c_str());
	return result;
}

void ModuleHandler::StartStationBasedAudioDistribution(std::string_view, unsigned port)
{
	logInfo("Starting station-based audio distribution for port " + std::to_string(port));
	{
		// The lock covers only the list, so the hook below runs without it.
		std::lock_guard lock(g_secondary_ad_port_mutex);
		// The port is added without a look for duplicates: two starts for port 1 leave it in the
		// list twice.
		g_secondary_ad_port_list.push_back(port);
	}
	if (notifyActions().stationBasedADMulticastChannel)
		notifyActions().stationBasedADMulticastChannel(true);
}

void ModuleHandler::StopStationBasedAudioDistribution(std::string_view, unsigned port)
{
	logInfo("Stopping station-based audio distribution for port " + std::to_string(port));
	{
		std::lock_guard lock(g_secondary_ad_port_mutex);
		auto& l = g_secondary_ad_port_list;
		// Removes every entry for the port, so one stop undoes repeated starts.
		l.erase(std::remove(l.begin(), l.end(), port), l.end());
	}
	if (notifyActions().stationBasedADMulticastChannel)
		notifyActions().stationBasedADMulticastChannel(false);
}

void ModuleHandler::PauseStream(std::string_view msg)
{
	if (notifyActions().enableOpusMulticasts)
		notifyActions().enableOpusMulticasts();
	// The packed arguments hold no blanks and reach the tool as a single word.
	ExecuteCommand({kInputPlayTool, GetEventArguments(msg, "pause")});
}

bool ModuleHandler::IntercomCall(std::string_view msg)
{
	IntercomRequest req;
	if (!ParseIntercomCall(msg, req)) {
		sm_log(3, kSender, "  Intercom call request without a valid dial number or extension ignored");
		return false;
	}
	sm_log(4, kSender, "  MAKE INTERCOM CALL to %u from %s", DecimalValue(req.dial), req.extension.c_str());
	{
		// Number and extension change under one lock, so a reader that takes it cannot see the
		// number of one request with the extension of another.
		std::lock_guard lock(gMakeIntercomMutex);
		gMakeIntercomDialNum = req.dial;
		gMakeIntercomExtension = req.extension;
	}
	// Raised only after both values are stored; in the other order the flag could be seen with the
	// previous request's number.
	gMakeIntercomCall = true;
	return true;
}

void ModuleHandler::SetUpdateCRI(bool enable)
{
	// The value is stored before the flag that announces it.
	CRIEnable_ = enable;
	updateCRI_ = true;
}

sm_status_t ModuleHandler::RegisterModules(SipEndpoint* endpt)
{
	// Static, so the module outlives this call and a repeated call hands over the same object.
	static SipModule second = [] {
		SipModule m;
		m.name = "mod-krv-msg-handler";
		m.priority = 64;
		m.on_rx_request = krv_on_rx_msg;
		return m;
	}();
	std::printf("ModuleHandler.cpp:RegisterModules....RegisteringModules\n");
	return sm_endpt_register_module(endpt, &second);
}

// Starts at the first "Event" anywhere in the message, not only at a line start, and ends before
// the next '\r', or at the end of the message when there is none.
std::string_view ModuleHandler::EventLine(std::string_view msg)
{
	size_t at = msg.find("Event");
	if (at == std::string_view::npos)
		return {};
	std::string_view line = msg.substr(at);
	return line.substr(0, line.find('\r'));
}

// Returns what stands between the first ':' and the first '@' of the given text, such as "204"
// from "sip:204@unit". Given a whole message, it uses the first of each in that message. The
// result is empty when either is missing or the '@' comes first.
std::string_view ModuleHandler::UserPart(std::string_view msg)
{
	size_t colon = msg.find(':');
	size_t at = msg.find('@');
	if (colon == std::string_view::npos || at == std::string_view::npos || at <= colon)
		return {};
	return msg.substr(colon + 1, at - colon - 1);
}

// Reads leading digits and stops at the first other character: "12;x" gives 12, and "x" gives 0.
unsigned ModuleHandler::DecimalValue(std::string_view text)
{
	unsigned long long v = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			break;
		// Clamping after each digit keeps the product within 64 bits however long the text is;
		// 4294967296 becomes 4294967295 where unsigned has 32 bits.
		v = std::min<unsigned long long>(v * 10 + unsigned(c - '0'), UINT_MAX);
	}
	return unsigned(v);
}

bool ModuleHandler::IsDialString(std::string_view text)
{
	// Accepts 1 to 32 characters, so an extension UserPart could not find is refused as well.
	if (text.empty() || text.size() > 32)
		return false;
	return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; });
}

// Takes the number after the first '=' of the event line, whatever the parameter is called, and
// the extension from the message's user part. `out` is written only when both are valid, so a
// false return leaves it unchanged.
bool ModuleHandler::ParseIntercomCall(std::string_view msg, IntercomRequest& out)
{
	std::string_view line = EventLine(msg);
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
	if (!IsDialString(dial) || !IsDialString(ext))
		return false;
	out.dial = std::string(dial);
	out.extension = std::string(ext);
	return true;
}

ModuleHandler::CheckinRequest ModuleHandler::ParseCheckin(std::string_view msg)
{
	CheckinRequest req;
	size_t at = msg.find("Event: checkin;");
	if (at == std::string_view::npos)
		return req;
	at += 7;  // start of "checkin;"
	// Skips the eight characters of "checkin;", so the word begins right after the ';'.
	size_t w = at + 8;
	size_t e = w;
	while (e < msg.size() && !isBlank(msg[e]))
		++e;
	// The word runs to the next blank and may carry the count with it ("start;5"), so it is
	// searched, not compared. With neither text in it, the kind keeps its default.
	std::string_view word = msg.substr(w, e - w);
	if (has(word, "start"))
		req.kind = CheckinRequest::Start;
	else if (has(word, "stop"))
		req.kind = CheckinRequest::Stop;
	// In "checkin;start;5" offset 14 is the character after the second ';', so the count becomes
	// 5. The bounds check keeps substr from throwing on a short message.
	if (at + 14 < msg.size())
		req.count = DecimalValue(msg.substr(at + 14));
	req.station = std::string(UserPart(msg));
	return req;
}
