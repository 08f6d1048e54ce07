/*
 * Models the amplifier in a two-channel and a four-channel form on a shared base. The base
 * constructor holds both amplifier pairs in standby, downloads the program, builds strips,
 * routers, switches and detectors, and then releases standby; the derived constructor adds its
 * GPIO lines and applies the settings file last. Router changes reach visit and pink-noise changes
 * reach mPNCallback, and both end in arm, which switches a pair's ALSA mute. Pair 0 is outputs 1
 * and 2, pair 1 is outputs 3 and 4.
 */
#include "zeltadsp/AMPG1.h"

#include <fstream>

#include "AmpModelRecords.h"
#include "AmpStripBuild.h"
#include "platform/Paths.h"
#include "zeltadsp/AmpAddressTables.h"
#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/MaskingPreset.h"
#include "zeltadsp/ProgramDownload.h"

using namespace zeltadsp;
using record::nested;

namespace {

constexpr uint32_t kStandbyAB = 508;
constexpr uint32_t kStandbyCD = 500;
constexpr uint32_t kMuteAB = 507;
constexpr uint32_t kMuteCD = 499;
// Written to close a cross point and compared for equality when looking for muted paths, so a gain
// of -143 still counts as open.
constexpr int16_t kMuted = -144;
constexpr const char* kDefaultPresetDir = "/etc/korvane/preset/";

FirstInstance<ampg1_2C> g_2C;
FirstInstance<ampg1_4C> g_4C;

}  // namespace

ampg1::ampg1(std::string presetDir, std::string topNode) : SettingsModel(std::move(topNode))
{
	// The amplifiers stay in standby while the program loads.
	_StbyAB = std::make_unique<GPIODriver>(kStandbyAB);
	_StbyCD = std::make_unique<GPIODriver>(kStandbyCD);
	_StbyAB->mSetValue(0);
	_StbyCD->mSetValue(0);

	AMPG1::default_download_IC_1();

	_PresetList = std::make_unique<AmpPresetList>(std::move(presetDir));
	_MaskingList = std::make_unique<MaskingPresetList>();

	for (size_t k = 0; k < _In.size(); ++k) {
		_In[k] = buildStrip<AmpAnalogChannelG1>(*ampaddr::kG1[k], _PresetList.get(), _MaskingList.get(),
							static_cast<InputValidator*>(this));
		_In[k]->mSetName("Label " + std::to_string(k + 1));
		_In[k]->mSetColor("grey");
	}

	_NetMatrix = std::make_unique<RouterSimple>(ampaddr::kG1NetworkMatrix, 4, 4);
	mResetInputMap();
	// The router is given this object to call back. Until the derived constructor runs, a call to
	// visit ends in the empty ampg1::visit, which matters because arm needs _DSPAccess, made
	// further down.
	_AnalogRouter = std::make_unique<Router>(108, 2, 4, this);
	mInitAnalogRouter();

	_MonoAB = std::make_unique<Switch>(2164, 1, false);
	_MonoCD = std::make_unique<Switch>(2168, 1, false);
	// Position 1 is only a start: the derived constructors set the switch again from the bridge
	// pin of each pair they have, so the two-channel model leaves CD at 1.
	_MonoAB->mSetActive(1);
	_MonoCD->mSetActive(1);

	_DSPAccess = std::make_unique<TLVDSPControl>(0, false);
	_DetectAB = std::make_unique<SignalDetect>(2069, -70, 200.0f, false);
	_DetectCD = std::make_unique<SignalDetect>(2065, -70, 200.0f, false);
	_StbyFlagAB = std::make_unique<ReadbackBool>(2073, true, false);
	_StbyFlagCD = std::make_unique<ReadbackBool>(2072, true, false);

	// Released last, once routing and switches are written. With _StandbyEnable false,
	// mPollAmpStandby keeps both pins at 1.
	_StbyAB->mSetValue(1);
	_StbyCD->mSetValue(1);
	_StandbyEnable = false;
}

ampg1::~ampg1() = default;

void ampg1::visit(Element*) {}

// Copies each pair's flag to its standby pin, true as 1 and false as 0. With the feature off it
// drives both pins to 1, which also wakes a pair that an earlier call put in standby.
void ampg1::mPollAmpStandby()
{
	if (_StandbyEnable) {
		_StbyAB->mSetValue(_StbyFlagAB->mGetValue() ? 1 : 0);
		_StbyCD->mSetValue(_StbyFlagCD->mGetValue() ? 1 : 0);
	} else {
		_StbyAB->mSetValue(1);
		_StbyCD->mSetValue(1);
	}
}

// Handles the other strips that carry the same preset name as this one: mode 0 gives them an empty
// preset, mode 1 applies the named preset again, and any other mode just clears the name.
void ampg1::mChangePresetName(AmpAnalogChannelG1& strip, ePresetOverwiteMode mode)
{
	const std::string name = strip.mGetPresetName();
	for (auto& other : _In) {
		if (other.get() == &strip || other->mGetPresetName() != name)
			continue;
		if (mode == 0)
			other->mSetPreset("");
		else if (mode == 1)
			other->mSetPreset(name);
		else
			other->mClearPresetName();
	}
}

// Restores the straight map, input i to output i at 0 and the other cross points closed. This
// matrix counts from 0, while the analog router counts from 1.
int ampg1::mResetInputMap()
{
	int result = 0;
	for (uint8_t o = 0; o < 4; ++o)
		result = _NetMatrix->mSetOutputGain(o, 0);
	for (uint8_t i = 0; i < 4; ++i)
		for (uint8_t o = 0; o < 4; ++o)
			result = _NetMatrix->mSetCrossGain(i, o, i == o ? 0 : kMuted);
	return result;
}

int ampg1::mInitAnalogRouter()
{
	int result = 0;
	for (uint8_t i = 1; i <= 2; ++i)
		result = _AnalogRouter->mSetInputGain(i, 0);
	for (uint8_t o = 1; o <= 4; ++o)
		result = _AnalogRouter->mSetOutputGain(o, 0);
	for (uint8_t o = 1; o <= 4; ++o)
		result = _AnalogRouter->mSetCrossGain(1, o, o <= 2 ? 0 : kMuted);
	for (uint8_t o = 1; o <= 4; ++o)
		result = _AnalogRouter->mSetCrossGain(2, o, o <= 2 ? kMuted : 0);
	return result;
}

void ampg1::arm(uint8_t pair, bool armed)
{
	_DSPAccess->mDSP()->dsp_enable_alsa_mute(pair, armed);
}

// Arms a pair when both inputs are closed to it, when both its outputs are muted, or when one
// input is muted and the other is closed to it. With the starting routing, input 2 is closed to
// outputs 1 and 2, so setting input 1 to -144 is enough to arm the first pair.
bool ampg1::pairArmed(uint8_t a, uint8_t b)
{
	Router& r = *_AnalogRouter;
	auto muted = [](int16_t dB) { return dB == kMuted; };
	const bool in1Closed = muted(r.mGetCrossGain(1, a)) && muted(r.mGetCrossGain(1, b));
	const bool in2Closed = muted(r.mGetCrossGain(2, a)) && muted(r.mGetCrossGain(2, b));
	const bool outsMuted = muted(r.mGetOutputGain(a)) && muted(r.mGetOutputGain(b));
	return (in1Closed && in2Closed) || outsMuted || (muted(r.mGetInputGain(1)) && in2Closed) ||
	       (muted(r.mGetInputGain(2)) && in1Closed);
}

void ampg1::bridgeFrom(Switch& sw, GPIOIN& input)
{
	sw.mSetActive(input.mGetValue() != 0 ? 1 : 0);
}

void ampg1::mAfterLoad()
{
	_PresetList->mLoadPresets();
}

void ampg1::watchPinkNoise(size_t n)
{
	for (size_t k = 0; k < n; ++k)
		_In[k]->mENPNSwitch()->mSetCallback([this] { mPNCallbackAny(); });
}

// Strict mode wants both pins to read exactly 1. The loose mode takes positive values, so a
// negative reading counts as down in both.
bool ampg1::pairUp(GPIODriver* mute, GPIODriver* standby, bool exactlyOne)
{
	const int8_t m = mute->mGetValue();
	const int8_t s = standby->mGetValue();
	return exactlyOne ? (m == 1 && s == 1) : (m > 0 && s > 0);
}

uint16_t ampg1::guarded(GPIOIN* input, GPIODriver* mute, GPIODriver* standby)
{
	return pairUp(mute, standby, true) ? input->mGetValue() : 1;
}

// --- two channels -----------------------------------------------------------

ampg1_2C* ampg1_2C::mGetInstance()
{
	return mGetInstance("/etc/korvane/amp2c.json", kDefaultPresetDir);
}

ampg1_2C* ampg1_2C::mGetInstance(std::string settingsPath, std::string presetDir)
{
	return g_2C.get([&] { return new ampg1_2C(std::move(settingsPath), std::move(presetDir)); });
}

ampg1_2C::ampg1_2C(std::string settingsPath, std::string presetDir) : ampg1(std::move(presetDir), "ampg1_2c")
{
	mSetSettingsPath(std::move(settingsPath));
	_ClipAB1 = std::make_unique<GPIOIN>(506);
	_ClipAB2 = std::make_unique<GPIOIN>(505);
	_BridgeAB = std::make_unique<GPIOIN>(45);
	_DisRPAB = std::make_unique<GPIOIN>(504);
	_MuteAB = std::make_unique<GPIODriver>(kMuteAB);
	_TempAB = std::make_unique<Temp>(1, 2);
	_Gain1 = std::make_unique<SignalGain>(0);
	watchPinkNoise(2);
	bridgeFrom(*_MonoAB, *_BridgeAB);
	_AnalogRouter->mSetJSONInput(1);
	_AnalogRouter->mSetJSONOutput(2);

	// This test only picks the log word; mApplySettingsFile runs whether or not the file could be
	// opened.
	const bool present = std::ifstream(platform::path(mGetSettingsPath())).is_open();
	CLog::Write(1, present ? "Load\n" : "New\n");
	if (mApplySettingsFile())
		CLog::Write(1, "Vol: %d\n", _In[0]->mVolume()->mGetVolume());
}

ampg1_2C::~ampg1_2C() = default;

// Looks at input 1 and the first pair alone. Closing just one of the input's two cross points
// leaves the mute disarmed; closing both, muting both outputs or muting the input arms it.
void ampg1_2C::visit(Element*)
{
	Router& r = *_AnalogRouter;
	auto muted = [](int16_t dB) { return dB == kMuted; };
	arm(0, (muted(r.mGetCrossGain(1, 1)) && muted(r.mGetCrossGain(1, 2))) ||
		       (muted(r.mGetOutputGain(1)) && muted(r.mGetOutputGain(2))) || muted(r.mGetInputGain(1)));
}

void ampg1_2C::mPollAmpStandby()
{
	if (!_StandbyEnable) {
		_StbyAB->mSetValue(1);
		return;
	}
	const bool awake = _StbyFlagAB->mGetValue();
	CLog::Write(1, awake ? "STBY Off\n" : "STBY On\n");
	_StbyAB->mSetValue(awake ? 1 : 0);
}

// Noise on either strip disarms the mute whatever the routing. Once both are off, visit works the
// state out from the router again.
uint8_t ampg1_2C::mPNCallback()
{
	if (pinkNoiseOn(0) || pinkNoiseOn(1))
		arm(0, false);
	else
		visit(_AnalogRouter.get());
	return 0;
}

// The |= form still makes each call after an earlier failure, so one bad entry does not keep the
// later ones from being tried; a failure ends as a log line.
void ampg1_2C::mSaveRecord(record::Out& ar)
{
	bool failed = !nested(ar, "In1", [&] { _In[0]->save(ar); });
	failed |= !nested(ar, "In2", [&] { _In[1]->save(ar); });
	failed |= !nested(ar, "Router", [&] { _AnalogRouter->save(ar); });
	failed |= !nested(ar, "SignalGain1", [&] { _Gain1->save(ar); });
	failed |= !nested(ar, "DetectAB", [&] { _DetectAB->save(ar); });
	failed |= !record::put(ar, "Standby", _StandbyEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp 2 Save");
}

// The keys must match those in mSaveRecord. Loading _StandbyEnable moves no pin by itself; the
// next mPollAmpStandby acts on it.
void ampg1_2C::mLoadRecord(record::In& ar)
{
	bool failed = !nested(ar, "In1", [&] { _In[0]->load(ar); });
	failed |= !nested(ar, "In2", [&] { _In[1]->load(ar); });
	failed |= !nested(ar, "Router", [&] { _AnalogRouter->load(ar); });
	failed |= !nested(ar, "SignalGain1", [&] { _Gain1->load(ar); });
	failed |= !nested(ar, "DetectAB", [&] { _DetectAB->load(ar); });
	failed |= !record::get(ar, "Standby", _StandbyEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp 2 Load");
}

// --- four channels ----------------------------------------------------------

ampg1_4C* ampg1_4C::mGetInstance()
{
	return mGetInstance("/etc/korvane/amp4c.json", kDefaultPresetDir);
}

ampg1_4C* ampg1_4C::mGetInstance(std::string settingsPath, std::string presetDir)
{
	return g_4C.get([&] { return new ampg1_4C(std::move(settingsPath), std::move(presetDir)); });
}

ampg1_4C::ampg1_4C(std::string settingsPath, std::string presetDir) : ampg1(std::move(presetDir), "ampg1_4c")
{
	mSetSettingsPath(std::move(settingsPath));
	_ClipAB1 = std::make_unique<GPIOIN>(506);
	_ClipAB2 = std::make_unique<GPIOIN>(505);
	_ClipCD1 = std::make_unique<GPIOIN>(498);
	_ClipCD2 = std::make_unique<GPIOIN>(497);
	_BridgeAB = std::make_unique<GPIOIN>(45);
	_BridgeCD = std::make_unique<GPIOIN>(23);
	_DisRPAB = std::make_unique<GPIOIN>(504);
	_DisRPCD = std::make_unique<GPIOIN>(496);
	_MuteAB = std::make_unique<GPIODriver>(kMuteAB);
	_MuteCD = std::make_unique<GPIODriver>(kMuteCD);
	_TempAB = std::make_unique<Temp>(2, 2);
	_TempCD = std::make_unique<Temp>(2, 1);
	_Gain1 = std::make_unique<SignalGain>(0);
	_Gain2 = std::make_unique<SignalGain>(1);
	watchPinkNoise(4);
	// The settings record has no entry for the mono switches, so their position comes from the
	// bridge pins as read here.
	bridgeFrom(*_MonoAB, *_BridgeAB);
	bridgeFrom(*_MonoCD, *_BridgeCD);
	mApplySettingsFile();
}

ampg1_4C::~ampg1_4C() = default;

void ampg1_4C::visit(Element*)
{
	arm(0, pairArmed(1, 2));
	arm(1, pairArmed(3, 4));
}

// visit sets both pairs at once, so it is called only when no strip plays noise; otherwise it
// could arm a pair that was just disarmed. Noise on strip 3 alone disarms pair 1 and leaves pair 0
// as it was.
uint8_t ampg1_4C::mPNCallback()
{
	const bool ab = pinkNoiseOn(0) || pinkNoiseOn(1);
	const bool cd = pinkNoiseOn(2) || pinkNoiseOn(3);
	if (ab)
		arm(0, false);
	if (cd)
		arm(1, false);
	if (!ab && !cd)
		visit(_AnalogRouter.get());
	return 0;
}

void ampg1_4C::mSaveRecord(record::Out& ar)
{
	bool failed = false;
	for (size_t k = 0; k < 4; ++k) {
		const std::string key = "In" + std::to_string(k + 1);
		failed |= !nested(ar, key.c_str(), [&] { _In[k]->save(ar); });
	}
	failed |= !nested(ar, "Router", [&] { _AnalogRouter->save(ar); });
	failed |= !savePresetNames(ar, *_PresetList);
	failed |= !nested(ar, "SignalGain1", [&] { _Gain1->save(ar); });
	failed |= !nested(ar, "SignalGain2", [&] { _Gain2->save(ar); });
	failed |= !nested(ar, "DetectAB", [&] { _DetectAB->save(ar); });
	failed |= !nested(ar, "DetectCD", [&] { _DetectCD->save(ar); });
	failed |= !record::put(ar, "Standby", _StandbyEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp 4 Save");
}

// The preset names that mSaveRecord adds are not read here; mAfterLoad has the preset list load
// its presets instead.
void ampg1_4C::mLoadRecord(record::In& ar)
{
	bool failed = false;
	for (size_t k = 0; k < 4; ++k) {
		const std::string key = "In" + std::to_string(k + 1);
		failed |= !nested(ar, key.c_str(), [&] { _In[k]->load(ar); });
	}
	failed |= !nested(ar, "Router", [&] { _AnalogRouter->load(ar); });
	failed |= !nested(ar, "SignalGain1", [&] { _Gain1->load(ar); });
	failed |= !nested(ar, "SignalGain2", [&] { _Gain2->load(ar); });
	failed |= !nested(ar, "DetectAB", [&] { _DetectAB->load(ar); });
	failed |= !nested(ar, "DetectCD", [&] { _DetectCD->load(ar); });
	failed |= !record::get(ar, "Standby", _StandbyEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp 4 Load");
}
