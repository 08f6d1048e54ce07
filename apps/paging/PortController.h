#pragma once
// The playback sound device of one output port of a multi-output
// personality: its sound port in the format of the stream's codec, the
// port's priority with the time of its last change, and its base volume.
// The priority is its owner's record: the owner changes it under its own
// lock and says the change (LogPriority) once that lock is let go.
#include "SipStatus.h"
#include "platform/Clock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

class MediaPort;
class SoundPort;
class VolumeController;

enum eCodecType {
	CODEC_G722 = 0,
	CODEC_OPUS = 1,
	CODEC_G711 = 2,
	CODEC_MAX = 3,
	CODEC_NONE = 3,
};
using CodecType = eCodecType;

// A monotonic time stamp in nanoseconds, shown as its two 32-bit words.
struct PortTimestamp {
	uint64_t u64 = 0;
	uint32_t lo() const { return static_cast<uint32_t>(u64); }
	uint32_t hi() const { return static_cast<uint32_t>(u64 >> 32); }
};

class PortController {
public:
	// vs: port 1 plays through the second element.
	PortController(unsigned port, int cdev, int pdev, bool vs, platform::Clock& clock = platform::clock());
	~PortController();
	PortController(const PortController&) = delete;
	PortController& operator=(const PortController&) = delete;

	int GetCaptureDevice() const { return capture_device; }
	int GetPlaybackDevice() const { return playback_device; }
	unsigned GetPriority() const { return priority; }
	// The priority becomes `p`, stamped now; nothing is logged.
	PortTimestamp SetPriority(unsigned p);
	PortTimestamp GetLastUpdateTime() const { return {changeTimestamp.load()}; }
	// "SetPriority: priority = <p>   time = <hi>.<lo>".
	static void LogPriority(unsigned p, PortTimestamp t);

	// Keeps an existing sound port as it is.
	[[nodiscard]] sm_status_t CreateSoundPort(CodecType ct);
	[[nodiscard]] sm_status_t SoundPortAttach(MediaPort* stream_port);
	// Disconnects and destroys the sound port; a failed disconnect keeps it.
	[[nodiscard]] sm_status_t SoundPortDisconnect();
	[[nodiscard]] sm_status_t SoundPortDestroy();

	void SetBaseVolume(int bV);
	int GetBaseVolume() const;

	CodecType GetCodecType() const { return codec_type; }
	SoundPort* GetSoundPort() const;
	const VolumeController& GetVolumeController() const { return *volumeController; }

private:
	[[nodiscard]] sm_status_t destroyLocked();
	PortTimestamp now() const;

	// The sound port and its codec, changed by the run loop and the SIP
	// and media threads.
	mutable std::mutex mutex_;
	SoundPort* snd_port = nullptr;
	std::atomic<CodecType> codec_type{CODEC_NONE};
	const int capture_device;
	const int playback_device;
	std::atomic<unsigned> priority;
	std::atomic<uint64_t> changeTimestamp{0};
	std::unique_ptr<VolumeController> volumeController;
	platform::Clock* clock_;
};
