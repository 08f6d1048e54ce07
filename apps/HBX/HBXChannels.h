#pragma once
// The station bridge's two output channels: which channel a page or call
// gets, how a channel is taken from a less important user, and how the
// station relays follow a channel's station list. A station stays on the
// channel that plays the more important audio.
//
// Priorities: a lower number outranks a higher one; LOWEST_PRIORITY is idle.
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ChannelController.h"

class HBXPortController;

// The stations each channel's page plays to; pages write it and calls
// read it, under g_iportvector_mutex.
extern std::mutex g_iportvector_mutex;
extern std::array<std::vector<unsigned>, 2> g_iportvector;
// The call id of the emergency call the queue placed; -1 when none.
extern std::atomic<int> g_bridge_emergency_call_id;

// "[1, 2, 3]": station lists in log lines.
std::string vectorToString(const std::vector<unsigned>& v);
std::string vectorToString(const std::vector<std::string>& v);

class HBXChannels {
public:
	static constexpr unsigned kChannels = 2;

	// What the channel model asks of the paging and call side.
	struct Hooks {
		std::function<void(unsigned priority)> disableMulticastPriority;
		std::function<void(unsigned priority)> disableLowerPriorityMulticasts;
		std::function<void(unsigned channel)> soundPortDisconnect;
		// The media library forgets what plays on the channel.
		std::function<void(unsigned channel)> clearStreamPortName;
		// A NORMAL or URGENT call is still being set up.
		std::function<bool()> normalCallPending;
	};

	HBXChannels(HBXPortController& relays, Hooks hooks);

	ChannelController& channel(unsigned c) { return *channels_[c - 1]; }
	HBXPortController& relays() { return relays_; }

	bool VerifyChannel(unsigned channel, const char* calling_func) const;
	unsigned GetUnusedChannel() const;
	unsigned GetAvailableChannel(int priority, const std::vector<unsigned>& portVector, bool* overwrite) const;
	unsigned GetAvailableChannel(int priority) const;
	unsigned GetLowestPriorityChannel(unsigned* channel) const;
	std::vector<unsigned> GetCurrentPortsOnChannel(unsigned channel) const;
	int GetCurrentPriorityOnChannel(unsigned channel) const;
	std::vector<unsigned> RemoveHigherPriorityPorts(std::vector<unsigned> portVector, unsigned priority,
							unsigned channel) const;
	bool IsPortOnHigherPriority(unsigned port, unsigned priority) const;

	void OpenAnalogPorts(std::vector<unsigned> portVector, unsigned channel, int priority);
	void CloseAnalogPorts(unsigned channel);
	void SetActiveChannel(const std::vector<unsigned>& portVector, unsigned channel, int priority);
	void InterruptChannel(unsigned free_channel, bool overwrite);
	void ClearChannelParameters(unsigned channel);
	void ClearActiveChannel(unsigned channel);
	void ClearStreamName(unsigned channel);
	void UpdateStreamName(unsigned channel, const char* streamPortName);
	unsigned GetChannelFromCallId(int call_id) const;
	bool BothChannelsActive() const;
	bool BothChannelsInactive() const;

	// The station of the current intercom call; 0 when none.
	unsigned intercomPort() const { return intercomPort_; }
	void setIntercomPort(unsigned port) { intercomPort_ = port; }

private:
	bool active(unsigned c) const { return channels_[c - 1]->IsChannelActive(); }
	unsigned priority(unsigned c) const { return channels_[c - 1]->GetPriority(); }

	HBXPortController& relays_;
	Hooks hooks_;
	std::array<std::unique_ptr<ChannelController>, kChannels> channels_;
	std::atomic<unsigned> intercomPort_{0};
};
