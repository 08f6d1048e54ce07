#pragma once
// Fake outside tools for integration tests: a script that appends its
// argument vector to a log and prints a scripted answer.
#include <csignal>
#include <string>
#include <vector>

namespace testsupport {

class TempRoot;

struct FakeTool {
	std::string script;  // host path of the script
	std::string log;     // host path of its argv log: one line per call, arguments separated by '\x1f'

	// Installs the tool at `systemPath` under the root (e.g. "/usr/local/bin/check_config").
	static FakeTool install(const TempRoot& root, const std::string& systemPath,
				const std::string& answer = "", int exitStatus = 0);
	// Installs the tool in <root>/fakebin and puts that folder first on PATH
	// (for standard commands such as systemctl or ip).
	static FakeTool installOnPath(const TempRoot& root, const std::string& name,
				      const std::string& answer = "", int exitStatus = 0);

	// Every recorded call, each as its argument vector without argv[0].
	std::vector<std::vector<std::string>> calls() const;
};

// The two ways a unit leaves in order: a stop, and a configuration change
// whose check (the check_config tool's answer) asks for a restart, which
// the unit leaves with status 1 for the service manager to start it again.
struct OrderlyExit {
	const char* name;
	int signal;
	const char* check;
	int status;
};
inline constexpr OrderlyExit kOrderlyExits[] = {
	{"stop", SIGTERM, "UNCHANGED\n", 0},
	{"configuration restart", SIGHUP, "0\n", 1},
};

}  // namespace testsupport
