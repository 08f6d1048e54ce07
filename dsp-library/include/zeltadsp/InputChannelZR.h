#pragma once
// Input of the network amplifiers (1701 chip type): volume, limiter,
// detectors, meters, mute and an analog input gain.
#include <cstdint>
#include <memory>

#include "zeltadsp/ChannelLabel.h"
#include "zeltadsp/RecordArchives.h"
#include "zeltadsp/NetworkAmpInput.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SignalDetect.h"

class InputChannelZR : public ChannelLabel, public NetworkAmpInput {
public:
	// Settings-file record ("JSON Error Input", level 1); raises no error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	InputChannelZR(uint16_t volume, uint16_t signalPresent, uint16_t signalDetect, uint16_t clip,
		       uint16_t clipLimit, uint16_t limiting, uint16_t limiter,
		       uint16_t limiterSecond, uint16_t levelIn, uint16_t levelOut, uint16_t mute,
		       uint8_t gainDevice);
	virtual ~InputChannelZR();
	InputChannelZR(const InputChannelZR&) = delete;
	InputChannelZR& operator=(const InputChannelZR&) = delete;

	ReadbackBool* mClip() { return _Clip.get(); }

private:
	std::unique_ptr<ReadbackBool> _Clip;
	std::unique_ptr<SignalDetect> _ClipLimiter;
};
