#include "DeviceScripts.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// The columns of the table, in order; Start and Stop run for every type.
const Step kChoosable[] = {Step::ZonePage, Step::AllCall, Step::EmergencyAllCall, Step::Mute,
			   Step::Unmute,   Step::IncomingCall, Step::PageEnd, Step::Sighup};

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
		if (line.empty() || line[0] == '#')
			continue;
		std::istringstream words(line);
		std::vector<std::string> cells;
		for (std::string w; words >> w;)
			cells.push_back(w);
		if (cells.size() != 1 + std::size(kChoosable))
			throw std::runtime_error(tablePath + ": a row needs a type and " +
						 std::to_string(std::size(kChoosable)) + " columns: " + line);
		if (!header) {
			for (size_t i = 0; i < std::size(kChoosable); ++i)
				if (cells[i + 1] != StepName(kChoosable[i]))
					throw std::runtime_error(tablePath + ": column " + std::to_string(i + 2) + " is " +
								 StepName(kChoosable[i]));
			header = true;
			continue;
		}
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
