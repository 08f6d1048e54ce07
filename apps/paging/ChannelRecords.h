#pragma once
// The records of a multi-channel unit's playback channels: what plays on
// each (priority, call, stream port, the ports it feeds and the ports its
// page asked for) and which page's stream port each has connected, for
// the packet path's test.
//
// Threads: readers may read from any thread; the records are atomics or
// copied under a small lock of their own (the lists), so a read never
// sees half a value. Who holds a channel (a page or a call) is changed
// only by the records' owner, the multi-channel page output, under its
// one lock, which decides the channel with the ports in the same step:
// these members call out to nothing and take no lock of theirs but the
// lists'. IsConnected takes no lock (the packet path of a connected
// page), so a channel's name is published last by Record and cleared
// first by Close.
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ChannelController.h"
#include "KorvaneShared.h"

class ChannelRecords {
public:
	static constexpr unsigned kMaxChannels = 4;

	// Channels 1 to `count` (1 to 4).
	explicit ChannelRecords(unsigned count);

	unsigned count() const { return count_; }
	// Channel 1 to count(); a channel outside that is a caller's fault.
	ChannelController& operator[](unsigned channel) { return *records_.at(channel - 1); }
	const ChannelController& operator[](unsigned channel) const { return *records_.at(channel - 1); }
	bool valid(unsigned channel) const { return channel >= 1 && channel <= count_; }

	// Idle for a channel outside 1..count().
	unsigned Priority(unsigned channel) const;
	// The first channel that plays `priority`; 0 when none.
	unsigned ChannelOf(unsigned priority) const;
	// The channel of call `callId`; 0 when none.
	unsigned ChannelOfCall(int callId) const;
	// Whether a channel has connected the page of stream port `name`.
	bool IsConnected(const char* name) const;

	// The page of stream port `name` plays at `priority` on `channel` to
	// `ports`, having asked for `wanted`; the media library's record of
	// the channel names its stream. A call that holds the channel keeps it
	// from a less urgent page (false then); a more urgent one takes it
	// from the call.
	bool Record(unsigned channel, unsigned priority, const char* name, std::vector<unsigned> ports,
		    std::vector<unsigned> wanted);
	// Whether a page of `priority` may have `channel`: no call holds it
	// at `priority` or more urgently.
	bool PageMayRecord(unsigned channel, unsigned priority) const;
	// What a channel held when a call took it.
	struct Held {
		unsigned priority;
		std::string name;
		std::vector<unsigned> ports;
	};
	// Call `callId` holds `channel` at `priority`, unless the channel plays
	// something more urgent (none then): the page it held, which is
	// forgotten (its next packet finds the channel taken).
	std::optional<Held> HandToCall(unsigned channel, int callId, unsigned priority);
	// No call holds any channel any more (the calls are gone).
	void ForgetCalls();
	// Call `callId` has ended: its channel plays nothing, when it still
	// holds it; true then.
	bool EndCall(unsigned channel, int callId);
	// The ports the channel's page asked for; empty for a call or nothing.
	std::vector<unsigned> Wanted(unsigned channel) const;
	// The channel's page has ended: the channel plays nothing and the media
	// library forgets its stream, unless a call holds the channel by now.
	void Close(unsigned channel);
	// The next packet of the channel's page connects it again: routed
	// again when it plays on, connected anew when its sound is lost.
	void Reprocess(unsigned channel);
	// Every channel's page connects again at its next packet.
	void ReprocessAll();
	// Another page or a call took the channel's sound port: its page is
	// connected anew at its next packet.
	void LoseSound(unsigned channel);
	bool SoundLost(unsigned channel) const;
	// The channels' sound ports are gone: no page counts as connected.
	void ForgetConnected();

private:
	void CloseHeld(unsigned channel);

	const unsigned count_;
	std::array<std::unique_ptr<ChannelController>, kMaxChannels> records_;
	std::array<std::atomic<const char*>, kMaxChannels> connected_{};
	std::array<std::atomic<bool>, kMaxChannels> soundLost_{};
	mutable std::mutex wantedMutex_;
	std::array<std::vector<unsigned>, kMaxChannels> wanted_;
};
