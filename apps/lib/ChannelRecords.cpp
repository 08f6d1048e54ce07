/*
 * Keeps one controller per channel, plus the name of the stream port connected to it. Channels
 * count from 1 and the arrays from 0, so 0 is free to mean "no channel" in the lookups. Record and
 * Close change the controller, the connected name and the channel's published stream port name
 * together.
 */
#include "ChannelRecords.h"

#include <algorithm>
#include <utility>

#include "media/KorvaneMedia.h"

// A count of 0 becomes 1, and one above kMaxChannels becomes kMaxChannels.
ChannelRecords::ChannelRecords(unsigned count) : count_(std::clamp(count, 1u, kMaxChannels))
{
	for (unsigned c = 1; c <= count_; ++c)
		records_[c - 1] = std::make_unique<ChannelController>(c);
}

unsigned ChannelRecords::Priority(unsigned channel) const
{
	return valid(channel) ? records_[channel - 1]->GetPriority() : kIdle;
}

// The lowest channel wins when several share a priority, so asking for kIdle finds the first idle
// one.
unsigned ChannelRecords::ChannelOf(unsigned priority) const
{
	for (unsigned c = 1; c <= count_; ++c)
		if (records_[c - 1]->GetPriority() == priority)
			return c;
	return 0;
}

unsigned ChannelRecords::ChannelOfCall(int callId) const
{
	for (unsigned c = 1; c <= count_; ++c)
		if (records_[c - 1]->GetCallId() == callId)
			return c;
	return 0;
}

bool ChannelRecords::IsConnected(const char* name) const
{
	// Pointers are compared, not text: callers must pass the same pointer that Record got, and it
	// must stay valid while connected.
	for (unsigned c = 0; c < count_; ++c)
		if (connected_[c].load() == name)
			return true;
	return false;
}

void ChannelRecords::Record(unsigned channel, unsigned priority, const char* name, std::vector<unsigned> ports)
{
	if (!valid(channel))
		return;
	ChannelController& cc = *records_[channel - 1];
	cc.SetPriority(priority);
	cc.SetStreamPortName(name);
	cc.SetPortMap(std::move(ports));
	connected_[channel - 1] = name;
	SetStreamPortName(channel, name);
}

void ChannelRecords::Close(unsigned channel)
{
	if (!valid(channel))
		return;
	connected_[channel - 1] = nullptr;
	ChannelController& cc = *records_[channel - 1];
	cc.SetStreamPortName("NONE");
	cc.SetPriority(kIdle);
	cc.ClearPortMap();
	ClearStreamPortName(channel);
}

void ChannelRecords::MarkUnprocessed()
{
	for (unsigned c = 0; c < count_; ++c)
		records_[c]->SetChannelProcessed(false);
}

// Priorities, port maps and call ids stay as they are; Close is what resets a channel to idle.
void ChannelRecords::Release()
{
	MarkUnprocessed();
	ForgetConnected();
}

void ChannelRecords::ForgetConnected(unsigned channel)
{
	if (valid(channel))
		connected_[channel - 1] = nullptr;
}

void ChannelRecords::ForgetConnected()
{
	for (auto& c : connected_)
		c = nullptr;
}
