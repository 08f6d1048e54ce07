/*
 * Decides which of the two audio channels a page or call gets, and which stations its relays
 * reach. A smaller priority number is the more urgent one, so the "lowest" priority is the largest
 * number. A caller picks a channel, frees it with InterruptChannel if it is in use, then opens it
 * with OpenAnalogPorts and ends it with CloseAnalogPorts. Each channel remembers its stations and
 * priority, and those records settle who keeps a station that both channels want.
 */
#include "HBXChannels.h"

#include <algorithm>

#include "HBXPortController.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"HBX"};
}  // namespace

namespace {
// Joins the items in brackets for the log: 3 and 7 give "[3, 7]", an empty list gives "[]".
template <class T>
std::string joinList(const std::vector<T>& v, std::string (*item)(const T&))
{
	std::string out = "[";
	for (size_t i = 0; i < v.size(); ++i) {
		if (i)
			out += ", ";
		out += item(v[i]);
	}
	return out + "]";
}
}  // namespace

// Guards g_iportvector, which holds one list per channel, channel 1 at index 0.
std::mutex g_iportvector_mutex;
std::array<std::vector<unsigned>, 2> g_iportvector;
std::atomic<int> g_bridge_emergency_call_id{0};

std::string vectorToString(const std::vector<unsigned>& v)
{
	return joinList<unsigned>(v, [](const unsigned& n) { return std::to_string(n); });
}

std::string vectorToString(const std::vector<std::string>& v)
{
	return joinList<std::string>(v, [](const std::string& s) { return s; });
}

HBXChannels::HBXChannels(HBXPortController& relays, Hooks hooks) : relays_(relays), hooks_(std::move(hooks))
{
	// Channels are numbered from 1 and stored from 0, hence the c - 1 throughout. This leaves 0
	// free to mean no channel.
	for (unsigned c = 1; c <= kChannels; ++c)
		channels_[c - 1] = std::make_unique<ChannelController>(c);
}

bool HBXChannels::VerifyChannel(unsigned channel, const char* calling_func) const
{
	if (channel >= 1 && channel <= kChannels)
		return true;
	kLog.error(std::string(calling_func) + ": Invalid channel " + std::to_string(channel));
	return false;
}

unsigned HBXChannels::GetUnusedChannel() const
{
	for (unsigned c = 1; c <= kChannels; ++c)
		if (!active(c))
			return c;
	return 0;
}

// Tries three things in turn: a free channel, a channel already playing to exactly these ports,
// and last the less urgent channel. Returns 0 when none fits. overwrite becomes true only in the
// second case, and InterruptChannel needs it to know which channel to end.
unsigned HBXChannels::GetAvailableChannel(int priority, const std::vector<unsigned>& portVector,
					  bool* overwrite) const
{
	*overwrite = false;
	if (unsigned c = GetUnusedChannel())
		return c;
	for (unsigned c = 1; c <= kChannels; ++c) {
		// The lists must be equal in order as well as content: {3, 5} doesn't match {5, 3}.
		if (channels_[c - 1]->GetPortMap() != portVector)
			continue;
		kLog.info("GetAvailableChannel: found a port vector match on channel  " + std::to_string(c));
		// Only a strictly more urgent stream takes over its own ports. Incoming 2 against a
		// running 5 overwrites, while incoming 5 against 5 gets no channel.
		if (priority < static_cast<int>(this->priority(c))) {
			*overwrite = true;
			return c;
		}
		kLog.warning("GetAvailableChannel: Ports already playing higher priority stream, no available channel   ");
		return 0;
	}
	unsigned p1 = this->priority(1), p2 = this->priority(2);
	if (p1 == p2) {
		kLog.warning("GetAvailableChannel: There are no available channels for incoming priority  " + std::to_string(priority));
		return 0;
	}
	// With priorities 2 and 5 on channels 1 and 2, channel 2 is chosen. The incoming priority
	// appears only in the log here; it plays no part in the choice.
	unsigned c = p1 < p2 ? 2 : 1;
	kLog.info("GetAvailableChannel: Lowest Priority = " + std::to_string(std::max(p1, p2)) +
					   " (channel " + std::to_string(c) +
					   "   Incoming Priority = " + std::to_string(priority));
	return c;
}

// The shorter choice for callers without a port list: a free channel, or else the less urgent one,
// or 0 on a tie.
unsigned HBXChannels::GetAvailableChannel(int) const
{
	if (unsigned c = GetUnusedChannel())
		return c;
	unsigned p1 = priority(1), p2 = priority(2);
	if (p1 == p2)
		return 0;
	return p1 < p2 ? 2 : 1;
}

// Returns the larger priority number and its channel. On a tie that is channel 1, so unlike
// GetAvailableChannel this always names a channel.
unsigned HBXChannels::GetLowestPriorityChannel(unsigned* channel) const
{
	unsigned p1 = priority(1), p2 = priority(2);
	*channel = p2 > p1 ? 2 : 1;
	return std::max(p1, p2);
}

std::vector<unsigned> HBXChannels::GetCurrentPortsOnChannel(unsigned channel) const
{
	if (!VerifyChannel(channel, "GetCurrentPortsOnChannel"))
		return {};
	return channels_[channel - 1]->GetPortMap();
}

int HBXChannels::GetCurrentPriorityOnChannel(unsigned channel) const
{
	if (!VerifyChannel(channel, "GetCurrentPriorityOnChannel"))
		return 0;
	int p = static_cast<int>(priority(channel));
	kLog.info("  Current priority on channel " + std::to_string(channel) + ": " + std::to_string(p));
	return p;
}

// Removes the stations that the other channel holds at a more urgent priority. For example, ports
// {7, 3, 9} at priority 5, with the other channel holding {3} at priority 2, become {7, 9}. At
// equal priority nothing is removed. The result is sorted, except on the early return for a
// pending normal call, which keeps the whole list in its given order.
std::vector<unsigned> HBXChannels::RemoveHigherPriorityPorts(std::vector<unsigned> portVector, unsigned priority,
							     unsigned channel) const
{
	unsigned other = channel == 1 ? 2 : 1;
	if (hooks_.normalCallPending && hooks_.normalCallPending() && this->priority(other) == 2) {
		kLog.log(KorvaneLogCategory::INTERCOM, "Allow NORMAL call during this E_ALL_CALL page");
		return portVector;
	}
	std::sort(portVector.begin(), portVector.end());
	if (!active(other) || this->priority(other) >= priority)
		return portVector;
	std::vector<unsigned> held = channels_[other - 1]->GetPortMap();
	std::vector<unsigned> out;
	for (unsigned p : portVector)
		if (std::find(held.begin(), held.end(), p) == held.end())
			out.push_back(p);
	return out;
}

bool HBXChannels::IsPortOnHigherPriority(unsigned port, unsigned priority) const
{
	// The relays are asked for the station's real connection. Channel 0 means it is connected to
	// none, so nothing can outrank the request.
	unsigned c = relays_.GetPortChannel(port);
	if (c == 0)
		return false;
	if (this->priority(c) == 2 && priority == 3) {
		kLog.log(KorvaneLogCategory::INTERCOM, "Allow call with priority " + std::to_string(priority) +
							  " to be made during emergency all call");
		return false;
	}
	// An equal priority counts as occupied too: with 3 on the channel, requests of 3 or 4 are held
	// back and 2 passes.
	return priority >= this->priority(c);
}

void HBXChannels::OpenAnalogPorts(std::vector<unsigned> portVector, unsigned channel, int priority)
{
	if (portVector.empty()) {
		kLog.warning("Port Vector is empty, no ports will be opened for channel " + std::to_string(channel));
		return;
	}
	if (!VerifyChannel(channel, "OpenAnalogPorts"))
		return;
	// The first port is taken from the caller's list, before the copy passed on below is sorted.
	if (priority == 3 || priority == 1)
		intercomPort_ = portVector.front();
	std::vector<unsigned> ports = RemoveHigherPriorityPorts(portVector, static_cast<unsigned>(priority), channel);
	kLog.info("OpenAnalogPorts: " + vectorToString(portVector));
	relays_.OpenPorts(ports, channel);
	// The channel records the full list, although the relays got only the filtered one.
	SetActiveChannel(portVector, channel, priority);
}

// Records who uses a channel, then limits the multicasts if both are now busy. It indexes the
// channel unchecked, so callers must verify the number first, as OpenAnalogPorts does.
void HBXChannels::SetActiveChannel(const std::vector<unsigned>& portVector, unsigned channel, int priority)
{
	ChannelController& ch = *channels_[channel - 1];
	bool already = false;
	if (!portVector.empty()) {
		std::vector<unsigned> map = ch.GetPortMap();
		// Only the first port decides whether this continues what the channel already plays.
		already = std::find(map.begin(), map.end(), portVector.front()) != map.end();
	}
	if (already) {
		kLog.info("SetActiveChannel: Port " + std::to_string(portVector.front()) +
						   " is already active on channel " + std::to_string(channel));
		// A station the channel takes on later (one an ended page let go)
		// is the channel's too, so that the channel's end lets it go.
		std::vector<unsigned> map = ch.GetPortMap();
		// Adds just the missing ports: {4, 5} joined by {4, 6} becomes {4, 5, 6}. The channel's
		// priority stays as it was.
		for (unsigned p : portVector)
			if (std::find(map.begin(), map.end(), p) == map.end())
				map.push_back(p);
		ch.SetPortMap(map);
	} else {
		ch.SetPortMap(portVector);
		ch.SetPriority(static_cast<unsigned>(priority));
	}
	if (BothChannelsActive()) {
		// With both channels taken, anything less urgent than both has nowhere to play. Priorities
		// 2 and 5 give m = 5, and the hook is called with 6.
		unsigned m = std::max(this->priority(1), this->priority(2));
		kLog.info(std::string(already ? "Both channels active. Disabling lower priorities above "
					: "Both channels active after update. Disabling lower priorities above ") +
			    std::to_string(m));
		if (hooks_.disableLowerPriorityMulticasts)
			hooks_.disableLowerPriorityMulticasts(m + 1);
	}
}

void HBXChannels::CloseAnalogPorts(unsigned channel)
{
	if (!VerifyChannel(channel, "CloseAnalogPorts"))
		return;
	// Ports and priority are copied before ClearActiveChannel wipes them. Stations that the other
	// channel holds at a more urgent priority are left out of the release, so ending this channel
	// doesn't cut them off.
	std::vector<unsigned> ports = channels_[channel - 1]->GetPortMap();
	unsigned p = priority(channel);
	std::vector<unsigned> release = RemoveHigherPriorityPorts(ports, p, channel);
	ClearActiveChannel(channel);
	// An empty list only makes the relay controller complain.
	if (!release.empty())
		relays_.ClosePorts(release);
}

void HBXChannels::InterruptChannel(unsigned free_channel, bool overwrite)
{
	unsigned low = 1;
	// Read before anything is closed, because closing resets the channel's priority and the
	// multicast hook at the end still needs the old number.
	unsigned lowest = GetLowestPriorityChannel(&low);
	if (overwrite) {
		kLog.info("InterruptChannel: Channel to interrupt = " + std::to_string(free_channel));
		if (free_channel == 1 || free_channel == 2) {
			// The multicast is stopped while the channel still has its priority; after
			// CloseAnalogPorts the number would be gone.
			if (hooks_.disableMulticastPriority)
				hooks_.disableMulticastPriority(priority(free_channel));
			if (hooks_.soundPortDisconnect)
				hooks_.soundPortDisconnect(free_channel);
			CloseAnalogPorts(free_channel);
		}
		return;
	}
	kLog.info("InterruptChannel: Channel to interrupt = " + std::to_string(low));
	// The sound path is cut before the relays open, and the multicasts are limited last.
	if (hooks_.soundPortDisconnect)
		hooks_.soundPortDisconnect(low);
	CloseAnalogPorts(low);
	if (hooks_.disableLowerPriorityMulticasts)
		hooks_.disableLowerPriorityMulticasts(lowest);
}

void HBXChannels::ClearChannelParameters(unsigned channel)
{
	if (!VerifyChannel(channel, "ClearChannelParameters"))
		return;
	// LOWEST_PRIORITY is the resting value, so an idle channel loses each comparison against a
	// more urgent one.
	ChannelController& ch = *channels_[channel - 1];
	ch.SetPriority(LOWEST_PRIORITY);
	ch.ClearPortMap();
	{
		std::lock_guard lock(g_iportvector_mutex);
		g_iportvector[channel - 1].clear();
	}
	ClearStreamName(channel);
}

void HBXChannels::ClearActiveChannel(unsigned channel)
{
	if (!VerifyChannel(channel, "ClearActiveChannel"))
		return;
	ClearChannelParameters(channel);
}

void HBXChannels::ClearStreamName(unsigned channel)
{
	if (!VerifyChannel(channel, "ClearStreamName"))
		return;
	kLog.info("Clearing stream port name for channel " + std::to_string(channel));
	channels_[channel - 1]->SetStreamPortName("NONE");
	if (hooks_.clearStreamPortName)
		hooks_.clearStreamPortName(channel);
}

void HBXChannels::UpdateStreamName(unsigned channel, const char* streamPortName)
{
	// Tested first, because the log line below would build a string from the pointer.
	if (!streamPortName) {
		kLog.warning("UpdateStreamName: streamPortName is NULL");
		return;
	}
	if (!VerifyChannel(channel, "UpdateStreamName"))
		return;
	kLog.info(std::string("Updating stream port name ") + streamPortName + " for channel " +
					   std::to_string(channel));
	channels_[channel - 1]->SetStreamPortName(streamPortName);
}

unsigned HBXChannels::GetChannelFromCallId(int call_id) const
{
	// A negative id is never compared, so it can't match a channel by accident. An id that no
	// channel holds ends in the same warning and the same 0.
	if (call_id >= 0)
		for (unsigned c = 1; c <= kChannels; ++c)
			if (channels_[c - 1]->GetCallId() == call_id)
				return c;
	kLog.warning("HBX::GetChannelFromCallId - call_id < 0");
	return 0;
}

bool HBXChannels::BothChannelsActive() const
{
	return active(1) && active(2);
}

// Not the opposite of BothChannelsActive: with one channel in use, both return false.
bool HBXChannels::BothChannelsInactive() const
{
	return !active(1) && !active(2);
}
