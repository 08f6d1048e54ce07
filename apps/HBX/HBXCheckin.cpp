/*
 * Runs a station roll call that a marker file switches on and off. CheckinStatus, polled from the
 * run loop, compares the file with the in-progress flag and builds or reports and empties the list
 * only when the two differ. In between, ProcessCheckin marks entries off as stations press, and
 * IsStationDoneWithCheckin looks them up by the call id noted there. The list is shared between
 * threads under mutex_, which is released before the host is called.
 */
#include "HBXCheckin.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "HBXCallQueue.h"
#include "HBXChannels.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "platform/Paths.h"

namespace {

const ModuleLog kLog{"HBX"};

bool exists(const char* path)
{
	std::ifstream f(platform::path(path));
	return f.good();
}

}  // namespace

HBXCheckin::HBXCheckin(Host& host) : host_(host) {}

// Takes effect at the next start of a check-in; a running one keeps the list it was built with.
void HBXCheckin::SetInclusionList(std::vector<std::string> extensions)
{
	inclusion_ = std::move(extensions);
}

bool HBXCheckin::InProgress()
{
	return checkinInProgress_;
}

void HBXCheckin::CheckinStatus()
{
	bool file = exists(kCheckinFile);
	if (file && !checkinInProgress_) {
		// Puts equal extensions side by side for the unique below. The order is that of text, so
		// "1000" comes before "101".
		std::sort(inclusion_.begin(), inclusion_.end());
		std::vector<std::string> excluded;
		// A missing exclude file yields no lines, so nobody is excluded.
		std::ifstream f(platform::path(kExcludeFile));
		std::string line;
		while (std::getline(f, line)) {
			std::istringstream fields(line);
			std::string field;
			while (std::getline(fields, field, ','))
				excluded.push_back(field);
		}
		kLog.log(KorvaneLogCategory::CHECKIN, "Check-in Exclusion List: " + vectorToString(excluded));
		std::vector<std::string> list;
		for (const std::string& e : inclusion_)
			if (std::find(excluded.begin(), excluded.end(), e) == excluded.end())
				list.push_back(e);
		// With 101, 101, 102 configured and 102 excluded, one entry for 101 is left.
		list.erase(std::unique(list.begin(), list.end()), list.end());
		{
			std::lock_guard lock(mutex_);
			for (const std::string& e : list)
				list_.push_back({e});
		}
		kLog.log(KorvaneLogCategory::CHECKIN, "Check-in List (with exclusions removed): " + vectorToString(list));
		checkinInProgress_ = true;
	} else if (!file && checkinInProgress_) {
		kLog.log(KorvaneLogCategory::CHECKIN, "Check-in Deactivated");
		// The ports come from the list, so they must be reported before Clear empties it.
		host_.Report(CheckinPortsFromList(), false);
		Clear();
		checkinInProgress_ = false;
	}
}

bool HBXCheckin::ProcessCheckin(unsigned port, int level, int state, int callId)
{
	kLog.log(KorvaneLogCategory::CHECKIN, "Process Checkin port " + std::to_string(port) + " level = " + HBXCallQueue::CallLevelToString(level) +
	     "  callState = " + HBXCallQueue::CallStateToString(state));
	std::string ext = host_.ExtensionFromPort(port);
	{
		std::lock_guard lock(mutex_);
		auto it = std::find_if(list_.begin(), list_.end(), [&](const Entry& e) {
			// With one check per station, the first press takes checks from 0 to 1; a second press
			// finds no entry and returns false, so it is not taken as a check-in.
			return e.station == ext && e.checks < kChecksPerStation;
		});
		if (it == list_.end())
			return false;
		it->callId = callId;
		it->checks++;
		it->finished = it->checks >= kChecksPerStation;
	}
	kLog.log(KorvaneLogCategory::CHECKIN, "Executing Check-in for " + ext);
	// Without an MQTT link nothing is reported, but the press stays counted and the station still
	// goes back to idle.
	if (host_.Publish("checkin", ext))
		host_.Report({port}, true);
	host_.StationReset(port);
	return true;
}

bool HBXCheckin::IsStationDoneWithCheckin(int callId) const
{
	std::lock_guard lock(mutex_);
	// A call that no entry holds counts as done. Entries not pressed yet hold -1, so asking for -1
	// finds one of them and gives false.
	for (const auto& e : list_)
		if (e.callId == callId)
			return e.finished;
	return true;
}

std::vector<std::string> HBXCheckin::Listed() const
{
	std::lock_guard lock(mutex_);
	std::vector<std::string> stations;
	for (const auto& e : list_)
		stations.push_back(e.station);
	return stations;
}

void HBXCheckin::Clear()
{
	std::lock_guard lock(mutex_);
	list_.clear();
}

std::vector<unsigned> HBXCheckin::CheckinPortsFromList() const
{
	std::vector<unsigned> ports;
	const std::vector<std::string> stations = Listed();
	for (const std::string& s : stations) {
		int p = host_.PortFromExtension(s);
		if (p < 1) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
							  "Check-in station " + s + " has no port, left out");
			continue;
		}
		ports.push_back(static_cast<unsigned>(p));
	}
	std::sort(ports.begin(), ports.end());
	// Two extensions may lead to the same port, which is reported once.
	ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
	return ports;
}
