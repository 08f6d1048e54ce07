/*
 * Runs an amplifier channel on top of InputChannel, either for a loudspeaker or for masking noise.
 * Selecting a mode resets the channel and then moves the network switch; phase and masking
 * spectrum are set after it. A loudspeaker preset is copied from the preset list into the
 * crossovers, equaliser, limiters and compressor, and saving reads the same blocks back into a
 * file. The preset name describes those blocks, so callbacks empty it when a watched block
 * changes, and loading writes it after the blocks.
 */
#include "zeltadsp/AmpChannel.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/InputValidator.h"
#include "zeltadsp/MaskingPreset.h"


namespace {

constexpr uint16_t kMaxDelaySamples = 1440;
// Sixteen stages plus the two extra ones make up _EQStages; a preset sets at most seven, while a
// masking spectrum can reach further.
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

// Crossovers of a channel without a loudspeaker preset.
constexpr float kDefaultHP = 20.0f;
constexpr float kDefaultLP = 20000.0f;
constexpr const char* kDefaultCrossoverType = "Linkwitz_Riley_12DB";

constexpr const char* kValidationSuccess = "ValidationSuccess";
constexpr const char* kReservedName = "ReservedName";
constexpr const char* kInvalidName = "InvalidName";
constexpr const char* kInvalidFile = "InvalidFile";
// The model clears the name on its other channels that carry it.
constexpr ePresetOverwiteMode kSavedMode = 2;
constexpr size_t kMaxFileNameBytes = 64;

// Accepts 1 to 64 bytes, so a 65-byte name fails. The leading-dot test turns away "..", and
// refusing both slashes keeps the name a single path component. Bytes are unsigned here, otherwise
// those from 0x80 up could be negative and fail the 0x20 test.
bool isPlainFileName(const std::string& name)
{
	if (name.empty() || name.size() > kMaxFileNameBytes || name.front() == '.')
		return false;
	for (unsigned char ch : name)
		if (ch == '/' || ch == '\\' || ch < 0x20 || ch == 0x7f)
			return false;
	return true;
}

void applyCrossover(Crossover& block, const CrossoverPreset& c)
{
	block.mSetFrequency(static_cast<float>(c.uFrequency));
	block.mSetFilterType(c.sCrossoverType);
	block.mSetEnable(c.bEn);
}

void applyStage(EQParametric& band, const ParaEQPreset& s)
{
	band.mSetFrequency(static_cast<float>(s.uFrequency));
	band.mSetQ(s.fQ);
	band.mSetBoost(s.fBoost);
	band.mEnable(s.bEn);
}

// The order here is attack, decay, hold, while mConfigure and the LimiterRMS constructor take hold
// before decay. All values are floats, so the compiler does not catch a swap.
void applyTimes(Compressor& block, float thresholdDB, float attackMS, float decayMS, float holdMS)
{
	block.mSetThreshold(thresholdDB);
	block.mSetAttackMS(attackMS);
	block.mSetDecayMS(decayMS);
	block.mSetHoldMS(holdMS);
}

void applyLimiter(Compressor& block, const LimiterPreset& l)
{
	applyTimes(block, l.iThreshold, l.uAttack, l.uDecay, l.uHold);
	block.mSetEnable(l.bEnable);
}

// Readings become whole numbers toward zero, negative ones 0 for the
// unsigned fields, and keep their low 16 bits.
uint16_t low16(float v)
{
	// Written as a negated comparison so that NaN gives 0 along with zero and negative readings.
	if (!(v > 0.0f))
		return 0;
	if (v >= 4294967296.0f)
		return 0xffff;
	// 7700.9 becomes 7700; 65541 keeps its low 16 bits and becomes 5.
	return static_cast<uint16_t>(static_cast<uint32_t>(v));
}

int16_t signed16(float v)
{
	// Both comparisons are false for NaN, which then gives INT16_MIN because it is not above 0.
	// The bounds keep the int32_t cast defined; inside them -6.5 becomes -6 and 40000 wraps to
	// -25536.
	if (!(v > -2147483648.0f) || !(v < 2147483648.0f))
		return v > 0 ? INT16_MAX : INT16_MIN;
	return static_cast<int16_t>(static_cast<int32_t>(v));
}

void readCrossover(Crossover& block, CrossoverPreset& c)
{
	c.mConfigure(block.mGetFilterTypeString(), low16(block.mGetFrequency()), block.mGetEnable());
}

void readLimiter(Compressor& block, LimiterPreset& l)
{
	l.mConfigure(signed16(block.mGetThreshold()), low16(block.mGetAttackMS()), low16(block.mGetHoldMS()),
		     low16(block.mGetDecayMS()), block.mGetEnabled());
}

}  // namespace

// The two preset lists and the validator may be null: mSetPreset, mSavePreset and
// mSetChannelMakskingPreset test them before use.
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
	// The order matters: the extra stages join the list, the view is built on it, and the
	// callbacks below attach to the stages of that view.
	_EQStages->mAddStages(extraEQStages, kExtraStages);
	// One set of 18 stages: the base's seven-stage equaliser gives way to
	// a view over the whole list.
	_EqParametric = std::make_unique<EQParametric7>(*_EQStages);
	_Mode = kModeAmp;
	_ModeList = kModeList;

	// The lambda holds this, so the channel must stay at its address while its blocks can call it.
	// The compressor gets no callback, so changing it keeps the preset name.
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

// Puts its own gate step between the two base helpers: threshold -70 dB and enabled, where
// InputChannel leaves the gate off. The network switch is not moved here; mSetChannelMode does
// that after calling this.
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
	// Stored after the reset, which has just put eAmpChannelMode_Normal here.
	_ChannelMode = mode;
	return eDSPReturnSuccess;
}

// The phase is stored in any mode but moves the switch only in masking mode: eAmpChannelPhase_0
// selects position 2 and eAmpChannelPhase_90 position 3. The next mode change resets it, so a
// phase set beforehand is lost.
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

// True for any position but 0, so amplifier position 1 and masking positions 2 and 3 all count.
bool AmpChannel::mGetSWPosNet()
{
	return _NetworkSwitch->mReadActive() != 0;
}

uint8_t AmpChannel::mClearPresetName()
{
	_PresetName.clear();
	return eDSPReturnSuccess;
}

// Fails unless mSetChannelMode has selected masking first, and fails on a spectrum the list does
// not give before a block is changed. With eMaskingPreset_None the crossovers limit the noise to
// 100 to 7700 Hz and the equaliser is reset.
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
	MaskingPreset spectrum;
	if (!_MaskingPresetList || _MaskingPresetList->mGetPreset(preset, spectrum) != 0)
		return eDSPReturnFailure;
	applyCrossover(*_HP, spectrum.mGetHP());
	applyCrossover(*_LP, spectrum.mGetLP());
	_EqParametric->mResetEQ();
	// One band per stage; a stage without a band is dropped.
	const auto& stages = spectrum.mGetPEQ()._vEQ;
	for (size_t i = 0; i < stages.size(); i++)
		if (EQParametric* band = _EQStages->mStageAt(i))
			applyStage(*band, stages[i]);
	_MaskingPreset = preset;
	return eDSPReturnSuccess;
}

// An empty name returns the blocks to their defaults. Otherwise the preset is looked up before a
// block is touched, so an unknown name leaves the channel and its current preset name as they
// were. Stages beyond the seventh are ignored.
int AmpChannel::mSetPreset(std::string name)
{
	if (!_PresetList)
		return eDSPReturnFailure;
	if (name.empty()) {
		_HP->mSetFrequency(kDefaultHP);
		_HP->mSetFilterType(std::string(kDefaultCrossoverType));
		_HP->mSetEnable(false);
		_LP->mSetFrequency(kDefaultLP);
		_LP->mSetFilterType(std::string(kDefaultCrossoverType));
		_LP->mSetEnable(false);
		_EqParametric->mResetEQ();
		_PeakLimiter->mReset();
		applyTimes(*_PeakLimiter, kLimiterThresholdDB, kPeakAttackMS, kPeakDecayMS, kPeakHoldMS);
		_RMSLimiter->mReset();
		applyTimes(*_RMSLimiter, kLimiterThresholdDB, kRMSAttackMS, kRMSDecayMS, kRMSHoldMS);
		_Compressor->mReset();
		_PresetName.clear();
		return eDSPReturnSuccess;
	}
	AmpPreset preset;
	if (_PresetList->mGetPreset(name, preset) != 0)
		return eDSPReturnFailure;
	applyCrossover(*_HP, preset.mGetHP());
	applyCrossover(*_LP, preset.mGetLP());
	// Resets the whole stage list, not just the seven a preset can set, so stages further on do
	// not keep old settings. The qualified name calls EQVector's own version even if _EQStages
	// holds an override.
	_EQStages->EQVector::mResetEQ();
	const auto& stages = preset.mGetPEQ()._vEQ;
	const auto bands = _EqParametric->mGetVector();
	for (size_t i = 0; i < stages.size() && i < kPresetStages && i < bands.size(); i++)
		applyStage(*bands[i], stages[i]);
	applyLimiter(*_PeakLimiter, preset.mGetPeakLimiter());
	applyLimiter(*_RMSLimiter, preset.mGetRMSLimiter());
	const CompressorPreset& c = preset.mGetCompressor();
	applyTimes(*_Compressor, c.iThreshold, c.uAttack, c.uDecay, c.uHold);
	_Compressor->mSetRatio(static_cast<float>(c.uRatio));
	_Compressor->mSetKnee(static_cast<uint8_t>(c.uKnee));
	_Compressor->mSetEnable(c.bEnable);
	// Setting the blocks cleared the name through their callbacks.
	_PresetName = name;
	return eDSPReturnSuccess;
}

// Checks the file name, the list, an existing file and the reserved names in that order, then
// copies the block readings into a preset and writes it. The returned text tells the caller the
// result; each refusal leaves the channel and its preset name unchanged. The overwrite flag lifts
// the existing-file check but not the reserved-name check.
std::string AmpChannel::mSavePreset(std::string fileName, std::string presetName, bool overwrite,
				    bool editable, std::string description, uint32_t version)
{
	// The file name comes from the web client: it must stay a plain name
	// inside the folder.
	if (!isPlainFileName(fileName))
		return kInvalidName;
	if (!_PresetList)
		return kInvalidFile;
	const std::string& folder = _PresetList->mGetPresetPath();
	struct stat st;
	// lstat does not follow links, so a dangling link with this name also counts as taken. Folder
	// and name are joined without a separator, so the folder path must end with one.
	if (!overwrite && lstat((folder + fileName + ".json").c_str(), &st) == 0)
		return kReservedName;
	const auto& reserved = _PresetList->mGetReservedPresetNamesList();
	if (std::find(reserved.begin(), reserved.end(), presetName) != reserved.end())
		return kReservedName;

	AmpPreset preset(presetName, "speaker", description, "", version, editable);
	readCrossover(*_HP, preset.mGetHP());
	readCrossover(*_LP, preset.mGetLP());
	auto& stages = preset.mGetPEQ()._vEQ;
	// Stops once the preset holds seven stages; the remaining stages of the 18 are not saved.
	for (EQParametric* band : _EqParametric->mGetVector()) {
		if (stages.size() == kPresetStages)
			break;
		ParaEQPreset stage;
		stage.mConfigure(low16(band->mGetFrequency()), band->mGetQ(), band->mGetBoost(), band->mEnabled());
		stages.push_back(stage);
	}
	readLimiter(*_PeakLimiter, preset.mGetPeakLimiter());
	readLimiter(*_RMSLimiter, preset.mGetRMSLimiter());
	CompressorPreset& c = preset.mGetCompressor();
	c.mConfigure(signed16(_Compressor->mGetThreshold()), low16(_Compressor->mGetAttackMS()),
		     low16(_Compressor->mGetHoldMS()), low16(_Compressor->mGetDecayMS()),
		     low16(_Compressor->mGetRatio()), _Compressor->mGetKnee(), _Compressor->mGetEnabled());
	if (preset.mSerialize(folder, fileName) != 0)
		return kInvalidFile;

	_PresetName = presetName;
	_PresetList->mLoadPresets();
	if (_Validator)
		mTellValidator(kSavedMode);
	return kValidationSuccess;
}

// Needs a validator: mSavePreset tests the pointer before calling this.
void AmpChannel::mTellValidator(ePresetOverwiteMode mode)
{
	_Validator->mChangePresetName(*this, mode);
}

// Gains in series multiply, so their dB levels are added: -3, -1, 4 and 0 give 0 dB. Zero points
// returns an empty plot before the blocks are asked.
std::vector<std::pair<float, float>> AmpChannel::mGetMaskPlot(uint32_t points)
{
	std::vector<std::pair<float, float>> out;
	if (points == 0)
		return out;
	const auto hp = _HP->mGetPlot(points);
	const auto lp = _LP->mGetPlot(points);
	const auto graphic = _EQGraphic->mGetPlot(points);
	// The full stage list is used since a masking spectrum can set stages past the seventh.
	const auto parametric = _EQStages->mGetPlot(points);
	out.reserve(points);
	for (uint32_t i = 0; i < points; i++) {
		const float level = hp[i].second + lp[i].second + graphic[i].second + parametric[i].second;
		out.emplace_back(hp[i].first, level);
		CLog::Write(1, "%f,%f\n", static_cast<double>(hp[i].first), static_cast<double>(level));
	}
	return out;
}
