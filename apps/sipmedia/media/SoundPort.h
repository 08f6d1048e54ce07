#pragma once
// A sound port: a sound device (playback, capture or both) driven frame by
// frame on the media thread. Each frame it asks the connected port for a
// frame and plays it, and gives what it recorded to the port. A sound card
// paces it through its poll descriptors, topped up whenever audio arrives;
// devices without a clock of their own (null, file) never block and are
// paced on CLOCK_MONOTONIC. A playback port whose source may fall silent
// (MediaPort::mayIdle) stops after a short run of empty frames and starts
// again when audio arrives on a stream, so nothing wakes between pages.
// A mono port may feed a sound port of more channels (copied to each) and
// the other way round (averaged); clock rates must match.
#include "CallMedia.h"
#include "media/MediaEngine.h"
#include "media/MediaPort.h"
#include "media/SoundDevice.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

struct SoundPortStats {
	uint64_t ticks = 0;
	uint64_t sleeps = 0;         // times it stopped ticking for want of audio
	uint64_t audioFrames = 0;    // frames with audio played
	uint64_t underruns = 0;
	uint64_t dropped = 0;        // frames the device had no room for
	int64_t firstAudioNs = 0;    // CLOCK_MONOTONIC time of the first audio frame played, 0 = none
	bool failed = false;
};

class SoundPort : private MediaEngineClock {
public:
	struct Config {
		int captureDev = kDefaultSoundDevice;
		int playbackDev = kDefaultSoundDevice;
		sm_media_dir dir = SM_MEDIA_DIR_DECODING;  // 1 capture, 2 playback, 3 both
		MediaFormat format;
		bool noDevice = false;  // a clock without a device (the null sound device)
		bool ownThread = true;  // false: the owner calls tick() (tests); true: the media thread does
	};

	[[nodiscard]] static sm_status_t create(const Config& cfg, SoundPort** out);
	// Lets go of the connected port (at most one frame's wait), stops the
	// frames and frees the port after the media pass under way: what it
	// played may go at once. The way to free a port the media thread
	// drives; must not be called from that port's own frame.
	static void destroy(SoundPort* snd);
	// Every sound port connected to `port` lets go of it: `port` is about
	// to be freed. The number of ports that still held it.
	static unsigned releaseEverywhere(const MediaPort* port);
	// Only through destroy() once the media thread drives it.
	~SoundPort();
	SoundPort(const SoundPort&) = delete;
	SoundPort& operator=(const SoundPort&) = delete;

	[[nodiscard]] sm_status_t connect(MediaPort* port);
	[[nodiscard]] sm_status_t disconnect();
	MediaPort* connectedPort() const;
	const MediaFormat& format() const { return cfg_.format; }
	sm_media_dir dir() const { return cfg_.dir; }

	// One frame period.
	void tick();

	SoundPortStats stats() const;
	// A device error stopped the port for good; a new port takes over.
	bool failed() const { return failed_.load(std::memory_order_relaxed); }

	// Empty frames in a row after which a port that may idle sleeps.
	static constexpr unsigned kIdleFrames = 25;

private:
	class CardWatch;
	static constexpr int kMaxPollFds = 4;

	explicit SoundPort(const Config& cfg);
	void tickLocked();
	int64_t onDue(int64_t dueNs, int64_t nowNs) override;
	bool sleepNow();
	void onCardReady();
	void watchCard(bool on);
	bool cardPaced() const { return npfds_ > 0; }
	int64_t periodNs() const override { return period_; }
	bool hungry() const override { return emptyRun_ > 0; }
	bool audioWaiting() const override;
	void fail();

	Config cfg_;
	std::unique_ptr<SoundDevice> play_;
	std::unique_ptr<SoundDevice> cap_;

	// The connection and the devices; held for one frame at most.
	mutable std::mutex mutex_;
	MediaPort* port_ = nullptr;
	bool closed_ = false;  // destroyed: the devices are gone

	std::vector<int16_t> portBuf_;
	std::vector<int16_t> devBuf_;
	std::vector<int16_t> capBuf_;
	std::vector<int16_t> capPortBuf_;

	int64_t period_ = 0;
	bool clocked_ = false;
	pollfd pfds_[kMaxPollFds] = {};
	int npfds_ = 0;
	std::unique_ptr<CardWatch> watch_[kMaxPollFds];
	bool watching_ = false;  // media thread, once running
	unsigned emptyRun_ = 0;  // media thread only
	std::atomic<bool> mayIdle_{false};
	std::atomic<bool> failed_{false};
	std::atomic<uint64_t> ticks_{0}, sleeps_{0}, audio_{0}, underruns_{0}, dropped_{0};
	std::atomic<int64_t> firstAudioNs_{0};
};

// Owns a sound port the way the media thread allows it to go.
struct SoundPortDestroyer {
	void operator()(SoundPort* snd) const { SoundPort::destroy(snd); }
};
using SoundPortPtr = std::unique_ptr<SoundPort, SoundPortDestroyer>;

// The sound-port API in the shape the program calls it.
[[nodiscard]] sm_status_t media_snd_port_connect(SoundPort* snd, MediaPort* port);
[[nodiscard]] sm_status_t media_snd_port_disconnect(SoundPort* snd);
[[nodiscard]] sm_status_t media_snd_port_destroy(SoundPort* snd);
