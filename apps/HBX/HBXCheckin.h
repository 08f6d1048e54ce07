#pragma once
// Station check-in: while the check-in file exists, a press of a listed
// station's call switch counts it as present (its extension goes out on
// MQTT) instead of asking for a call.
//
// Threads: the list is filled and emptied on the run loop; the presses
// (run loop) and the ends of calls (SIP thread) read it under its lock.
#include <mutex>
#include <string>
#include <vector>

class HBXCheckin {
public:
	class Host {
	public:
		virtual ~Host() = default;
		// Below 1: no station has the extension.
		virtual int PortFromExtension(const std::string& extension) = 0;
		virtual std::string ExtensionFromPort(unsigned port) = 0;
		// False without an MQTT link.
		virtual bool Publish(const std::string& topic, const std::string& payload) = 0;
		virtual void Report(const std::vector<unsigned>& ports, bool inProgress) = 0;
		// The station's call state back to idle.
		virtual void StationReset(unsigned port) = 0;
	};

	static constexpr const char* kCheckinFile = "/etc/korvane/check-in";
	static constexpr const char* kExcludeFile = "/etc/korvane/checkin_exclude";

	explicit HBXCheckin(Host& host);

	// Extensions of the configured stations.
	void SetInclusionList(std::vector<std::string> extensions);
	// Run loop: starts a check-in when the file appears, ends it when it goes.
	void CheckinStatus();
	// True when the press of `port` was taken as a check-in.
	bool ProcessCheckin(unsigned port, int level, int state, int callId);
	bool IsStationDoneWithCheckin(int callId) const;
	std::vector<unsigned> CheckinPortsFromList() const;
	static bool InProgress();
	// The extensions of the check-in's list, in order.
	std::vector<std::string> Listed() const;
	// The list emptied (the unit starts afresh).
	void Clear();

	// Presses of a listed station that the check-in counts.
	static constexpr unsigned kChecksPerStation = 1;

private:
	struct Entry {
		std::string station;
		unsigned checks = 0;
		int callId = -1;
		bool finished = false;
	};

	Host& host_;
	std::vector<std::string> inclusion_;
	mutable std::mutex mutex_;
	std::vector<Entry> list_;
};
