/*
 * Turns the step table into one ordered step list per type, and reads a demo root's account users
 * and a user's registered address from its files. The table's header is checked against StepName,
 * so kChoosable, those names and the table's columns have to change together. The root's files are
 * read anew on each call, so a caller can repeat a call while the demo is still writing them.
 */
#include "DeviceScripts.h"

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "support/TempRoot.h"

namespace {

// The columns of the table, in order; Start and Stop run for every type.
const Step kChoosable[] = {Step::ZonePage,     Step::AllCall,    Step::EmergencyAllCall, Step::Mute, Step::Unmute,
			   Step::IncomingCall, Step::PlacedCall, Step::PageEnd,          Step::Sighup};

}  // namespace

const char* StepName(Step s)
{
	switch (s) {
	case Step::Start: return "start";
	case Step::ZonePage: return "zone-page";
	case Step::AllCall: return "all-call";
	case Step::EmergencyAllCall: return "emergency-all-call";
	case Step::Mute: return "mute";
	case Step::Unmute: return "unmute";
	case Step::IncomingCall: return "incoming-call";
	case Step::PlacedCall: return "placed-call";
	case Step::PageEnd: return "page-end";
	case Step::Sighup: return "sighup";
	case Step::Stop: return "stop";
	}
	return "?";
}

std::vector<DeviceScript> ReadDeviceScripts(const std::string& tablePath)
{
	std::ifstream in(tablePath);
	if (!in)
		throw std::runtime_error("cannot read " + tablePath);
	std::vector<DeviceScript> scripts;
	std::string line;
	bool header = false;
	while (std::getline(in, line)) {
		// Only a # in the first column marks a comment; a line of blanks alone yields no cells and
		// throws below.
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream words(line);
		std::vector<std::string> cells;
		for (std::string w; words >> w;)
			cells.push_back(w);
		// This count keeps every cells[i + 1] below in range.
		if (cells.size() != 1 + std::size(kChoosable))
			throw std::runtime_error(tablePath + ": a row needs a type and " +
						 std::to_string(std::size(kChoosable)) + " columns: " + line);
		// The first row left is the header. Its first cell is not checked, and errors count
		// columns from 1, so zone-page is column 2.
		if (!header) {
			for (size_t i = 0; i < std::size(kChoosable); ++i)
				if (cells[i + 1] != StepName(kChoosable[i]))
					throw std::runtime_error(tablePath + ": column " + std::to_string(i + 2) + " is " +
								 StepName(kChoosable[i]));
			header = true;
			continue;
		}
		// A row "t x - - - - - - x -" becomes start, zone-page, page-end, stop.
		DeviceScript s{cells[0], {Step::Start}};
		for (size_t i = 0; i < std::size(kChoosable); ++i) {
			if (cells[i + 1] == "x")
				s.steps.push_back(kChoosable[i]);
			else if (cells[i + 1] != "-")
				throw std::runtime_error(tablePath + ": '" + cells[i + 1] + "' is neither x nor -: " + line);
		}
		s.steps.push_back(Step::Stop);
		scripts.push_back(std::move(s));
	}
	return scripts;
}

bool HasStep(const DeviceScript& script, Step step)
{
	return std::find(script.steps.begin(), script.steps.end(), step) != script.steps.end();
}

std::string TestNameOf(const DeviceScript& script)
{
	std::string name = script.type;
	// GoogleTest allows no dashes in parameter names, and they must be unique, so two types may
	// not differ only in - against _.
	std::replace(name.begin(), name.end(), '-', '_');
	return name;
}

std::vector<std::string> AccountUsers(const std::string& root)
{
	// "ACCOUNT_ID_2 = sip:101@host" gives 101, the second group.
	static const std::regex account(R"(^ACCOUNT_ID(_\d+)? = sips?:([^@]+)@)");
	std::vector<std::string> users;
	std::istringstream in(testsupport::readFile(root + "/etc/korvane/SIP.config"));
	std::smatch m;
	for (std::string line; std::getline(in, line);)
		if (std::regex_search(line, m, account))
			users.push_back(m[2]);
	return users;
}

std::string RegisteredAt(const std::string& root, const std::string& user)
{
	static const std::regex registered(R"(^REGISTER (\S+) at (\S+)$)");
	std::string at;
	std::istringstream in(testsupport::readFile(root + "/server.log"));
	std::smatch m;
	// Reads on to the end so that the latest registration wins.
	for (std::string line; std::getline(in, line);)
		if (std::regex_search(line, m, registered) && m[1] == user)
			at = m[2];
	return at;
}
