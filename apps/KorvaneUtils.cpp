/*
 * Cuts and searches texts, tests and removes files, runs commands, kills processes by name and
 * finds the unit's network addresses. No function here keeps anything between calls; only a
 * ProcessKiller holds members, its kill function and its own process id. Public functions map
 * system paths with platform::path(), while the private readSmallFile and processGroup expect a
 * path already mapped. The private parsers report bad input through their return value, and the
 * callers turn that into a log entry, a default or a skipped process. Process matching and the MAC
 * address share one size-limited file reader.
 */
#include "KorvaneUtils.h"

#include "KorvaneLogger.h"
#include "platform/Clock.h"
#include "platform/Command.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace {
const ModuleLog kLog{"utils"};
}  // namespace

namespace {

// Up to `limit` bytes of a small file; false when it cannot be opened.
bool readSmallFile(const std::string& hostFile, std::string& out, size_t limit)
{
	// O_NONBLOCK keeps the open from waiting when the path is a FIFO without a writer.
	int fd = ::open(hostFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return false;
	out.clear();
	char buf[512];
	while (out.size() < limit) {
		// The request shrinks near the end, so `out` never grows past `limit`: with a limit of 64
		// the first read asks for 64 bytes, not 512.
		ssize_t n = ::read(fd, buf, std::min(sizeof buf, limit - out.size()));
		if (n < 0 && errno == EINTR)
			continue;
		// End of file and a read error both end the loop, and the result is still true. Callers
		// must therefore cope with empty or partial text.
		if (n <= 0)
			break;
		out.append(buf, static_cast<size_t>(n));
	}
	::close(fd);
	return true;
}

// "hh:mm:ss" -> h * 65536 + m * 256 + s. Fields are read as decimal numbers
// (0 where there are no digits); false when the text is not three numbers
// separated by ':'.
bool timeKey(const std::string& text, long& key)
{
	// split() drops an empty last piece, so "07:30:" yields two parts and is refused by the count.
	std::vector<std::string> parts = split(text, ':');
	long fields[3] = {0, 0, 0};
	bool wellFormed = parts.size() == 3;
	for (size_t i = 0; i < parts.size() && i < 3; ++i) {
		const std::string& p = parts[i];
		if (p.empty() || p.find_first_not_of("0123456789") != std::string::npos)
			wellFormed = false;
		// The field is converted even when it is malformed, because the key is delivered in either
		// case and the caller decides what to do with it.
		fields[i] = std::strtol(p.c_str(), nullptr, 10);
	}
	// Keys order like times as long as minutes and seconds stay below 256. "07:30:15" gives 7 *
	// 65536 + 30 * 256 + 15 = 466447. Field ranges are not checked, so "07:75:00" counts as well
	// formed.
	key = fields[0] * 65536 + fields[1] * 256 + fields[2];
	return wellFormed;
}

// An empty text is not a number here. The cast matters because isdigit is undefined for negative
// char values.
bool allDigits(const char* s)
{
	if (!*s)
		return false;
	for (; *s; ++s)
		if (!std::isdigit(static_cast<unsigned char>(*s)))
			return false;
	return true;
}

// Returns -1 for anything but a hex digit, which lets parseMac test both digits before it combines
// them.
int hexValue(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// "xx:xx:xx:xx:xx:xx", then nothing but white space.
bool parseMac(const std::string& text, unsigned b[6])
{
	// Seventeen characters are six digit pairs and five colons; this check keeps every index in
	// the loop below inside the text.
	if (text.size() < 17)
		return false;
	for (int i = 0; i < 6; ++i) {
		int hi = hexValue(text[i * 3]);
		int lo = hexValue(text[i * 3 + 1]);
		// The i < 5 test comes before the colon lookup because no colon follows the last pair.
		if (hi < 0 || lo < 0 || (i < 5 && text[i * 3 + 2] != ':'))
			return false;
		b[i] = static_cast<unsigned>(hi * 16 + lo);
	}
	// The trailing white space allowed here covers the newline that ends the sysfs address file.
	for (size_t i = 17; i < text.size(); ++i)
		if (!std::isspace(static_cast<unsigned char>(text[i])))
			return false;
	return true;
}

std::string baseName(const std::string& path)
{
	size_t slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Texts

void split(const std::string& text, char delimiter, std::vector<std::string>& out)
{
	size_t start = 0;
	// The loop ends when a delimiter was the last character, which is why "a,,b," gives "a", ""
	// and "b" but no final empty piece. An empty text appends nothing.
	while (start < text.size()) {
		size_t d = text.find(delimiter, start);
		if (d == std::string::npos) {
			out.push_back(text.substr(start));
			return;
		}
		out.push_back(text.substr(start, d - start));
		start = d + 1;
	}
}

std::vector<std::string> split(const std::string& text, char delimiter)
{
	std::vector<std::string> out;
	split(text, delimiter, out);
	return out;
}

void RemoveCharsFromString(std::string& text, const char* chars)
{
	if (!chars)
		return;
	std::string set(chars);
	// The set is tested per character, so order and repeats in `chars` make no difference.
	std::erase_if(text, [&set](char c) { return set.find(c) != std::string::npos; });
}

void RemoveSubstring(char* text, const char* part)
{
	// An empty `part` must be refused: strstr would find it at every position and the loop would
	// never end.
	if (!text || !part || !*part)
		return;
	const size_t len = std::strlen(part);
	char* from = text;
	while (char* hit = std::strstr(from, part)) {
		// The + 1 moves the terminator along with the tail. Removing "ab" from "aabb" leaves "ab"
		// with the hit at index 1; the search then steps back one character and removes that as
		// well.
		std::memmove(hit, hit + len, std::strlen(hit + len) + 1);
		// The removal can join an occurrence that starts up to len - 1
		// characters earlier; nothing before that changed.
		from = (static_cast<size_t>(hit - text) >= len - 1) ? hit - (len - 1) : text;
	}
}

std::string GetStringBetweenStrings(const std::string& text, const std::string& begin,
				    const std::string& end)
{
	size_t b = text.find(begin);
	size_t e = text.find(end);
	if (b == std::string::npos || e == std::string::npos)
		return {};
	size_t start = b + begin.size();
	// `end` is searched from the start of the text, not after `begin`. If its first occurrence
	// lies before or within `begin`, the result is empty even when another one follows.
	if (e < start)
		return {};
	return text.substr(start, e - start);
}

void GetStringBetweenDelimiters(const std::string& text, const std::string& begin,
				const std::string& end, std::string& result)
{
	result.clear();
	size_t b = text.find(begin);
	size_t e = text.find(end);
	if (b == std::string::npos || e == std::string::npos || e <= b)
		return;
	size_t start = b + begin.size();
	if (start > text.size())
		return;
	result = text.substr(start, e - b - 1);
}

std::string extract_ip(const std::string& uri)
{
	size_t colon = uri.find(':');
	return colon == std::string::npos ? uri : uri.substr(colon + 1);
}

std::string uri_host(const std::string& uri)
{
	std::string s = uri;
	for (const char* scheme : {"sips:", "sip:"}) {
		if (strncasecmp(s.c_str(), scheme, std::strlen(scheme)) == 0) {
			s.erase(0, std::strlen(scheme));
			break;
		}
	}
	size_t at = s.find('@');
	if (at != std::string::npos)
		s.erase(0, at + 1);
	s = s.substr(0, s.find_first_of(";?>"));
	// Brackets are handled before the port cut because an IPv6 address has colons of its own:
	// "[::1]:5060" gives "::1". A missing ']' gives an empty host.
	if (!s.empty() && s[0] == '[') {
		size_t close = s.find(']');
		return close == std::string::npos ? std::string() : s.substr(1, close - 1);
	}
	return s.substr(0, s.find(':'));
}

bool IsDayCOS(const std::string& dayStart, const std::string& nightStart)
{
	std::time_t now = std::chrono::system_clock::to_time_t(platform::clock().wallNow());
	std::tm local{};
	localtime_r(&now, &local);

	char asc[64];
	kLog.printf("%s", asctime_r(&local, asc));
	char buf[64];
	std::strftime(buf, sizeof buf, "Today is %A, %B %d.\n", &local);
	kLog.printf("%s", buf);
	std::strftime(buf, sizeof buf, "The time is %I:%M %p.\n", &local);
	kLog.printf("%s", buf);
	std::fflush(stdout);

	long day = 0;
	long night = 0;
	bool ok = timeKey(dayStart, day);
	// timeKey stands to the left of && so that the night start is parsed even when the day start
	// was bad.
	ok = timeKey(nightStart, night) && ok;
	if (!ok)
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR,
			"IsDayCOS: day start \"" + dayStart + "\" or night start \"" + nightStart +
			"\" is not hh:mm:ss");
	long current = static_cast<long>(local.tm_hour) * 65536 + local.tm_min * 256 + local.tm_sec;
	// The comparison uses whatever keys were parsed, also after the error above. The span does not
	// wrap past midnight: with a night start at or before the day start, no time counts as day.
	return day <= current && current < night;
}

// ---------------------------------------------------------------------------
// Files and processes

bool FileExists(const std::string& path)
{
	struct stat st;
	// stat follows symbolic links, so a dangling link counts as absent, as does a path that cannot
	// be reached.
	return ::stat(platform::path(path).c_str(), &st) == 0;
}

bool WriteAll(int fd, const char* data, size_t size)
{
	return platform::writeAll(fd, std::string_view(data, size));
}

bool file_exists(const std::string& path)
{
	return FileExists(path);
}

bool RemoveFile(const std::string& path)
{
	return ::unlink(platform::path(path).c_str()) == 0;
}

bool IsServiceActive(const std::string& name)
{
	return platform::commands().run({"systemctl", "is-active", "--quiet", name}).ok();
}

bool ExecCommand(const std::string& cmd, const std::string& first, const std::string& second)
{
	return platform::commands().run({cmd, first, second}).ok();
}

ProcessKiller::ProcessKiller() : ProcessKiller([](pid_t pid, int sig) { return ::kill(pid, sig); }, ::getpid())
{
}

// Takes the kill function and own id from outside, so a caller can observe the signals without
// sending them. The function must behave like kill(2): 0 for success, otherwise errno set.
ProcessKiller::ProcessKiller(KillFn killFn, pid_t self) : kill_(std::move(killFn)), self_(self)
{
}

namespace {

// The process group of /proc/<pid> (`base`), from its stat line; -1 when
// it cannot be read.
long processGroup(const std::string& base)
{
	std::string stat;
	if (!readSmallFile(base + "/stat", stat, 4096))
		return -1;
	// The name in parentheses may hold blanks: fields follow its last ')'.
	const size_t close = stat.rfind(')');
	// The name itself may contain ')', hence the search from the right. In "12 (a) b) S 1 7" the
	// fields read are S, 1 and 7, and the group is 7.
	if (close == std::string::npos)
		return -1;
	char state = 0;
	long parent = 0, group = -1;
	if (std::sscanf(stat.c_str() + close + 1, " %c %ld %ld", &state, &parent, &group) != 3)
		return -1;
	return group;
}

}  // namespace

unsigned ProcessKiller::killByName(const std::string& name, pid_t group) const
{
	if (name.empty())
		return 0;
	const std::string proc = platform::path("/proc");
	DIR* dir = ::opendir(proc.c_str());
	if (!dir) {
		kLog.perror("Unable to open /proc directory");
		return 0;
	}
	unsigned killed = 0;
	while (struct dirent* entry = ::readdir(dir)) {
		if (!allDigits(entry->d_name))
			continue;
		const std::string base = proc + "/" + entry->d_name;
		struct stat st;
		if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
			continue;
		long pid = std::strtol(entry->d_name, nullptr, 10);
		// Zero must not reach kill(2), where it addresses the caller's whole process group.
		if (pid <= 0 || pid == self_)
			continue;

		// comm is the executable name (cut to 15 characters); argv[0] is
		// the first zero-terminated field of cmdline.
		std::string comm;
		bool match = false;
		if (readSmallFile(base + "/comm", comm, 64)) {
			while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0'))
				comm.pop_back();
			// A name longer than 15 characters cannot equal comm and is found only through argv[0]
			// below.
			match = comm == name;
		}
		std::string cmdline;
		if (!match && readSmallFile(base + "/cmdline", cmdline, 4096)) {
			std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
			// An empty command line, as kernel threads have, never matches.
			match = !argv0.empty() && baseName(argv0) == name;
		}
		// The group is read only for a name match, which saves opening stat for every process. An
		// unreadable group is -1 and equals no real group, so that process is left alone.
		if (!match || (group != 0 && processGroup(base) != group))
			continue;
		std::string pidText = entry->d_name;
		if (kill_(static_cast<pid_t>(pid), SIGKILL) == 0) {
			++killed;
			LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
				"Process with PID " + pidText + " (" + name + ") terminated");
		} else {
			LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR,
				"Unable to terminate process with PID " + pidText + " (" + name +
				"): " + std::strerror(errno));
		}
	}
	::closedir(dir);
	return killed;
}

void KillExternalProcess(const std::string& name)
{
	ProcessKiller().killByName(name);
}

// ---------------------------------------------------------------------------
// Network

void GetMacAddress(char* out)
{
	static const char kZeros[] = "00:00:00:00:00:00";
	const char* sysPath = "/sys/class/net/eth0/address";
	std::string text;
	unsigned b[6] = {0, 0, 0, 0, 0, 0};
	bool ok = false;
	if (readSmallFile(platform::path(sysPath), text, 64))
		ok = parseMac(text, b);
	if (!ok) {
		// sizeof counts the terminator, so 18 bytes are copied.
		std::memcpy(out, kZeros, sizeof kZeros);
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR,
			std::string("Unable to read the MAC address of eth0 from ") + sysPath);
		return;
	}
	std::snprintf(out, 18, "%.2x:%.2x:%.2x:%.2x:%.2x:%.2x", b[0], b[1], b[2], b[3], b[4], b[5]);
}

namespace {

// The first IPv4 address, in the kernel's order, of an interface that
// `skip` does not rule out; "" when there is none.
std::string firstIPv4(struct ifaddrs* list, bool (*skip)(const struct ifaddrs*))
{
	for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
		// Entries without an address are listed too, so the null test must precede the family
		// test.
		if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET || skip(ifa))
			continue;
		char buf[INET_ADDRSTRLEN];
		auto* sin = reinterpret_cast<struct sockaddr_in*>(ifa->ifa_addr);
		if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof buf))
			return buf;
	}
	return {};
}

}  // namespace

std::string get_local_ip()
{
	struct ifaddrs* list = nullptr;
	if (getifaddrs(&list) == -1)
		throw std::system_error(errno, std::generic_category(), "Unable to read the network interfaces (getifaddrs)");
	// The result is a copy, so the list can be freed before returning. Loopback is recognised by
	// flag here but by the name "lo" in GetIPAddress.
	std::string result = firstIPv4(list, [](const struct ifaddrs* ifa) { return (ifa->ifa_flags & IFF_LOOPBACK) != 0; });
	freeifaddrs(list);
	return result;
}

std::string GetIPAddress()
{
	struct ifaddrs* list = nullptr;
	if (getifaddrs(&list) == -1) {
		kLog.perror("getifaddrs");
		return {};
	}
	std::string result = firstIPv4(list, [](const struct ifaddrs* ifa) { return std::strcmp(ifa->ifa_name, "lo") == 0; });
	freeifaddrs(list);
	return result;
}
