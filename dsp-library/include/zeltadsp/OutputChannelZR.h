#pragma once
// Output channel of the network amplifiers (1701 chip type): volume,
// equaliser, limiter, compressor, crossovers, detectors and meters.
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/ChannelLabel.h"
#include "zeltadsp/CompressorRMS.h"
#include "zeltadsp/Crossover.h"
#include "zeltadsp/EQParametric7.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/RecordArchives.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Volume.h"

class OutputChannelZR : public ChannelLabel {
public:
	// Settings-file record ("JSON Error Input" once when a member failed);
	// neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);

	// The models' programs give the low-pass only four stages of its own:
	// its last two are hp5 and hp6, which both crossovers write. The models
	// pass 0 for lp5 and lp6, and nothing is built there. A strip given
	// both lp5 and lp6 runs the low-pass on six stages of its own.
	OutputChannelZR(uint16_t volume, uint16_t levelIn, uint16_t level, uint16_t parametricEQ,
			uint16_t limiting, uint16_t limiter, uint16_t limiterSecond, uint16_t mute,
			uint16_t compressor, uint16_t compressorTiming, uint16_t compressorLevel,
			uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5,
			uint16_t hp6, uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
			uint16_t lp5, uint16_t lp6, uint16_t clip, uint16_t signalPresent,
			uint16_t clipLimit, uint16_t signalDetect);
	virtual ~OutputChannelZR();
	OutputChannelZR(const OutputChannelZR&) = delete;
	OutputChannelZR& operator=(const OutputChannelZR&) = delete;

	Volume* mVolume() { return _Volume.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevel() { return _Level.get(); }
	EQParametric7* mEqParametric() { return _EqParametric.get(); }
	Limiter* mLimiter() { return _Limiter.get(); }
	Mute* mMute() { return _Mute.get(); }
	CompressorRMS* mCompressor() { return _Compressor.get(); }
	CrossoverHP* mHP() { return _HP.get(); }
	CrossoverLP* mLP() { return _LP.get(); }
	ReadbackBool* mClip() { return _Clip.get(); }
	ReadbackBool* mSignalPresent() { return _SignalPresent.get(); }
	SignalDetect* mSignalDetect() { return _SignalDetect.get(); }

private:
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _Level;
	std::unique_ptr<EQParametric7> _EqParametric;
	std::unique_ptr<Limiter> _Limiter;
	std::unique_ptr<Mute> _Mute;
	std::unique_ptr<CompressorRMS> _Compressor;
	std::unique_ptr<CrossoverHP> _HP;
	std::unique_ptr<CrossoverLP> _LP;
	std::unique_ptr<ReadbackBool> _Clip;
	std::unique_ptr<ReadbackBool> _SignalPresent;
	std::unique_ptr<SignalDetect> _ClipLimiter;
	std::unique_ptr<SignalDetect> _SignalDetect;
};
