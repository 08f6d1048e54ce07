/*
 * Moves each channel between three states: idle, held by a page (call id -1) or held by a call.
 * Record and HandToCall take a channel after comparing priorities, and Close and EndCall free it
 * only if the right kind of holder is still there. Beside each controller lie the connected name,
 * the lost-sound flag and the wanted ports, which have to change along with it. The checks and the
 * writes after them are separate steps, so the owner's lock must cover the whole call.
 */
#include "ChannelRecords.h"

#include <algorithm>
#include <utility>

#include "media/KorvaneMedia.h"

// A count of 0 becomes 1 and 9 becomes 4. Slots above the count stay null, which is why the
// members test the channel before they index.
ChannelRecords::ChannelRecords(unsigned count) : count_(std::clamp(count, 1u, kMaxChannels))
{
	for (unsigned c = 1; c <= count_; ++c)
		records_[c - 1] = std::make_unique<ChannelController>(c);
}

unsigned ChannelRecords::Priority(unsigned channel) const
{
	return valid(channel) ? records_[channel - 1]->GetPriority() : LOWEST_PRIORITY;
}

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
	// Compares pointers, not text: the caller must pass the very name pointer given to Record, and
	// not null, which marks an unconnected channel.
	for (unsigned c = 0; c < count_; ++c)
		if (connected_[c].load() == name)
			return true;
	return false;
}

bool ChannelRecords::Record(unsigned channel, unsigned priority, const char* name, std::vector<unsigned> ports,
			    std::vector<unsigned> wanted)
{
	if (!PageMayRecord(channel, priority))
		return false;
	ChannelController& cc = *records_[channel - 1];
	cc.SetCallId(-1);
	cc.SetPriority(priority);
	cc.SetStreamPortName(name);
	cc.SetPortMap(std::move(ports));
	{
		std::lock_guard<std::mutex> lock(wantedMutex_);
		wanted_[channel - 1] = std::move(wanted);
	}
	soundLost_[channel - 1] = false;
	// Set after the priority, ports and flag, so a packet that finds its page connected also finds
	// those in place.
	connected_[channel - 1] = name;
	// The stream's own name, which lives as long as the stream.
	if (KorvaneChannelRecord* rec = media_channel_record(channel))
		rec->stream_info.stream_port_name.store(name);
	return true;
}

bool ChannelRecords::PageMayRecord(unsigned channel, unsigned priority) const
{
	if (!valid(channel))
		return false;
	const ChannelController& cc = *records_[channel - 1];
	// With a call at 3, a page at 2 may take the channel and one at 3 may not. Without a call any
	// priority passes, even one less urgent than the page playing there.
	return cc.GetCallId() < 0 || priority < cc.GetPriority();
}

std::vector<unsigned> ChannelRecords::Wanted(unsigned channel) const
{
	if (!valid(channel))
		return {};
	std::lock_guard<std::mutex> lock(wantedMutex_);
	return wanted_[channel - 1];
}

void ChannelRecords::Close(unsigned channel)
{
	if (!valid(channel))
		return;
	if (records_[channel - 1]->GetCallId() < 0)
		CloseHeld(channel);
}

// Frees the channel without asking who holds it and without touching the call id; callers check
// the channel number and the holder first.
void ChannelRecords::CloseHeld(unsigned channel)
{
	connected_[channel - 1] = nullptr;
	ChannelController& cc = *records_[channel - 1];
	cc.SetStreamPortName("NONE");
	cc.SetPriority(LOWEST_PRIORITY);
	cc.ClearPortMap();
	{
		std::lock_guard<std::mutex> lock(wantedMutex_);
		wanted_[channel - 1].clear();
	}
	soundLost_[channel - 1] = false;
	ClearStreamPortName(channel);
}

std::optional<ChannelRecords::Held> ChannelRecords::HandToCall(unsigned channel, int callId, unsigned priority)
{
	if (!valid(channel))
		return std::nullopt;
	ChannelController& cc = *records_[channel - 1];
	// A tie goes to the call: a channel at 5 refuses a call at 6 but yields to one at 5.
	if (cc.GetPriority() < priority)
		return std::nullopt;
	// Copied before the fields are overwritten below. An idle channel also gives a result, with
	// the idle priority and no ports.
	const Held held{cc.GetPriority(), cc.GetStreamPortName(), cc.GetPortMap()};
	cc.SetCallId(callId);
	cc.SetPriority(priority);
	connected_[channel - 1] = nullptr;
	cc.SetStreamPortName("NONE");
	cc.ClearPortMap();
	{
		std::lock_guard<std::mutex> lock(wantedMutex_);
		wanted_[channel - 1].clear();
	}
	soundLost_[channel - 1] = false;
	ClearStreamPortName(channel);
	return held;
}

bool ChannelRecords::EndCall(unsigned channel, int callId)
{
	// A negative id must be refused, because -1 is what a page's channel carries and would match
	// below.
	if (!valid(channel) || callId < 0)
		return false;
	ChannelController& cc = *records_[channel - 1];
	if (cc.GetCallId() != callId)
		return false;
	cc.SetCallId(-1);
	CloseHeld(channel);
	return true;
}

void ChannelRecords::ForgetCalls()
{
	// Only the ids go; priority and ports stay until a Close, which the call no longer blocks.
	for (unsigned c = 1; c <= count_; ++c)
		records_[c - 1]->SetCallId(-1);
}

void ChannelRecords::Reprocess(unsigned channel)
{
	if (!valid(channel))
		return;
	connected_[channel - 1] = nullptr;
	// Undoes the mark that SetPriority made, while priority, name and ports stay as they are.
	records_[channel - 1]->SetChannelProcessed(false);
}

void ChannelRecords::ReprocessAll()
{
	for (unsigned c = 1; c <= count_; ++c)
		Reprocess(c);
}

void ChannelRecords::LoseSound(unsigned channel)
{
	if (!valid(channel))
		return;
	// Set before the page is disconnected, so the packet that finds it unconnected also sees the
	// loss. The next Record clears it.
	soundLost_[channel - 1] = true;
	Reprocess(channel);
}

bool ChannelRecords::SoundLost(unsigned channel) const
{
	return valid(channel) && soundLost_[channel - 1].load();
}

void ChannelRecords::ForgetConnected()
{
	// Covers all slots, used or not, and leaves the processed and lost-sound flags alone.
	for (auto& c : connected_)
		c = nullptr;
}
