#include "LogNormaliser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

// Linux hands out ephemeral ports from here up; ports below it come from the
// configuration and compare as they are.
constexpr long kFirstEphemeralPort = 32768;

struct RuleText {
	const char* pattern;
	const char* replacement;
};

// In order; each works on what the rules before it left.
const RuleText kRules[] = {
	// The logger's and the demo tools' clock.
	{R"(^\d\d:\d\d:\d\d(\.\d+)? )", ""},
	{R"(\b\d{4}-\d\d-\d\d[ T]\d\d:\d\d:\d\d(\.\d+)?)", "<time>"},
	// Addresses in memory.
	{R"(\b0x[0-9a-fA-F]{8,16}\b)", "0x<ptr>"},
	{R"(\b[0-9a-f]{12}\b)", "<ptr>"},
	{R"(\b(Mon|Tue|Wed|Thu|Fri|Sat|Sun) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) +\d+ \d\d:\d\d:\d\d \d{4})",
	 "<date>"},
	// The wall clock the call box reads for its day and night classes.
	{R"(^The time is \d\d:\d\d [AP]M\.$)", "The time is <clock>."},
	// The monotonic clock and how long something lasted.
	{R"(\btime = \d+(\.\d+)?)", "time = <time>"},
	{R"(\b\d+s \d+ms\b)", "<duration>"},
	// Data of the displays' clock frames.
	{R"(^Value: \d{10,}$)", "Value: <clock>"},
	// SIP's random or per-run values: tags, branches, call ids, the demo's
	// CSeq (taken from the clock).
	{R"(\btag=[^;>\s]+)", "tag=<tag>"},
	{R"(\bbranch=[^;>\s]+)", "branch=<branch>"},
	{R"(\bCall-ID: \S+)", "Call-ID: <call-id>"},
	{R"(\bCSeq: \d+)", "CSeq: <cseq>"},
	// Process and thread ids, descriptors.
	{R"(\b(Pid|pid|PID|TID|tid|thread id|with id|id)(:? ?)\d+)", "$1$2<id>"},
	{R"(\b(FD|fd|fd_ =|socket FD)(:? ?)\d+)", "$1$2<fd>"},
	// Descriptors printed by member name ("configFd_ = 18"): their numbers
	// follow what the process inherited and what other threads opened first.
	{R"(\b(\w*(Fd|_fd)_?(\[\d+\])? = )\d+\b)", "$1<fd>"},
};

// Lines a timer writes again and again with nothing new in them.
const char* const kPeriodic[] = {
	// The link speakers' and the ZR25/ZR45's registration poll.
	R"(^ \[REGISTRATION\] Checking status, write_sip_state = 0$)",
	// The wall displays' clock, sent at start and then every two minutes,
	// so that which step shows it follows how long the steps took.
	R"(^Current Time: <date>$)",
	R"(^Value: <clock>$)",
};

// Lines written once per open of the sound card's control, per state
// change seen by a poll, or as a dump of a table that two threads change,
// so that how many there are follows the machine's timing.
const char* const kCountOnce[] = {
	R"(^ALSA lib )",
	R"(^ \[MULTICAST\]   \d+: )",
	R"(^ \[MULTICAST\] Channel Streams:$)",
	R"(Call State: )",
	// A CAN peripheral announces itself until it hears the unit's answer
	// (and again when an answer is lost), so how many announcements and
	// answers a step sees follows how fast the unit answers.
	R"(^ \[INFO\] CAN:HEADER\[msg\[0x[23]\] hid\[0x[0-9A-F]+\]( R)?\] FIELDS\[)",
	R"(^ \[INFO\] Processing Discovery( Message in KrvPort)?$)",
	R"(Discovery Response CRC: )",
	R"(CAN: (PLX Display|Display XL) discovery handler$)",
	// Sent again with every answer to a volume controller.
	R"(^ \[INFO\] Sent DCS Enable message: )",
	// What a page's packet writes on its way to finding that its page is
	// connected already: each packet that comes before the connect of the
	// one ahead of it is done writes them again. The page's start is
	// counted by its own lines (channel, play device, priority).
	R"(^ Channel \d+ is not active$)",
	R"(^ \[MULTICAST\]   (G722|G711|OPUS) Channel - Setting volume to Zone Level)",
};

// Lines written in two pieces (a text, then the rest), with the tail that
// completes each: a pattern of the piece at a line's start, and of its tail.
struct TornText {
	const char* piece;
	const char* tail;
};
const TornText kTorn[] = {
	{R"(SOCKET_BEACON FD: )", R"(^-?\d+$)"},
	// The sound library writes its place, then its message, to stderr,
	// which the unit's output shares with the log.
	{R"(ALSA lib \S+:\d+:\(\w+\) )", R"(^Invalid CTL )"},
};

// Lines that carry durations the unit measured, each a number the pattern
// captures, in seconds: how long the far end held a call is the far end's
// and the machine's business, but a call that lasted nothing or ten times
// as long is the product's.
const char* const kMeasured[] = {
	R"(^ \[INTERCOM\] Call connected for (\d+\.\d+) s, total (\d+\.\d+) s$)",
};
// How far a measured duration may be from the recorded one: a busy machine
// delays either end of what is measured by up to a second or so.
constexpr double kMeasureSlackSeconds = 1.5;
constexpr double kMeasureSlackShare = 0.5;

// Bytes that are no text (a NUL the product prints) as \xNN, so that a
// reference stays a text file.
std::string printable(const std::string& line)
{
	std::string out;
	for (unsigned char c : line) {
		if (c == '\t' || (c >= 0x20 && c < 0x7f)) {
			out += char(c);
		} else {
			char buf[8];
			std::snprintf(buf, sizeof buf, "\\x%02x", c);
			out += buf;
		}
	}
	return out;
}

// The line with each duration `m` captured as a placeholder; their values
// in `values`.
std::string withoutMeasures(const std::string& line, const std::smatch& m, std::vector<double>& values)
{
	std::string out;
	auto at = line.cbegin();
	for (size_t i = 1; i < m.size(); ++i) {
		out.append(at, m[i].first);
		out += "<measured>";
		values.push_back(std::strtod(m[i].str().c_str(), nullptr));
		at = m[i].second;
	}
	out.append(at, line.cend());
	return out;
}

std::string replacePorts(const std::string& line)
{
	static const std::regex address(R"(\b(\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3})([:\[])(\d{1,5})\b)");
	std::string out;
	auto last = line.cbegin();
	for (std::sregex_iterator it(line.begin(), line.end(), address), end; it != end; ++it) {
		const std::smatch& m = *it;
		out.append(last, m[0].first);
		out += m[1].str() + m[2].str();
		out += std::strtol(m[3].str().c_str(), nullptr, 10) >= kFirstEphemeralPort ? "<port>" : m[3].str();
		last = m[0].second;
	}
	out.append(last, line.cend());
	return out;
}

}  // namespace

LogNormaliser::LogNormaliser(std::vector<std::pair<std::string, std::string>> folders) : folders_(std::move(folders))
{
	for (const RuleText& r : kRules)
		rules_.push_back({std::regex(r.pattern), r.replacement});
	for (const char* p : kPeriodic)
		periodic_.emplace_back(p);
	for (const char* p : kCountOnce)
		once_.emplace_back(p);
	for (const TornText& t : kTorn)
		torn_.push_back({std::regex(t.piece), std::regex(t.tail)});
	for (const char* p : kMeasured)
		measured_.emplace_back(p);
}

std::vector<std::string> LogNormaliser::Mender::operator()(const std::string& raw)
{
	for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
		if (std::regex_search(raw, n_.torn_[it->first].tail)) {
			std::string whole = it->second + raw;
			waiting_.erase(it);
			return {whole};
		}
	}
	for (size_t i = 0; i < n_.torn_.size(); ++i) {
		const Torn& t = n_.torn_[i];
		std::smatch piece;
		if (!std::regex_search(raw, piece, t.piece, std::regex_constants::match_continuous))
			continue;
		const std::string rest = raw.substr(piece.length(0));
		if (std::regex_search(rest, t.tail))
			return {raw};
		// Another thread's line came between the piece and its tail.
		waiting_.emplace_back(i, piece.str(0));
		return {rest};
	}
	return {raw};
}

std::string LogNormaliser::operator()(std::string line) const
{
	while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
		line.pop_back();
	line = printable(line);
	for (const auto& [folder, placeholder] : folders_) {
		if (folder.empty())
			continue;
		for (size_t at = line.find(folder); at != std::string::npos; at = line.find(folder, at))
			line.replace(at, folder.size(), placeholder);
	}
	for (const Rule& r : rules_)
		line = std::regex_replace(line, r.pattern, r.replacement);
	line = replacePorts(line);
	if (line.find_first_not_of(" \t") == std::string::npos)
		return "";
	return periodic(line) ? "" : line;
}

bool LogNormaliser::periodic(const std::string& normalised) const
{
	for (const std::regex& r : periodic_)
		if (std::regex_search(normalised, r))
			return true;
	return false;
}

bool LogNormaliser::countsOnce(const std::string& normalised) const
{
	for (const std::regex& r : once_)
		if (std::regex_search(normalised, r))
			return true;
	return false;
}

bool LogNormaliser::sameMeasure(const std::string& got, const std::string& recorded) const
{
	for (const std::regex& r : measured_) {
		std::smatch g, w;
		if (!std::regex_search(got, g, r) || !std::regex_search(recorded, w, r))
			continue;
		std::vector<double> a, b;
		if (withoutMeasures(got, g, a) != withoutMeasures(recorded, w, b))
			return false;
		for (size_t i = 0; i < a.size(); ++i)
			if (std::abs(a[i] - b[i]) > std::max(kMeasureSlackSeconds, kMeasureSlackShare * b[i]))
				return false;
		return true;
	}
	return false;
}
