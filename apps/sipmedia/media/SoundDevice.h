#pragma once
// Sound devices by index. The program knows audio devices by the index of
// the media library's device list; ours is a small table of ALSA PCM names
// that the board's asound.conf (or a test's, through ALSA_CONFIG_PATH)
// defines.
#include "media/MediaPort.h"

#include <cstdint>
#include <memory>
#include <poll.h>

// The index the program passes for "the default device".
constexpr int kDefaultSoundDevice = -1;
// No device: a speaker-only call opens no capture.
constexpr int kNoSoundDevice = -3;

// ALSA PCM name of a device index, or null for an index we do not have.
const char* media_sound_device_name(int index);
// Whether this board has the device: its PCM is defined in the ALSA
// configuration (always, with an opener of its own devices in place). A
// name the program knows is not yet a device the board has.
bool media_sound_device_present(int index);

enum class SoundIo {
	Ok,
	Underrun,  // the device ran dry; recovered, the frame was written
	Full,      // no room (device clock faster than ours): frame dropped
	NoData,    // capture had less than a frame; the rest is silence
	Failed,    // the device cannot go on
};

class SoundDevice {
public:
	virtual ~SoundDevice() = default;
	// One frame of `frames` sample frames, interleaved, never blocking.
	virtual SoundIo write(const int16_t* pcm, unsigned frames) = 0;
	virtual SoundIo read(int16_t* pcm, unsigned frames) = 0;
	// Playback pauses for a while: what is queued may be dropped, and the
	// next write starts the device afresh rather than as an underrun.
	virtual void stop() {}
	// A device with a clock of its own (a sound card) says through these
	// descriptors when it has room, and playback follows it. None: the
	// device never blocks and the monotonic clock paces it.
	virtual int pollDescriptors(pollfd* fds, int max)
	{
		(void)fds;
		(void)max;
		return 0;
	}
	// What the polled descriptors (revents filled in) mean for playback:
	// POLLOUT when there is room. Clears what must be cleared so that they
	// do not fire again for the same thing.
	virtual unsigned short pollEvents(pollfd* fds, int n)
	{
		(void)fds;
		(void)n;
		return 0;
	}
	// Sample frames that can be written now without blocking.
	virtual long writable() { return 0; }
};

using SoundDeviceOpener = std::unique_ptr<SoundDevice> (*)(const char* pcmName, bool capture,
							    const MediaFormat& fmt, sm_status_t& status);

// ALSA, non-blocking, S16 interleaved in `fmt`'s rate and channels.
std::unique_ptr<SoundDevice> media_open_alsa(const char* pcmName, bool capture, const MediaFormat& fmt,
					     sm_status_t& status);

// Whose devices an opener opens: its own (every device the program knows
// is there), or the board's ALSA PCMs, which it wraps (the board has the
// devices its ALSA configuration defines).
enum class OpenerDevices { Own, Board };
// Replaces how devices are opened (tests, the program's test build); null
// puts ALSA back.
void media_set_sound_device_opener(SoundDeviceOpener opener, OpenerDevices devices = OpenerDevices::Own);
// Opens a device through the opener.
std::unique_ptr<SoundDevice> media_open_sound_device(const char* pcmName, bool capture, const MediaFormat& fmt,
						     sm_status_t& status);
