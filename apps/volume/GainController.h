#pragma once
// The program's single point for output levels. Builds the volume set of
// the device type, keeps the volume last asked for on every output channel
// (channels from 1) and opens, fades, mutes and sets the hardware level of
// each. Calls for a channel the device does not have are ignored.
#include <array>
#include <atomic>
#include <memory>
#include <string>

// The gain of a muted channel, dB.
constexpr int volumeMuteLevel = -144;

class ChannelVolume;
class DeviceVolBase;

class GainController {
public:
	explicit GainController(std::string deviceType);
	~GainController();
	GainController(const GainController&) = delete;
	GainController& operator=(const GainController&) = delete;

	// Plays the channel at gain dB, faded in over fade_ms on a thread of its
	// own; returns at once.
	void Adjust(int gain, unsigned channel, unsigned fade_ms);
	// Plays the channel at gain dB at once, on the caller's thread.
	void AdjustSync(int gain, unsigned channel);
	void Mute(unsigned channel);
	// The hardware level from the configured output power text.
	void SetOutputPower(std::string text, unsigned channel);
	// The load type from the configured impedance text ("LOW"/"low": speakers).
	void SetImpedance(std::string text, unsigned channel);

	bool IsChannelOpen(unsigned channel);
	// The gain last asked for on the channel; the mute level when muted or
	// for a channel the device does not have.
	int CurrentGain(unsigned channel) const;
	// dB on DSP channels, the raw element value on ALSA channels.
	int GetOutVolumeGain(unsigned channel);
	int GetEffectiveGain(unsigned channel);

	unsigned GetNumChannels() const { return numChannels_; }
	// The device's volume set; null for an unknown device type.
	DeviceVolBase* GetVolumeSet() const { return dV.get(); }

private:
	// The channel's volume, or null for a channel the device does not have.
	ChannelVolume* channelVolume(unsigned channel);

	std::string deviceType_;
	std::unique_ptr<DeviceVolBase> dV;
	unsigned numChannels_ = 0;
	// Written from the main loop and the SIP and media threads.
	std::array<std::atomic<int>, 24> currentGain_{};
};
