#pragma once
// One audio input channel of a DSP program: volume, mute, limiter,
// dynamics, equalisers, crossovers, meters and detectors. The model passes
// the DSP address of every block; the strip creates and owns the blocks
// (each programs its starting state as it is built) and hands them out
// through the accessors.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zeltadsp/ChannelLabel.h"
#include "zeltadsp/CompressorRMS.h"
#include "zeltadsp/Crossover.h"
#include "zeltadsp/EQGraphic16.h"
#include "zeltadsp/EQParametric7.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/NoiseGate.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/RecordArchives.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Volume.h"

class InputChannel : public ChannelLabel {
public:
	InputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting,
		     uint16_t levelIn, uint16_t level, uint16_t graphicEQ, uint16_t parametricEQ,
		     uint16_t limiter, uint16_t limiterSecond, uint16_t clipLimit,
		     uint16_t signalDetect, uint16_t mute, uint16_t compressor,
		     uint16_t compressorTiming, uint16_t noiseGate, uint16_t noiseGateTiming,
		     uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5,
		     uint16_t hp6, uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
		     uint16_t lp5, uint16_t lp6);
	virtual ~InputChannel();
	InputChannel(const InputChannel&) = delete;
	InputChannel& operator=(const InputChannel&) = delete;

	// Back to defaults; readbacks, clip-limit detector, name, colour and
	// mode are kept. Always 0.
	virtual uint8_t mChannelReset();

	// Settings-file record of the strip ("JSON Error Input" at level 1).
	virtual void save(cereal::JSONOutputArchive& ar);
	virtual void load(cereal::JSONInputArchive& ar);

	// Combined response of the crossovers and both equalisers: (Hz, dB).
	std::vector<std::pair<float, float>> mGetPlot(uint32_t points);

	ReadbackBool* mSignalPresent() { return _SignalPresent.get(); }
	Volume* mVolume() { return _Volume.get(); }
	ReadbackBool* mClip() { return _Clip.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevel() { return _Level.get(); }
	EQGraphic16* mEQGraphic() { return _EQGraphic.get(); }
	EQParametric7* mEqParametric() { return _EqParametric.get(); }
	Limiter* mLimiter() { return _Limiter.get(); }
	SignalDetect* mSignalDetect() { return _SignalDetect.get(); }
	Mute* mMute() { return _Mute.get(); }
	CompressorRMS* mCompressor() { return _Compressor.get(); }
	NoiseGate* mNoiseGate() { return _NoiseGate.get(); }
	CrossoverHP* mHP() { return _HP.get(); }
	CrossoverLP* mLP() { return _LP.get(); }

	// Comma-separated modes the strip accepts ("" for a plain input).
	std::string mGetModeList() { return _ModeList; }

protected:
	// The strip members up to "LP"; false when one failed. The analog
	// strip also reads "Level".
	bool mSaveStrip(cereal::JSONOutputArchive& ar);
	bool mLoadStrip(cereal::JSONInputArchive& ar, bool readLevel);

	// Reset steps shared by the derived strips: volume, signal detector,
	// equalisers, limiter and compressor.
	void mResetLevelsAndDynamics();
	// Unmute and crossovers back to their starting state.
	void mResetMuteAndCrossovers();

	std::string _Mode;
	std::string _ModeList;
	std::unique_ptr<ReadbackBool> _SignalPresent;
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<ReadbackBool> _Clip;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _Level;
	std::unique_ptr<EQGraphic16> _EQGraphic;
	std::unique_ptr<EQParametric7> _EqParametric;
	std::unique_ptr<SignalDetect> _ClipLimiter;
	std::unique_ptr<Limiter> _Limiter;
	std::unique_ptr<SignalDetect> _SignalDetect;
	std::unique_ptr<Mute> _Mute;
	std::unique_ptr<CompressorRMS> _Compressor;
	std::unique_ptr<NoiseGate> _NoiseGate;
	std::unique_ptr<CrossoverHP> _HP;
	std::unique_ptr<CrossoverLP> _LP;
};
