#pragma once
// The wall volume slider of the units that have one: its FIFO, the stored
// position (0..8) and the enable file that switches it on for an hour.
// Run loop only, except Enabled(), which any thread may read.
#include <atomic>
#include <cstdint>
#include <optional>

#include "platform/Clock.h"

class VolumeSlider {
public:
	void SetClock(platform::Clock* clock) { clock_ = clock; }

	// Makes the slider's FIFO afresh; its descriptor, -1 when it cannot be
	// made (an unopenable FIFO also gives -1).
	int OpenFifo();
	// The stored position, clamped to 0..8; a missing or unreadable file
	// is written with 8 (full volume) and gives 8.
	bool WritePosition(uint8_t position);
	uint8_t ReadPosition();

	// Whether the enable file is there; the first time it is seen, it is
	// to go an hour later (a later look keeps that hour).
	bool CheckEnableFile();
	// Once that hour is over, the file goes and the slider is off.
	void ServeDeadline();

	bool Enabled() const { return enabled_; }
	void SetEnabled(bool on) { enabled_ = on; }

private:
	platform::Clock& clock() const { return clock_ ? *clock_ : platform::clock(); }

	platform::Clock* clock_ = nullptr;
	std::atomic<bool> enabled_{false};
	std::optional<platform::Clock::TimePoint> deadline_;
};
