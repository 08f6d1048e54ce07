#pragma once
// Free helpers of the appliance program: texts, files, processes, network.
//
// File and process helpers take system paths ("/etc/korvane/protection");
// the path seam is applied inside (a path already under $KORVANE_ROOT is
// taken as it is).
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// ---------------------------------------------------------------------------
// Texts

// Appends every piece up to each delimiter, empty ones included; the text
// after the last delimiter only when it is not empty.
void split(const std::string& text, char delimiter, std::vector<std::string>& out);
std::vector<std::string> split(const std::string& text, char delimiter);

// Removes every occurrence of every character of `chars`.
void RemoveCharsFromString(std::string& text, const char* chars);

// Removes every occurrence of `part` in place, also occurrences that a
// removal brings together.
void RemoveSubstring(char* text, const char* part);

// After the first `begin` up to the first `end`; "" when either is missing.
std::string GetStringBetweenStrings(const std::string& text, const std::string& begin,
				    const std::string& end);

// With b the first `begin` and e the first `end`: e - b - 1 characters
// starting right after `begin` (exactly the text between for a one-character
// `begin`). `result` is "" when either is missing or e comes first.
void GetStringBetweenDelimiters(const std::string& text, const std::string& begin,
				const std::string& end, std::string& result);

// The text after the first ':', or the whole text without one.
std::string extract_ip(const std::string& uri);

// The host of a SIP URI with or without its scheme: user part, port,
// parameters and IPv6 brackets removed ("sip:10.0.0.5:5060" gives
// "10.0.0.5").
std::string uri_host(const std::string& uri);

// Day when dayStart <= now < nightStart ("hh:mm:ss", local time from
// platform::clock()). Prints the current date and time.
bool IsDayCOS(const std::string& dayStart, const std::string& nightStart);

// ---------------------------------------------------------------------------
// Files and processes

bool FileExists(const std::string& path);
// Writes all of `data` to `fd`, again after a signal or a short write; false
// with errno set on failure (EIO when the file takes nothing).
bool WriteAll(int fd, const char* data, size_t size);
bool file_exists(const std::string& path);
bool RemoveFile(const std::string& path);

// systemctl is-active --quiet <name>: true only for a normal end with 0.
bool IsServiceActive(const std::string& name);
// <cmd> <first> <second>, no shell: true only for a normal end with 0.
bool ExecCommand(const std::string& cmd, const std::string& first, const std::string& second);

// Kills (SIGKILL) the processes whose executable name is exactly `name`:
// /proc/<pid>/comm, or the base name of argv[0] in /proc/<pid>/cmdline.
// Never a match inside the arguments, never this process.
class ProcessKiller {
public:
	using KillFn = std::function<int(pid_t, int)>;

	// Defaults: the real kill(2) and this process's id.
	ProcessKiller();
	ProcessKiller(KillFn killFn, pid_t self);

	// The number of processes signalled. `group` non-zero: only processes
	// of that process group (a program's own children, not the host's).
	unsigned killByName(const std::string& name, pid_t group = 0) const;

private:
	KillFn kill_;
	pid_t self_;
};

void KillExternalProcess(const std::string& name);

// ---------------------------------------------------------------------------
// Network

// The hardware address of eth0 as "xx:xx:xx:xx:xx:xx" (lower case, 17
// characters and terminator; `out` holds at least 18). When it cannot be
// read: "00:00:00:00:00:00", logged as an error.
void GetMacAddress(char* out);

// The first non-loopback interface with an IPv4 address, in the kernel's
// order: its dotted address, "" when none. Throws std::system_error naming
// the failed step when the interface list cannot be read, so that start-up
// ends through the program's one exit with that reason.
std::string get_local_ip();

// The first IPv4 address of an interface not named "lo".
std::string GetIPAddress();
