/*
 * Writes shell scripts that stand in for real commands and reads back how they were called. Both
 * install functions go through writeTool(), whose script logs its arguments, prints a fixed answer
 * and exits with a fixed status; calls() later splits that log into argument vectors. The script
 * text and calls() share the log format, so the two must change together.
 */
#include "support/FakeTool.h"
#include "support/TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testsupport {

namespace {

// Closes the quoted part at each single quote, adds an escaped one and reopens it: it's becomes
// 'it'\''s'.
std::string shellQuote(const std::string& s)
{
	std::string q = "'";
	for (char c : s) {
		if (c == '\'')
			q += "'\\''";
		else
			q += c;
	}
	return q + "'";
}

FakeTool writeTool(const std::string& script, const std::string& answer, int exitStatus)
{
	FakeTool t;
	t.script = script;
	t.log = script + ".argv";
	std::filesystem::create_directories(std::filesystem::path(script).parent_path());
	std::ofstream out(script, std::ios::trunc);
	// The whole line goes to the log in one write, so a reader never sees
	// a call with only some of its arguments.
	out << "#!/bin/sh\n"
	    << "line=; first=1; sep=$(printf '\\037')\n"
	    << "for a in \"$@\"; do if [ $first = 1 ]; then first=0; else line=\"$line$sep\"; fi; line=\"$line$a\"; done\n"
	    << "printf '%s\\n' \"$line\" >> " << shellQuote(t.log) << "\n"
	    << "printf '%s' " << shellQuote(answer) << "\n"
	    << "exit " << exitStatus << "\n";
	out.close();
	std::filesystem::permissions(script, std::filesystem::perms(0755));
	return t;
}

}  // namespace

FakeTool FakeTool::install(const TempRoot& root, const std::string& systemPath,
			   const std::string& answer, int exitStatus)
{
	return writeTool(root.path(systemPath), answer, exitStatus);
}

FakeTool FakeTool::installOnPath(const TempRoot& root, const std::string& name,
				 const std::string& answer, int exitStatus)
{
	std::string bin = root.dir() + "/fakebin";
	FakeTool t = writeTool(bin + "/" + name, answer, exitStatus);
	std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
	// Looks for the folder at position 0 only, so installing a second tool does not put it on PATH
	// twice.
	if (path.rfind(bin + ":", 0) != 0)
		setenv("PATH", (bin + ":" + path).c_str(), 1);
	return t;
}

std::vector<std::vector<std::string>> FakeTool::calls() const
{
	std::vector<std::vector<std::string>> out;
	std::ifstream in(log);
	std::string line;
	while (std::getline(in, line)) {
		// A call still being written is not a call yet.
		if (in.eof())
			break;
		std::vector<std::string> args;
		// A call without arguments logs an empty line and gives an empty vector, not a vector of
		// one empty string.
		if (!line.empty()) {
			std::string cur;
			for (char c : line) {
				if (c == '\x1f') {
					args.push_back(cur);
					cur.clear();
				} else {
					cur += c;
				}
			}
			args.push_back(cur);
		}
		out.push_back(args);
	}
	return out;
}

}  // namespace testsupport
