#pragma once
// Volume of a one-output device under a volume control: the control's
// position (0 to 8, 3 dB a step below 8) scales every normal page and
// call, while emergency streams play at their configured volumes. Called
// from the run loop and the SIP and media threads.
#include <atomic>
#include <cstdint>
#include <mutex>

class GainController;
class KorvaneConfiguration;

class VCtrl {
public:
	// Neither is owned.
	VCtrl(GainController* gainController, KorvaneConfiguration* configuration);

	// One base volume per device: the port is not looked at.
	void SetBaseVolume(int volume, unsigned port);
	int GetBaseVolume(unsigned port) const;

	// Positions above 8 are ignored.
	void SetVolumeControllerPosition(uint8_t pos);
	uint8_t GetVolumeControllerPosition() const;
	// Whether the last accepted position differs from the one before it.
	bool HasChanged() const;
	int CalculateVolumeControllerOffset() const;
	int ApplyVolumeRules(int volume, int priority) const;

	// Plays output channel 1 for a stream of `priority` at `volume` dB.
	void UpdateVolume(int volume, int fadetime_ms, int priority);
	void Mute(unsigned channel);

	void EnableSlider(int fd);
	void DisableSlider();
	bool IsSliderEnabled() const { return sliderEnabled_; }
	// A volume from the slider input, or the base volume when there is none.
	int ReadVolumeFromSlider();
	// Stores the volume for the slider while it is enabled; false when
	// nothing was written.
	bool WriteVolumeToSliderFile(int volume);

private:
	GainController* gainController_;
	KorvaneConfiguration* configuration_;
	std::atomic<int> baseVolume_{0};
	mutable std::mutex positionLock_;  // the position and the one before it
	uint8_t vCtrlPos_ = 8;
	uint8_t previousVCtrlPos_ = 8;
	std::atomic<bool> sliderEnabled_{false};
	std::atomic<int> sliderFd_{-1};
};
