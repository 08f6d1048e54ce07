/*
 * Models a second amplifier design, again as two-channel and four-channel classes over a common
 * base. Here standby and mute are DSP switches that the setters move, while the GPIO lines for
 * them are only read back. The base constructor downloads the program, builds the blocks and
 * leaves every strip muted; the derived constructor adds its pins, unmutes the strips it uses and
 * applies the settings file last. Router and pink-noise callbacks both lead to arm, which sets the
 * ALSA mute of pair 0 (outputs 1 and 2) or pair 1 (outputs 3 and 4).
 */
#include "zeltadsp/AMPG2.h"

#include "AmpModelRecords.h"
#include "AmpStripBuild.h"
#include "zeltadsp/AmpAddressTables.h"
#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/MaskingPreset.h"
#include "zeltadsp/ProgramDownload.h"

using namespace zeltadsp;
using record::nested;

namespace {

constexpr int16_t kMuted = -144;
constexpr const char* kDefaultPresetDir = "/etc/korvane/preset/";

// Each class has its own holder. Building both in one process would download the program twice, to
// be followed by two sets of block writes.
FirstInstance<ampg2_2C> g_2C;
FirstInstance<ampg2_4C> g_4C;

}  // namespace

ampg2::ampg2(std::string presetDir, std::string topNode) : SettingsModel(std::move(topNode))
{
	AMPG2::default_download_IC_1();

	// Both lists must exist before the loop below, because the strips are handed raw pointers to
	// them.
	_PresetList = std::make_unique<AmpPresetList>(std::move(presetDir));
	_MaskingList = std::make_unique<MaskingPresetList>();

	for (size_t k = 0; k < _In.size(); ++k) {
		_In[k] = buildStrip<AmpAnalogChannelG2>(*ampaddr::kG2[k], _PresetList.get(), _MaskingList.get(),
							static_cast<InputValidator*>(this));
		_In[k]->mSetName("Label " + std::to_string(k + 1));
		_In[k]->mSetColor("grey");
	}

	_NetMatrix = std::make_unique<RouterSimple>(ampaddr::kG2NetworkMatrix, 4, 4);
	mResetInputMap();
	_AnalogRouter = std::make_unique<Router>(122, 4, 4, this);
	mInitAnalogRouter();

	_MonoAB = std::make_unique<Switch>(2222, 1, false);
	_MonoCD = std::make_unique<Switch>(2226, 1, false);
	_MonoAB->mSetActive(1);
	_MonoCD->mSetActive(1);

	_DSPAccess = std::make_unique<TLVDSPControl>(0, false);
	_DetectAB = std::make_unique<SignalDetect>(2097, -70, 200.0f, false);
	_DetectCD = std::make_unique<SignalDetect>(2089, -70, 200.0f, false);
	_DetectMuteAB = std::make_unique<SignalDetect>(2101, -70, 5.0f, false);
	_DetectMuteCD = std::make_unique<SignalDetect>(2093, -70, 5.0f, false);
	// The addresses are not in ascending order; the position in this list is the index into
	// _DetectFlags.
	const uint16_t flags[4] = {2106, 2104, 2107, 2105};
	for (size_t k = 0; k < 4; ++k)
		_DetectFlags[k] = std::make_unique<ReadbackBool>(flags[k], true, false);

	_StandbySwAB = std::make_unique<Switch>(2214, 1, false);
	_StandbySwCD = std::make_unique<Switch>(2210, 1, false);
	// The starting state pairs a disabled feature with switch position 1 and an enabled one with
	// position 0: standby is off and mute is on, as the two flags below record.
	_StandbySwAB->mSetActive(1);
	_StandbySwCD->mSetActive(1);
	_MuteSwAB = std::make_unique<Switch>(2218, 1, false);
	_MuteSwCD = std::make_unique<Switch>(2206, 1, false);
	_MuteSwAB->mSetActive(0);
	_MuteSwCD->mSetActive(0);

	// The derived constructors open only the strips they use, so the two-channel model leaves
	// strips 3 and 4 muted.
	for (auto& strip : _In)
		strip->mMute()->mSetMute(true);
	_StandbyEnable = false;
	_MuteEnable = true;
}

ampg2::~ampg2() = default;

// Takes router callbacks made during base construction, when the derived overrides are not yet in
// force. It must not call arm, since _DSPAccess is made after the router.
void ampg2::visit(Element*) {}

// The base setters only record the flag; the overrides also move the switches of the pairs they
// have.
int ampg2::mSetAmpStandbyEnable(bool enable)
{
	_StandbyEnable = enable;
	return 0;
}

int ampg2::mSetAmpMuteEnable(bool enable)
{
	_MuteEnable = enable;
	return 0;
}

// Changes the other strips that share this one's preset name, but does not save; the overrides do
// that. An empty name is compared like any other, so strips without a name match each other.
void ampg2::mChangePresetName(AmpAnalogChannelG2& strip, ePresetOverwiteMode mode)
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

int ampg2::mResetInputMap()
{
	int result = 0;
	for (uint8_t o = 0; o < 4; ++o)
		result = _NetMatrix->mSetOutputGain(o, 0);
	for (uint8_t i = 0; i < 4; ++i)
		for (uint8_t o = 0; o < 4; ++o)
			result = _NetMatrix->mSetCrossGain(i, o, i == o ? 0 : kMuted);
	return result;
}

// Opens one cross point per output, so the first pair is fed by 1 to 1 and 2 to 2. Input and
// output numbers start at 1 here and at 0 in mResetInputMap.
int ampg2::mInitAnalogRouter()
{
	int result = 0;
	for (uint8_t i = 1; i <= 4; ++i)
		result = _AnalogRouter->mSetInputGain(i, 0);
	for (uint8_t o = 1; o <= 4; ++o)
		result = _AnalogRouter->mSetOutputGain(o, 0);
	for (uint8_t i = 1; i <= 4; ++i)
		for (uint8_t o = 1; o <= 4; ++o)
			result = _AnalogRouter->mSetCrossGain(i, o, i == o ? 0 : kMuted);
	return result;
}

void ampg2::arm(uint8_t pair, bool armed)
{
	_DSPAccess->mDSP()->dsp_enable_alsa_mute(pair, armed);
}

// Decides whether the mute of outputs a and b is armed, checking inputs 1 up to the given count.
// It is armed when all of them are closed to the pair, when both outputs are muted, or when p or q
// is muted and the rest are closed. For example, if 1 to 1 is the only open cross point to outputs
// 1 and 2, setting input 1 to -144 arms the pair; with 2 to 2 open as well, it does not.
bool ampg2::pairArmed(uint8_t a, uint8_t b, uint8_t p, uint8_t q, uint8_t inputs)
{
	Router& r = *_AnalogRouter;
	auto muted = [](int16_t dB) { return dB == kMuted; };
	// Every input's cross points to the pair closed, leaving one out.
	auto closedExcept = [&](uint8_t skip) {
		for (uint8_t i = 1; i <= inputs; ++i)
			if (i != skip && !(muted(r.mGetCrossGain(i, a)) && muted(r.mGetCrossGain(i, b))))
				return false;
		return true;
	};
	// Inputs count from 1, so skipping 0 leaves none out and tests them all.
	return closedExcept(0) || (muted(r.mGetOutputGain(a)) && muted(r.mGetOutputGain(b))) ||
	       (muted(r.mGetInputGain(p)) && closedExcept(p)) || (muted(r.mGetInputGain(q)) && closedExcept(q));
}

void ampg2::bridgeFrom(Switch& sw, GPIOIN& input)
{
	sw.mSetActive(input.mGetValue() != 0 ? 1 : 0);
}

void ampg2::mAfterLoad()
{
	_PresetList->mLoadPresets();
}

// The callback captures this, so the model must stay at its address for as long as a strip can
// call it.
void ampg2::watchPinkNoise(size_t n)
{
	for (size_t k = 0; k < n; ++k)
		_In[k]->mENPNSwitch()->mSetCallback([this] { mPNCallbackAny(); });
}

// A reading of 2 on one pin and 1 on the other passes the loose test but fails the strict one.
bool ampg2::pairUp(GPIOIN* mute, GPIOIN* standby, bool exactlyOne)
{
	const uint16_t m = mute->mGetValue();
	const uint16_t s = standby->mGetValue();
	return exactlyOne ? (m == 1 && s == 1) : (m != 0 && s != 0);
}

// Reads the input only while both the mute and standby pins are 1. Otherwise it returns 1 without
// touching the pin, so a 1 may also mean that the pair is muted or in standby.
uint16_t ampg2::guarded(GPIOIN* input, GPIOIN* mute, GPIOIN* standby)
{
	return pairUp(mute, standby, true) ? input->mGetValue() : 1;
}

// --- two channels -----------------------------------------------------------

ampg2_2C* ampg2_2C::mGetInstance()
{
	return mGetInstance("/etc/korvane/ampg2_2c.json", kDefaultPresetDir);
}

ampg2_2C* ampg2_2C::mGetInstance(std::string settingsPath, std::string presetDir)
{
	// The strings are moved inside the lambda, so they are used up only if it runs to build the
	// object.
	return g_2C.get([&] { return new ampg2_2C(std::move(settingsPath), std::move(presetDir)); });
}

ampg2_2C::ampg2_2C(std::string settingsPath, std::string presetDir) : ampg2(std::move(presetDir), "ampg2_2c")
{
	mSetSettingsPath(std::move(settingsPath));
	_ClipAB1 = std::make_unique<GPIOIN>(506);
	_ClipAB2 = std::make_unique<GPIOIN>(505);
	_BridgeAB = std::make_unique<GPIOIN>(45);
	_DisRPAB = std::make_unique<GPIOIN>(504);
	_MuteAB = std::make_unique<GPIOIN>(507);
	_StandbyAB = std::make_unique<GPIOIN>(508);
	_TempAB = std::make_unique<Temp>(2, 2);
	bridgeFrom(*_MonoAB, *_BridgeAB);
	// Given before the settings file is applied, so that the router has these numbers when its
	// record is loaded.
	_AnalogRouter->mSetJSONInput(2);
	_AnalogRouter->mSetJSONOutput(2);
	watchPinkNoise(2);
	_In[0]->mMute()->mSetMute(false);
	_In[1]->mMute()->mSetMute(false);
	mApplySettingsFile();
}

ampg2_2C::~ampg2_2C() = default;

// The router has four inputs, but only 1 and 2 are checked here; cross points from inputs 3 and 4
// do not affect the result.
void ampg2_2C::visit(Element*)
{
	CLog::Write(1, "Router Callback\n");
	arm(0, pairArmed(1, 2, 1, 2, 2));
}

// Moves the AB switch alone and does not write the settings file.
int ampg2_2C::mSetAmpStandbyEnable(bool enable)
{
	_StandbyEnable = enable;
	enableSwitch(*_StandbySwAB, enable);
	return 0;
}

int ampg2_2C::mSetAmpMuteEnable(bool enable)
{
	_MuteEnable = enable;
	enableSwitch(*_MuteSwAB, enable);
	return 0;
}

// Saves once, after all matching strips have been changed.
void ampg2_2C::mChangePresetName(AmpAnalogChannelG2& strip, ePresetOverwiteMode mode)
{
	ampg2::mChangePresetName(strip, mode);
	mSerialize();
}

uint8_t ampg2_2C::mPNCallback()
{
	CLog::Write(1, "Pink Callback\n");
	if (pinkNoiseOn(0) || pinkNoiseOn(1))
		arm(0, false);
	else
		visit(_AnalogRouter.get());
	return 0;
}

// The gain blocks belong to the strips but are stored beside them under their own keys, so saving
// a strip under In1 is separate from saving SignalGain1.
void ampg2_2C::mSaveRecord(record::Out& ar)
{
	bool failed = !nested(ar, "In1", [&] { _In[0]->save(ar); });
	failed |= !nested(ar, "In2", [&] { _In[1]->save(ar); });
	failed |= !nested(ar, "Router", [&] { _AnalogRouter->save(ar); });
	failed |= !nested(ar, "SignalGain1", [&] { _In[0]->mSignalGain()->save(ar); });
	failed |= !nested(ar, "SignalGain2", [&] { _In[1]->mSignalGain()->save(ar); });
	failed |= !nested(ar, "DetectAB", [&] { _DetectAB->save(ar); });
	failed |= !nested(ar, "SdnSWAB", [&] { _StandbySwAB->save(ar); });
	failed |= !record::put(ar, "Standby", _StandbyEnable);
	failed |= !nested(ar, "DetectMuteAB", [&] { _DetectMuteAB->save(ar); });
	failed |= !nested(ar, "MuteSwAB", [&] { _MuteSwAB->save(ar); });
	failed |= !record::put(ar, "Mute", _MuteEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp 2 Save");
}

// Switch positions and enable flags are loaded as separate entries. The setters are not called, so
// nothing here derives a switch position from its flag.
void ampg2_2C::mLoadRecord(record::In& ar)
{
	bool failed = !nested(ar, "In1", [&] { _In[0]->load(ar); });
	failed |= !nested(ar, "In2", [&] { _In[1]->load(ar); });
	failed |= !nested(ar, "Router", [&] { _AnalogRouter->load(ar); });
	failed |= !nested(ar, "SignalGain1", [&] { _In[0]->mSignalGain()->load(ar); });
	failed |= !nested(ar, "SignalGain2", [&] { _In[1]->mSignalGain()->load(ar); });
	failed |= !nested(ar, "DetectAB", [&] { _DetectAB->load(ar); });
	failed |= !nested(ar, "SdnSWAB", [&] { _StandbySwAB->load(ar); });
	failed |= !record::get(ar, "Standby", _StandbyEnable);
	failed |= !nested(ar, "DetectMuteAB", [&] { _DetectMuteAB->load(ar); });
	failed |= !nested(ar, "MuteSwAB", [&] { _MuteSwAB->load(ar); });
	failed |= !record::get(ar, "Mute", _MuteEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp 2 Load");
}

// --- four channels ----------------------------------------------------------

ampg2_4C* ampg2_4C::mGetInstance()
{
	return mGetInstance("/etc/korvane/ampg2_4c.json", kDefaultPresetDir);
}

ampg2_4C* ampg2_4C::mGetInstance(std::string settingsPath, std::string presetDir)
{
	return g_4C.get([&] { return new ampg2_4C(std::move(settingsPath), std::move(presetDir)); });
}

ampg2_4C::ampg2_4C(std::string settingsPath, std::string presetDir) : ampg2(std::move(presetDir), "ampg2_4c")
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
	_MuteAB = std::make_unique<GPIOIN>(507);
	_MuteCD = std::make_unique<GPIOIN>(499);
	_StandbyAB = std::make_unique<GPIOIN>(508);
	_StandbyCD = std::make_unique<GPIOIN>(500);
	_TempAB = std::make_unique<Temp>(4, 2);
	_TempCD = std::make_unique<Temp>(4, 1);
	// Callbacks, unmuting and bridge positions all come before the settings file, so values loaded
	// from it have the last word on the blocks it covers.
	watchPinkNoise(4);
	for (auto& strip : _In)
		strip->mMute()->mSetMute(false);
	bridgeFrom(*_MonoAB, *_BridgeAB);
	bridgeFrom(*_MonoCD, *_BridgeCD);
	mApplySettingsFile();
}

ampg2_4C::~ampg2_4C() = default;

// Each pair is tested against all four inputs, but only its own two, 1 and 2 or 3 and 4, count as
// muted by their input gain.
void ampg2_4C::visit(Element*)
{
	CLog::Write(1, "Router Callback\n");
	arm(0, pairArmed(1, 2, 1, 2, 4));
	arm(1, pairArmed(3, 4, 3, 4, 4));
}

int ampg2_4C::mSetAmpStandbyEnable(bool enable)
{
	_StandbyEnable = enable;
	enableSwitch(*_StandbySwAB, enable);
	enableSwitch(*_StandbySwCD, enable);
	return 0;
}

int ampg2_4C::mSetAmpMuteEnable(bool enable)
{
	_MuteEnable = enable;
	enableSwitch(*_MuteSwAB, enable);
	enableSwitch(*_MuteSwCD, enable);
	return 0;
}

void ampg2_4C::mChangePresetName(AmpAnalogChannelG2& strip, ePresetOverwiteMode mode)
{
	ampg2::mChangePresetName(strip, mode);
	mSerialize();
}

// A pair with noise is disarmed and the other keeps its state. The routing is consulted again only
// when all four strips are off, because visit would set both pairs.
uint8_t ampg2_4C::mPNCallback()
{
	CLog::Write(1, "Pink Callback\n");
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

// Entries are attempted even after one fails, as |= does not short-circuit. New keys need a
// matching line in mLoadRecord to be restored.
void ampg2_4C::mSaveRecord(record::Out& ar)
{
	bool failed = false;
	for (size_t k = 0; k < 4; ++k) {
		const std::string key = "In" + std::to_string(k + 1);
		failed |= !nested(ar, key.c_str(), [&] { _In[k]->save(ar); });
	}
	failed |= !nested(ar, "Router", [&] { _AnalogRouter->save(ar); });
	failed |= !savePresetNames(ar, *_PresetList);
	for (size_t k = 0; k < 4; ++k) {
		const std::string key = "SignalGain" + std::to_string(k + 1);
		failed |= !nested(ar, key.c_str(), [&] { _In[k]->mSignalGain()->save(ar); });
	}
	failed |= !nested(ar, "DetectAB", [&] { _DetectAB->save(ar); });
	failed |= !nested(ar, "DetectCD", [&] { _DetectCD->save(ar); });
	failed |= !nested(ar, "SdnSWAB", [&] { _StandbySwAB->save(ar); });
	failed |= !nested(ar, "SdnSWCD", [&] { _StandbySwCD->save(ar); });
	failed |= !record::put(ar, "Standby", _StandbyEnable);
	failed |= !nested(ar, "DetectMuteAB", [&] { _DetectMuteAB->save(ar); });
	failed |= !nested(ar, "DetectMuteCD", [&] { _DetectMuteCD->save(ar); });
	failed |= !nested(ar, "MuteSwAB", [&] { _MuteSwAB->save(ar); });
	failed |= !nested(ar, "MuteSwCD", [&] { _MuteSwCD->save(ar); });
	failed |= !record::put(ar, "Mute", _MuteEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp 4 Save");
}

void ampg2_4C::mLoadRecord(record::In& ar)
{
	bool failed = false;
	for (size_t k = 0; k < 4; ++k) {
		const std::string key = "In" + std::to_string(k + 1);
		failed |= !nested(ar, key.c_str(), [&] { _In[k]->load(ar); });
	}
	failed |= !nested(ar, "Router", [&] { _AnalogRouter->load(ar); });
	for (size_t k = 0; k < 4; ++k) {
		const std::string key = "SignalGain" + std::to_string(k + 1);
		failed |= !nested(ar, key.c_str(), [&] { _In[k]->mSignalGain()->load(ar); });
	}
	failed |= !nested(ar, "DetectAB", [&] { _DetectAB->load(ar); });
	failed |= !nested(ar, "DetectCD", [&] { _DetectCD->load(ar); });
	failed |= !nested(ar, "SdnSWAB", [&] { _StandbySwAB->load(ar); });
	failed |= !nested(ar, "SdnSWCD", [&] { _StandbySwCD->load(ar); });
	failed |= !record::get(ar, "Standby", _StandbyEnable);
	failed |= !nested(ar, "DetectMuteAB", [&] { _DetectMuteAB->load(ar); });
	failed |= !nested(ar, "DetectMuteCD", [&] { _DetectMuteCD->load(ar); });
	failed |= !nested(ar, "MuteSwAB", [&] { _MuteSwAB->load(ar); });
	failed |= !nested(ar, "MuteSwCD", [&] { _MuteSwCD->load(ar); });
	failed |= !record::get(ar, "Mute", _MuteEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp 4 Load");
}
