#pragma once
// Amplifier channel of the two- and four-channel amplifiers: the input
// strip plus polarity, delay, RMS and peak limiters, a loudspeaker-preset
// name, the channel mode (amplifier or sound masking) with the masking
// phase, and the network and ENPN switches.
//
// The parametric equaliser covers 18 stages: the first seven are the
// loudspeaker equaliser, all 18 shape the masking spectra. Any change the
// crossovers, those seven stages or the limiters announce empties the
// preset name, so a name stays only while the preset's settings do.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zeltadsp/Delay.h"
#include "zeltadsp/EQVector.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/LimiterRMS.h"
#include "zeltadsp/PhaseInvert.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/eAmpChannelMode.h"
#include "zeltadsp/eAmpChannelPhase.h"
#include "zeltadsp/eMaskingPreset.h"
#include "zeltadsp/ePresetOverwiteMode.h"

// Kept by the model that builds the strip; the strip never owns them.
class AmpPresetList;
class MaskingPresetList;
class InputValidator;

class AmpChannel : public InputChannel {
public:
	AmpChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting,
		   uint16_t levelIn, uint16_t level, uint16_t graphicEQ, uint16_t parametricEQ,
		   uint16_t limiter, uint16_t limiterSecond, uint16_t clipLimit, uint16_t signalDetect,
		   uint16_t mute, uint16_t compressor, uint16_t compressorTiming, uint16_t noiseGate,
		   uint16_t noiseGateTiming, uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4,
		   uint16_t hp5, uint16_t hp6, uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
		   uint16_t lp5, uint16_t lp6, uint16_t phaseInvert, uint16_t delay, uint16_t rmsLimiter,
		   uint16_t rmsLimiterTiming, uint16_t peakLimiter, uint16_t peakLimiterTiming,
		   uint16_t enpnSwitch, uint16_t networkSwitch, uint16_t extraEQStages,
		   AmpPresetList* presets, MaskingPresetList* maskingPresets, InputValidator* validator);
	~AmpChannel() override;

	// Amplifier defaults: mode Normal, phase 0, no masking preset, no
	// preset name, noise gate at -70 dB enabled. The ENPN and network
	// switches keep their positions. Always 0.
	uint8_t mChannelReset() override;

	// Resets the channel, then selects the mode's network switch position.
	// 2 (nothing done) above eAmpChannelMode_MaskingPhase90, else 0.
	uint8_t mSetChannelMode(eAmpChannelMode mode);
	eAmpChannelMode mGetChannelMode() { return _ChannelMode; }
	// In masking mode also selects the phase's switch position. 2 above
	// eAmpChannelPhase_90, else 0.
	uint8_t mSetChannelPhase(eAmpChannelPhase phase);
	eAmpChannelPhase mGetChannelPhase() { return _ChannelPhase; }
	eMaskingPreset mGetChannelMakskingPreset() { return _MaskingPreset; }
	// ENPN switch to position 1 (on) or 0; always 0.
	uint8_t mEnPN(bool on);
	// The position last selected, not read from the DSP.
	bool mGetENPN();
	// The network switch as the DSP holds it: true when not at position 0.
	bool mGetSWPosNet();

	std::string mGetModeString() { return _Mode; }
	std::string mGetPresetName() { return _PresetName; }
	// Empties the preset name; 0.
	uint8_t mClearPresetName();

	// Masking spectrum into the crossovers and all 18 stages: only masking
	// mode takes one, and only eMaskingPreset_None or a spectrum of the
	// model's list (2 otherwise, nothing written). The value applied is
	// recorded on the strip (not in any file).
	uint8_t mSetChannelMakskingPreset(eMaskingPreset preset);
	// Applies the loudspeaker preset of that name from the model's list
	// (the empty name: the channel's defaults) and takes its name. 2 and
	// nothing changed without a list or such a preset.
	int mSetPreset(std::string name);
	// Saves the channel's crossovers, first seven stages, limiters and
	// compressor as fileName + ".json" in the list's folder, takes the
	// preset name, rescans the folder and tells the validator (mode 2).
	// Answers "ValidationSuccess"; "InvalidName" for a file name that is
	// not a plain name (empty, over 64 bytes, "/", "\", control
	// characters, leading "."); "ReservedName" for an existing file
	// without overwrite or a built-in preset name; "InvalidFile" without a
	// list or when the file could not be written (the name then stays).
	std::string mSavePreset(std::string fileName, std::string presetName, bool overwrite,
				bool editable, std::string description, uint32_t version);
	// Crossovers, graphic and all parametric stages summed per point; each
	// point is logged at level 1.
	std::vector<std::pair<float, float>> mGetMaskPlot(uint32_t points);

	PhaseInvert* mPhaseInvert() { return _PhaseInvert.get(); }
	Delay* mDelay() { return _Delay.get(); }
	LimiterRMS* mRMSLimiter() { return _RMSLimiter.get(); }
	LimiterRMS* mPeakLimiter() { return _PeakLimiter.get(); }
	AmpPresetList* mPresetList() { return _PresetList; }

protected:
	// Tells the validator about a save through the overload of the
	// strip's own type.
	virtual void mTellValidator(ePresetOverwiteMode mode);

	std::unique_ptr<PhaseInvert> _PhaseInvert;
	std::unique_ptr<Delay> _Delay;
	std::unique_ptr<Switch> _ENPN;
	AmpPresetList* _PresetList;
	std::string _PresetName;
	std::unique_ptr<LimiterRMS> _RMSLimiter;
	std::unique_ptr<LimiterRMS> _PeakLimiter;
	std::unique_ptr<Switch> _NetworkSwitch;
	InputValidator* _Validator;
	// The 18 stages; the parametric equaliser shares them.
	std::unique_ptr<EQVector> _EQStages;
	MaskingPresetList* _MaskingPresetList;
	eAmpChannelMode _ChannelMode;
	eMaskingPreset _MaskingPreset;
	eAmpChannelPhase _ChannelPhase;
};
