#include "zeltadsp/krrkt07.h"

#include <string>
#include <utility>

#include "SpeakerLineBlocks.h"
#include "StripFromTable.h"
#include "zeltadsp/NetworkModelAddresses.h"
#include "zeltadsp/PowerSense.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp::addresses;
using zeltadsp::record::nested;

namespace {

constexpr bool k1701 = true;
constexpr uint8_t kSlewStep = 7;
constexpr uint16_t kSpeakerRMSTC = 10000;
constexpr int16_t kSpeakerThresholdDB = -53;

constexpr zeltadsp::speaker::ATRow kATNotZero = {-10, -24, 0};
constexpr zeltadsp::speaker::ATRow kATZero = {-7, -21, 1};

// The station's loudspeaker tuning.
constexpr const char* kCrossoverType = "Butterworth_18DB";
constexpr float kHighPassHz = 300.0f;
constexpr float kLowPassHz = 5500.0f;
struct StageTuning {
	float hz, q, boost;
	bool enabled;
};
constexpr StageTuning kStages[7] = {
	{70.0f, 5.0f, -1.0f, false},  {600.0f, 1.0f, -1.0f, true},  {1225.0f, 1.0f, -2.0f, true},
	{2500.0f, 1.0f, -3.0f, true}, {3000.0f, 8.0f, -6.0f, true}, {4000.0f, 8.0f, -9.0f, true},
	{16000.0f, 5.0f, 0.0f, false},
};

// One guarded member of the record, named in its own message.
template <class Archive, class Body>
void member(Archive& ar, const char* key, const char* what, Body&& body)
{
	if (!nested(ar, key, std::forward<Body>(body)))
		CLog::Write(4, "JSON Error krrkt07 %s: %s", what, key);
}

}  // namespace

krrkt07::krrkt07(std::string settingsPath) : SettingsModel("krrkt07")
{
	mSetSettingsPath(std::move(settingsPath));
	KRRKT07::default_download_IC_1();
	_SpkMute = std::make_unique<Mute>(kRKT07SpkMute, false, k1701);
	_SpkLimiter = std::make_unique<Limiter>(kRKT07SpkLimiter, kRKT07SpkLimiterSecond, kRKT07SpkLimiting, 0, 12,
						50, k1701);
	_SpkVol = std::make_unique<Volume>(kRKT07SpkVol, 0, k1701, true);
	_SpkNegVol = std::make_unique<VolumeSlew>(kRKT07SpkNegVol, kRKT07SpkNegVolSlew, 0, kSlewStep, k1701);
	_SpkSD = std::make_unique<SignalDetect>(kRKT07SpkSD, -50, 2.0f, k1701);
	_MuteRB = std::make_unique<ReadbackBool>(kRKT07MuteRB, false, k1701);
	_MuteGPIO = std::make_unique<GPIODriver>(kRKT07MuteGPIO);
	_LineMute = std::make_unique<Mute>(kRKT07LineMute, true, k1701);
	_LineVol = std::make_unique<Volume>(kRKT07LineVol, 0, k1701, true);
	_InputChannel = zeltadsp::makeStrip<InputChannelRKT07>(kRKT07Input, k1701);
	_SPThreshold = std::make_unique<Volume>(kRKT07SpeakerThreshold, kSpeakerThresholdDB, k1701, true);
	_Channel = zeltadsp::makeStrip<OutputChannelZR>(kRKT07Output);

	// One reading decides the log line and the limits: a line that cannot
	// be read is reported once.
	_AT = std::make_unique<GPIOIN>(zeltadsp::powersense::kATLine);
	_SpkLimitCap =
		zeltadsp::speaker::limitByAT(*_AT, *_SpkLimiter, kSpeakerRMSTC, *_SpkNegVol, kATZero, kATNotZero, _POEMode)
			.threshold;

	mApplySettingsFile();
	mApplyTuning();
}

krrkt07::~krrkt07() = default;

// The file keeps the limit of the start that wrote it; a unit now on a
// source that grants less must not run above this start's limit, whenever
// the file is read.
void krrkt07::mAfterLoad()
{
	if (_SpkLimiter->mGetThreshold() > _SpkLimitCap)
		_SpkLimiter->mSetThreshold(_SpkLimitCap);
}

// Results are not checked: a value a block refuses leaves that block as it
// was.
void krrkt07::mApplyTuning()
{
	for (Crossover* x : {static_cast<Crossover*>(_Channel->mHP()), static_cast<Crossover*>(_Channel->mLP())}) {
		x->mSetFilterType(std::string(kCrossoverType));
		x->mSetFrequency(x == _Channel->mHP() ? kHighPassHz : kLowPassHz);
		x->mSetEnable(true);
	}
	EQParametric7* eq = _Channel->mEqParametric();
	eq->mResetEQ();
	const auto stages = eq->mGetVector();
	for (size_t i = 0; i < stages.size() && i < 7; i++) {
		stages[i]->mSetFrequency(kStages[i].hz);
		stages[i]->mSetQ(kStages[i].q);
		stages[i]->mSetBoost(kStages[i].boost);
		stages[i]->mEnable(kStages[i].enabled);
	}
	CompressorRMS* c = _Channel->mCompressor();
	c->mSetThreshold(21.0f);
	c->mSetAttackMS(73.0f);
	c->mSetHoldMS(73.0f);
	c->mSetDecayMS(868.0f);
	c->mSetRatio(1.0f);
	c->mSetKnee(1);
	c->mSetEnable(false);
}

void krrkt07::mSaveRecord(zeltadsp::record::Out& ar)
{
	const char* what = "Save";
	member(ar, "Ch1", what, [&] { _Channel->save(ar); });
	member(ar, "SpkMute", what, [&] { _SpkMute->save(ar); });
	member(ar, "SpkLimiter", what, [&] { _SpkLimiter->save(ar); });
	member(ar, "SpkVol", what, [&] { _SpkVol->save(ar); });
	member(ar, "SpkSD", what, [&] { _SpkSD->save(ar); });
	member(ar, "LineMute", what, [&] { _LineMute->save(ar); });
	member(ar, "LineVol", what, [&] { _LineVol->save(ar); });
	member(ar, "InputChannel", what, [&] { _InputChannel->save(ar); });
	member(ar, "Speaker Threshold", what, [&] { _SPThreshold->save(ar); });
}

void krrkt07::mLoadRecord(zeltadsp::record::In& ar)
{
	const char* what = "Load";
	member(ar, "Ch1", what, [&] { _Channel->load(ar); });
	member(ar, "SpkMute", what, [&] { _SpkMute->load(ar); });
	member(ar, "SpkLimiter", what, [&] { _SpkLimiter->load(ar); });
	member(ar, "SpkVol", what, [&] { _SpkVol->load(ar); });
	member(ar, "SpkSD", what, [&] { _SpkSD->load(ar); });
	member(ar, "LineMute", what, [&] { _LineMute->load(ar); });
	member(ar, "LineVol", what, [&] { _LineVol->load(ar); });
	member(ar, "InputChannel", what, [&] { _InputChannel->load(ar); });
	member(ar, "Speaker Threshold", what, [&] { _SPThreshold->load(ar); });
	// This model never writes the mode, so a file without it is the usual
	// case and not worth a message; one that holds something else is.
	unsigned mode = 0;
	switch (zeltadsp::record::getWhy(ar, "POEMode", mode)) {
	case zeltadsp::record::Got::Value:
		_POEMode = static_cast<uint8_t>(mode);
		break;
	case zeltadsp::record::Got::WrongKind:
		CLog::Write(4, "JSON Error krrkt07 Load: POEMode");
		break;
	case zeltadsp::record::Got::Missing:
		break;
	}
}
