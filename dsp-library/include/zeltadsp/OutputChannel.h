#pragma once
// Output channel of the mixer and power amplifiers: volume, limiter,
// detectors and meters.
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/ChannelLabel.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/RecordArchives.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Volume.h"

class OutputChannel : public ChannelLabel {
public:
	OutputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting,
		      uint16_t level, uint16_t limiter, uint16_t limiterSecond,
		      uint16_t signalDetect, uint16_t clipLimit);
	~OutputChannel();
	OutputChannel(const OutputChannel&) = delete;
	OutputChannel& operator=(const OutputChannel&) = delete;

	// Volume 0 dB, signal detector and limiter to their defaults; the
	// clip-limit detector, the flags and the meter are left alone. 0.
	uint8_t mChannelReset();

	// Settings-file record ("JSON Error Output" at level 4); the clip-limit
	// detector is not kept.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);

	Volume* mVolume() { return _Volume.get(); }
	ReadbackBool* mSignalPresent() { return _SP.get(); }
	ReadbackBool* mClip() { return _Clip.get(); }
	ReadbackLevel* mLevel() { return _Level.get(); }
	Limiter* mLimiter() { return _Limiter.get(); }
	SignalDetect* mSignalDetect() { return _SignalDetect.get(); }

private:
	std::unique_ptr<ReadbackBool> _SP;
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<ReadbackBool> _Clip;
	std::unique_ptr<ReadbackLevel> _Level;
	std::unique_ptr<Limiter> _Limiter;
	std::unique_ptr<SignalDetect> _ClipLimiter;
	std::unique_ptr<SignalDetect> _SignalDetect;
};
