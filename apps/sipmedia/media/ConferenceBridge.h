#pragma once
// The conference bridge: ports in numbered slots, audio routed from slot
// to slot and mixed where several sources meet. Slot 0 is the sound
// device: a sound port connected to masterPort() plays what is routed to
// slot 0 and hands its recording to the slots slot 0 is routed to. The
// sound port's frame period clocks the whole bridge.
#include "media/MediaPort.h"

#include <memory>
#include <mutex>
#include <vector>

class ConferenceBridge {
public:
	// `format` is that of every slot (mono only).
	[[nodiscard]] static sm_status_t create(unsigned maxSlots, const MediaFormat& format, ConferenceBridge** out);
	~ConferenceBridge();
	ConferenceBridge(const ConferenceBridge&) = delete;
	ConferenceBridge& operator=(const ConferenceBridge&) = delete;

	MediaPort* masterPort();
	const MediaFormat& format() const { return format_; }

	// A mono port of the bridge's frame length; one of another clock rate
	// is resampled (integer ratios: 8, 16 and 48 kHz). The slot is never 0.
	[[nodiscard]] sm_status_t addPort(MediaPort* port, int* slot);
	[[nodiscard]] sm_status_t removePort(int slot);
	// Every slot of `port` is removed (it is about to be freed).
	void forgetPort(const MediaPort* port);
	[[nodiscard]] sm_status_t connect(int source, int sink);
	[[nodiscard]] sm_status_t disconnect(int source, int sink);
	bool connected(int source, int sink) const;
	MediaPort* portAt(int slot) const;
	unsigned maxSlots() const { return unsigned(slots_.size()); }

private:
	class Master;
	struct Slot {
		MediaPort* port = nullptr;      // what the mixer talks to
		MediaPort* original = nullptr;  // what was added
		std::unique_ptr<MediaPort> adapter;
		std::vector<bool> to;       // sinks this slot feeds
		std::vector<int16_t> rx;    // what the slot gave this period
		bool rxAudio = false;
	};
	ConferenceBridge(unsigned maxSlots, const MediaFormat& format);
	[[nodiscard]] sm_status_t mix(MediaFrame& frame);
	[[nodiscard]] sm_status_t record(const MediaFrame& frame);
	bool mayIdle() const;
	bool validSlot(int slot) const;
	void clearSlot(size_t slot);

	MediaFormat format_;
	std::unique_ptr<Master> master_;
	mutable std::mutex mutex_;
	std::vector<Slot> slots_;
	std::vector<int32_t> acc_;
	std::vector<int16_t> out_;
};
