/*
 * Sets up a speaker processor with one input and one output strip, whose equaliser follows a named
 * tuning. The constructor loads the program, builds the blocks from an address set, applies the
 * ceiling tuning and then the settings file. mSetPreset() looks the name up in the Preset list,
 * moves the selection and has mApplyTuning() rewrite the equaliser; loading a record ends with the
 * same call. The v2 and v3 classes differ in program, address set and top node name.
 */
#include "zeltadsp/M730Speaker.h"

#include <iterator>
#include <limits>
#include <vector>

#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include "ModelStrips.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/eDSPReturn.h"
#include "zeltadsp/m730v2.h"
#include "zeltadsp/m730v3.h"

using namespace zeltadsp;
using record::nested;

namespace {

constexpr bool k1701 = true;
constexpr char kCeilingTuning[] = "KR-M1730CT";
constexpr char kWallTuning[] = "KR-M1730WT";
constexpr uint16_t kPreamp = 111;
constexpr int16_t kPreampDB = 24;
constexpr int16_t kSpeakerThresholdDB = -53;
constexpr uint16_t kPeakDecay = 100;

struct Notch {
	uint16_t address;
	uint16_t hz;
	float q;
};
constexpr Notch kNotches[] = {{14, 762, 5.0f}, {19, 200, 3.0f}, {24, 360, 5.0f}};
constexpr float kNotchDB = -12.0f;
// Loops over _vNotch index this table and kNotches alike, so the three must stay equally long.
const char* const kNotchKeys[] = {"Notch0", "Notch1", "Notch2"};

struct Stage {
	float hz, q, dB;
};
// The ceiling tuning sets stages 1 and 2 and the high shelf; any other
// name the four stages.
constexpr Stage kCeiling[] = {{337.0f, 2.1f, 5.29f}, {4610.9f, 1.95f, -6.68f}};
constexpr Stage kCeilingShelf = {10876.0f, 1.5f, -10.6f};  // Q stands for the slope
constexpr Stage kOther[] = {{251.8f, 1.0f, 4.12f}, {579.2f, 3.0f, 2.06f}, {6542.7f, 6.75f, 3.53f}, {2000.0f, 5.0f, 3.0f}};

constexpr M730Speaker::Addresses kV2 = {
	{112, 12, 722, 1954, 96, 90, 94, 92},
	{65, 45, 590, 986, 40},
	13,
};
// Differs from kV2 in five places: 12 becomes 13 and 722 becomes 842 for the input strip, 45
// becomes 42 and 40 becomes 37 for the output strip, and the threshold moves from 13 to 12.
constexpr M730Speaker::Addresses kV3 = {
	{112, 13, 842, 1954, 96, 90, 94, 92},
	{65, 42, 590, 986, 37},
	12,
};
static_assert(std::size(kV2.in1) == 8 && std::size(kV2.out1) == 5);

zeltadsp::FirstInstance<m730v2> g_instance;

}  // namespace

Preset::Preset(std::vector<std::string> presets) : _vPresets(std::move(presets)), _uPreset(0) {}

std::string Preset::mGetPresetString() const
{
	// An empty list or a selection past its end gives an empty string, which mApplyTuning()
	// handles like any name other than the ceiling tuning.
	return _uPreset < _vPresets.size() ? _vPresets[_uPreset] : std::string();
}

void Preset::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !record::put(ar, "List", _vPresets);
	failed |= !record::put(ar, "Selected", unsigned{_uPreset});
	if (failed)
		CLog::Write(1, "Preset");
}

void Preset::load(cereal::JSONInputArchive& ar)
{
	// Reading into copies keeps the members unchanged until list and selection have been checked
	// together. The selection is read as 64 bits so that 65536 is refused rather than wrapping to
	// 0.
	std::vector<std::string> list = _vPresets;
	uint64_t selected = _uPreset;
	bool failed = !record::get(ar, "List", list);
	failed |= !record::get(ar, "Selected", selected);
	if (failed)
		CLog::Write(1, "Preset");
	// A selection must name an entry of its list, or nothing changes.
	if (selected >= list.size() || selected > std::numeric_limits<uint16_t>::max()) {
		CLog::Write(4, "Preset Selected %llu is outside a list of %zu; keeping \"%s\"\n",
			    static_cast<unsigned long long>(selected), list.size(), mGetPresetString().c_str());
		return;
	}
	_vPresets = std::move(list);
	_uPreset = static_cast<uint16_t>(selected);
}

M730Speaker::M730Speaker(std::string topNode, int (*download)(), const Addresses& a, std::string settingsPath)
	: SettingsModel(std::move(topNode))
{
	download();
	_In1 = modelstrips::build<InputChannelM730V2>(a.in1);
	_Out1 = modelstrips::build<OutputChannelM730V2>(a.out1);
	_Preamp = std::make_unique<Volume>(kPreamp, kPreampDB, k1701, true);
	_SPThreshold = std::make_unique<Volume>(a.speakerThreshold, kSpeakerThresholdDB, k1701, true);
	for (size_t i = 0; i < std::size(_vNotch); i++)
		_vNotch[i] = std::make_unique<EQNotch>(kNotches[i].address, kNotches[i].hz, kNotchDB, kNotches[i].q, k1701);
	_In1->mPeakEnvelopeArraySetDecayKPS(kPeakDecay);
	_Preset = std::make_unique<Preset>(std::vector<std::string>{kCeilingTuning, kWallTuning});
	// Entry 0 is selected from the start, so this reports no update, yet it still applies the
	// tuning and gives the equaliser its values before any settings are loaded.
	mSetPreset(kCeilingTuning);
	mSetSettingsPath(std::move(settingsPath));
	mApplySettingsFile();
}

M730Speaker::~M730Speaker() = default;

uint8_t M730Speaker::mSetPreset(std::string name)
{
	CLog::Write(1, "Set Preset %s\n", name.c_str());
	const auto& list = _Preset->mGetPresets();
	for (size_t i = 0; i < list.size(); i++) {
		CLog::Write(1, "Preset %s\n", list[i].c_str());
		if (list[i] != name)
			continue;
		// Choosing the current name again reports no update but rewrites the equaliser all the
		// same. Among duplicate names the first match wins, and an unknown name changes nothing.
		uint8_t result = eDSPReturnNoUpdate;
		if (i != _Preset->mGetSelected()) {
			_Preset->mSelect(static_cast<uint16_t>(i));
			CLog::Write(4, "Preset I %d\n", static_cast<int>(i));
			result = eDSPReturnSuccess;
		}
		mApplyTuning();
		return result;
	}
	return eDSPReturnFailure;
}

void M730Speaker::mApplyTuning()
{
	EQVector* eq = _Out1->mEqVector();
	EQHighShelf* shelf = _Out1->mHighShelf();
	// Clearing comes first because the tunings use different parts: the ceiling tuning sets two
	// stages and the shelf, the other one four stages and no shelf. Without it, settings of the
	// previous tuning could stay active.
	eq->mResetEQ();
	shelf->mEnable(false);
	const bool ceiling = _Preset->mGetPresetString() == kCeilingTuning;
	const Stage* stages = ceiling ? kCeiling : kOther;
	const size_t count = ceiling ? std::size(kCeiling) : std::size(kOther);
	for (size_t i = 0; i < count; i++) {
		// Stages are requested by number from 1, and a null result skips that stage.
		EQParametric* s = eq->mStage(i + 1);
		if (!s)
			continue;
		s->mSetFrequency(stages[i].hz);
		s->mSetQ(stages[i].q);
		s->mSetBoost(stages[i].dB);
		// Enabled after its values are set, so the stage does not run with the previous frequency,
		// Q or boost.
		s->mEnable(true);
	}
	if (ceiling) {
		shelf->mSetFrequency(kCeilingShelf.hz);
		shelf->mSetSlope(kCeilingShelf.q);
		shelf->mSetBoost(kCeilingShelf.dB);
		shelf->mEnable(true);
	}
}

void M730Speaker::mSaveRecord(record::Out& ar)
{
	// The |= operator does not short-circuit, so the later blocks are still attempted after a
	// failure and one message covers them together.
	bool failed = !nested(ar, "In1", [&] { _In1->save(ar); });
	failed |= !nested(ar, "Out1", [&] { _Out1->save(ar); });
	failed |= !nested(ar, "Speaker Threshold", [&] { _SPThreshold->save(ar); });
	failed |= !nested(ar, "Preset", [&] { _Preset->save(ar); });
	failed |= !nested(ar, "Preamp", [&] { _Preamp->save(ar); });
	for (size_t i = 0; i < std::size(_vNotch); i++)
		failed |= !nested(ar, kNotchKeys[i], [&] { _vNotch[i]->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}

void M730Speaker::mLoadRecord(record::In& ar)
{
	bool failed = !nested(ar, "In1", [&] { _In1->load(ar); });
	failed |= !nested(ar, "Out1", [&] { _Out1->load(ar); });
	failed |= !nested(ar, "Speaker Threshold", [&] { _SPThreshold->load(ar); });
	// Has to come before the mSetPreset() call below, which tunes the equaliser by the preset
	// restored here.
	failed |= !nested(ar, "Preset", [&] { _Preset->load(ar); });
	failed |= !nested(ar, "Preamp", [&] { _Preamp->load(ar); });
	for (size_t i = 0; i < std::size(_vNotch); i++)
		failed |= !nested(ar, kNotchKeys[i], [&] { _vNotch[i]->load(ar); });
	// The tuning wins over the equaliser values of the file.
	mSetPreset(mGetPreset());
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}

m730v2* m730v2::mGetInstance()
{
	return mGetInstance("m730v2.json");
}

m730v2* m730v2::mGetInstance(std::string settingsPath)
{
	// The path is moved from only if the holder runs the lambda.
	return g_instance.get([&] { return new m730v2(std::move(settingsPath)); });
}

// The base constructor calls the download function before it builds blocks at the given addresses,
// so program and address set must belong together.
m730v2::m730v2(std::string settingsPath)
	: M730Speaker("m730v2", M730V2::default_download_IC_1, kV2, std::move(settingsPath))
{
}

m730v2::~m730v2() = default;

m730v3::m730v3(std::string settingsPath)
	: M730Speaker("m730v3", M730V3::default_download_IC_1, kV3, std::move(settingsPath))
{
}

m730v3::~m730v3() = default;
