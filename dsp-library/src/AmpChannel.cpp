#include "zeltadsp/AmpChannel.h"

#include <cstdio>


namespace {

constexpr uint16_t kMaxDelaySamples = 1440;
constexpr uint8_t kStagesAtEQ = 16;
constexpr uint8_t kExtraStages = 2;
// The loudspeaker equaliser: the stages a preset sets.
constexpr size_t kPresetStages = 7;

constexpr float kLimiterThresholdDB = -6.0f;
constexpr uint16_t kRMSAttackMS = 500;
constexpr uint16_t kRMSHoldMS = 1;
constexpr uint16_t kRMSDecayMS = 2000;
constexpr uint16_t kPeakAttackMS = 1;
constexpr uint16_t kPeakHoldMS = 1;
constexpr uint16_t kPeakDecayMS = 100;

constexpr float kNoiseGateThresholdDB = -70.0f;

// Network switch positions.
constexpr uint8_t kNetAmplifier = 1;
constexpr uint8_t kNetMasking = 2;
constexpr uint8_t kNetMasking90 = 3;

constexpr const char* kModeAmp = "AMP";
constexpr const char* kModeMasking = "MASKING";
constexpr const char* kModeList = "AMP,MASKING";

// Crossovers of a channel that plays masking noise with no spectrum chosen.
constexpr float kNoMaskingHP = 100.0f;
constexpr float kNoMaskingLP = 7700.0f;
constexpr const char* kNoMaskingType = "Linkwitz_Riley_12DB";

}  // namespace

AmpChannel::AmpChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting,
		       uint16_t levelIn, uint16_t level, uint16_t graphicEQ, uint16_t parametricEQ,
		       uint16_t limiter, uint16_t limiterSecond, uint16_t clipLimit, uint16_t signalDetect,
		       uint16_t mute, uint16_t compressor, uint16_t compressorTiming, uint16_t noiseGate,
		       uint16_t noiseGateTiming, uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4,
		       uint16_t hp5, uint16_t hp6, uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
		       uint16_t lp5, uint16_t lp6, uint16_t phaseInvert, uint16_t delay, uint16_t rmsLimiter,
		       uint16_t rmsLimiterTiming, uint16_t peakLimiter, uint16_t peakLimiterTiming,
		       uint16_t enpnSwitch, uint16_t networkSwitch, uint16_t extraEQStages,
		       AmpPresetList* presets, MaskingPresetList* maskingPresets, InputValidator* validator)
	: InputChannel(volume, signalPresent, clip, limiting, levelIn, level, graphicEQ, parametricEQ,
		       limiter, limiterSecond, clipLimit, signalDetect, mute, compressor, compressorTiming,
		       noiseGate, noiseGateTiming, hp1, hp2, hp3, hp4, hp5, hp6, lp1, lp2, lp3, lp4, lp5,
		       lp6),
	  _PhaseInvert(std::make_unique<PhaseInvert>(phaseInvert, false)),
	  _Delay(std::make_unique<Delay>(delay, kMaxDelaySamples, false)),
	  _ENPN(std::make_unique<Switch>(enpnSwitch, 1, false)),
	  _PresetList(presets),
	  _RMSLimiter(std::make_unique<LimiterRMS>(rmsLimiter, rmsLimiterTiming, kLimiterThresholdDB,
						   kRMSAttackMS, kRMSHoldMS, kRMSDecayMS, false)),
	  _PeakLimiter(std::make_unique<LimiterRMS>(peakLimiter, peakLimiterTiming, kLimiterThresholdDB,
						    kPeakAttackMS, kPeakHoldMS, kPeakDecayMS, false)),
	  _NetworkSwitch(std::make_unique<Switch>(networkSwitch, 3, false)),
	  _Validator(validator),
	  _EQStages(std::make_unique<EQVector>(parametricEQ, kStagesAtEQ, false)),
	  _MaskingPresetList(maskingPresets),
	  _ChannelMode(eAmpChannelMode_Normal),
	  _MaskingPreset(eMaskingPreset_None),
	  _ChannelPhase(eAmpChannelPhase_0)
{
	_ENPN->mSetActive(0);
	_EQStages->mAddStages(extraEQStages, kExtraStages);
	// One set of 18 stages: the base's seven-stage equaliser gives way to
	// a view over the whole list.
	_EqParametric = std::make_unique<EQParametric7>(*_EQStages);
	_Mode = kModeAmp;
	_ModeList = kModeList;

	auto clear = [this] { mClearPresetName(); };
	_HP->mSetCallback(clear);
	_LP->mSetCallback(clear);
	const auto stages = _EqParametric->mGetVector();
	for (size_t i = 0; i < kPresetStages && i < stages.size(); i++)
		stages[i]->mSetCallback(clear);
	_PeakLimiter->mSetCallback(clear);
	_RMSLimiter->mSetCallback(clear);
}

AmpChannel::~AmpChannel() = default;

uint8_t AmpChannel::mChannelReset()
{
	mResetLevelsAndDynamics();
	// An amplifier channel keeps its noise gate working.
	_NoiseGate->mReset();
	_NoiseGate->mSetThreshold(kNoiseGateThresholdDB);
	_NoiseGate->mSetEnable(true);
	mResetMuteAndCrossovers();
	_PhaseInvert->mSetInvert(false);
	_Delay->mSetDelayMS(0.0f);
	_RMSLimiter->mReset();
	_PeakLimiter->mReset();
	_PresetName.clear();
	_Mode = kModeAmp;
	_MaskingPreset = eMaskingPreset_None;
	_ChannelMode = eAmpChannelMode_Normal;
	_ChannelPhase = eAmpChannelPhase_0;
	return eDSPReturnSuccess;
}

uint8_t AmpChannel::mSetChannelMode(eAmpChannelMode mode)
{
	if (mode < eAmpChannelMode_Normal || mode > eAmpChannelMode_MaskingPhase90)
		return eDSPReturnFailure;
	// Every change of mode starts from the channel's defaults, which also
	// drops the masking preset and the phase: callers set those after.
	mChannelReset();
	if (mode == eAmpChannelMode_Masking) {
		_Mode = kModeMasking;
		_NetworkSwitch->mSetActive(kNetMasking);
		std::puts("Masking");
		std::fflush(stdout);
	} else {
		_Mode = kModeAmp;
		_NetworkSwitch->mSetActive(kNetAmplifier);
	}
	_ChannelMode = mode;
	return eDSPReturnSuccess;
}

uint8_t AmpChannel::mSetChannelPhase(eAmpChannelPhase phase)
{
	if (phase < eAmpChannelPhase_0 || phase > eAmpChannelPhase_90)
		return eDSPReturnFailure;
	_ChannelPhase = phase;
	if (_ChannelMode == eAmpChannelMode_Masking)
		_NetworkSwitch->mSetActive(phase == eAmpChannelPhase_90 ? kNetMasking90 : kNetMasking);
	return eDSPReturnSuccess;
}

uint8_t AmpChannel::mEnPN(bool on)
{
	_ENPN->mSetActive(on ? 1 : 0);
	return eDSPReturnSuccess;
}

bool AmpChannel::mGetENPN()
{
	return _ENPN->mGetActive() != 0;
}

bool AmpChannel::mGetSWPosNet()
{
	return _NetworkSwitch->mReadActive() != 0;
}

uint8_t AmpChannel::mClearPresetName()
{
	_PresetName.clear();
	return eDSPReturnSuccess;
}

uint8_t AmpChannel::mSetChannelMakskingPreset(eMaskingPreset preset)
{
	if (_ChannelMode != eAmpChannelMode_Masking)
		return eDSPReturnFailure;
	if (preset == eMaskingPreset_None) {
		_HP->mSetFrequency(kNoMaskingHP);
		_HP->mSetFilterType(std::string(kNoMaskingType));
		_HP->mSetEnable(true);
		_LP->mSetFrequency(kNoMaskingLP);
		_LP->mSetFilterType(std::string(kNoMaskingType));
		_LP->mSetEnable(true);
		_EqParametric->mResetEQ();
		_MaskingPreset = preset;
		return eDSPReturnSuccess;
	}
	// The spectra of the other presets come with the masking preset
	// tables (MaskingPresetList); until then they are refused and nothing
	// changes.
	return eDSPReturnFailure;
}

int AmpChannel::mSetPreset(std::string name)
{
	// Waits for the loudspeaker preset folder (AmpPresetList): without it
	// no preset can be found, which is a failure that changes nothing.
	(void)name;
	return eDSPReturnFailure;
}

std::string AmpChannel::mSavePreset(std::string fileName, std::string presetName, bool overwrite,
				    bool editable, std::string description, uint32_t version)
{
	// Waits for the loudspeaker preset folder; nothing is written and the
	// empty result is neither "ValidationSuccess" nor "ReservedName".
	(void)fileName;
	(void)presetName;
	(void)overwrite;
	(void)editable;
	(void)description;
	(void)version;
	return std::string();
}

std::vector<std::pair<float, float>> AmpChannel::mGetMaskPlot(uint32_t points)
{
	// Waits for the masking preset tables; no response yet.
	(void)points;
	return {};
}
