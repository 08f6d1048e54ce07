/*
 * Runs amplifier models with a one-to-one router, whose standby and mute are handled by switches
 * in the DSP program while the matching hardware lines are opened as inputs. The shared
 * constructor loads the program, builds the blocks and mutes the strips; each variant then opens
 * its lines, unmutes the strips it uses and applies the settings file. visit() arms the DSP mute
 * of a pair that the router leaves silent, and pinkNoise() disarms a pair whose strips carry
 * noise. The variants' enable setters change a stored flag together with the switches of the pairs
 * they serve.
 */
#include "zeltadsp/AMPG2.h"

#include "AmpModelRecords.h"
#include "AmpModelShared.h"
#include "AmpStripBuild.h"
#include "zeltadsp/AmpAddressTables.h"
#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/MaskingPreset.h"
#include "zeltadsp/ProgramDownload.h"

using namespace zeltadsp;
using namespace zeltadsp::amp;

namespace {


// Input i feeds output i.
bool routeOpen(uint8_t input, uint8_t output)
{
	return input == output;
}

FirstInstance<ampg2_2C> g_2C;
FirstInstance<ampg2_4C> g_4C;

}  // namespace

ampg2::ampg2(std::string presetDir, std::string topNode) : AmpModelBase(std::move(topNode))
{
	AMPG2::default_download_IC_1();

	makePresetLists(std::move(presetDir));
	for (size_t k = 0; k < _In.size(); ++k)
		_In[k] = buildStrip<AmpAnalogChannelG2>(*ampaddr::kG2[k], _PresetList.get(), _MaskingList.get(),
							static_cast<InputValidator*>(this));
	// The router has four inputs here, each open to the output of the same number: input 2 reaches
	// output 2 at 0 dB and outputs 1, 3 and 4 at -144.
	makeBlocks({ampaddr::kG2NetworkMatrix, 122, 4, routeOpen, 2222, 2226, 2097, 2089});
	_DetectMuteAB = std::make_unique<SignalDetect>(2101, -70, 5.0f, false);
	_DetectMuteCD = std::make_unique<SignalDetect>(2093, -70, 5.0f, false);
	// The addresses do not rise with the index: slot 0 reads 2106 and slot 1 reads 2104, so
	// sorting this table would swap flags between slots.
	const uint16_t flags[4] = {2106, 2104, 2107, 2105};
	for (size_t k = 0; k < 4; ++k)
		_DetectFlags[k] = std::make_unique<ReadbackBool>(flags[k], true, false);

	_StandbySwAB = std::make_unique<Switch>(2214, 1, false);
	_StandbySwCD = std::make_unique<Switch>(2210, 1, false);
	_StandbySwAB->mSetActive(1);
	_StandbySwCD->mSetActive(1);
	_MuteSwAB = std::make_unique<Switch>(2218, 1, false);
	_MuteSwCD = std::make_unique<Switch>(2206, 1, false);
	_MuteSwAB->mSetActive(0);
	_MuteSwCD->mSetActive(0);

	// Strips stay silent until a variant unmutes the ones it serves; the two-channel constructor
	// leaves strips 3 and 4 muted.
	for (auto& strip : _In)
		strip->mMute()->mSetMute(true);
	_StandbyEnable = false;
	_MuteEnable = true;
}

ampg2::~ampg2() = default;

void ampg2::visit(Element*) {}

int ampg2::mSetAmpStandbyEnable(bool enable)
{
	// Stores the flag alone; the two variants go through setPairSwitches(), which changes the
	// switches as well.
	_StandbyEnable = enable;
	return 0;
}

int ampg2::mSetAmpMuteEnable(bool enable)
{
	_MuteEnable = enable;
	return 0;
}

int ampg2::mInitAnalogRouter()
{
	return initRouter(*_AnalogRouter, routeOpen);
}

bool ampg2::pairArmed(uint8_t a, uint8_t b, uint8_t p, uint8_t q, uint8_t inputs)
{
	return pairSilent(*_AnalogRouter, a, b, p, q, inputs);
}

void ampg2::openLines(size_t pairs, uint16_t tempDevice)
{
	openPairLines(pairs, {&_ClipAB1, &_ClipCD1}, {&_ClipAB2, &_ClipCD2}, {&_BridgeAB, &_BridgeCD},
		      {&_DisRPAB, &_DisRPCD}, Slots<GPIOIN>{&_MuteAB, &_MuteCD}, {&_StandbyAB, &_StandbyCD});
	openTemps(pairs, tempDevice, {&_TempAB, &_TempCD});
}

template <class Ar>
void ampg2::records(Ar& ar, size_t pairs)
{
	// The gains belong to the strips, two to a pair, which is why they are recorded with a count
	// of 2 * pairs.
	const std::array<SignalGain*, 4> gains{_In[0]->mSignalGain(), _In[1]->mSignalGain(), _In[2]->mSignalGain(),
					       _In[3]->mSignalGain()};
	const std::array<SignalDetect*, 2> detects{_DetectAB.get(), _DetectCD.get()};
	const std::array<SignalDetect*, 2> muteDetects{_DetectMuteAB.get(), _DetectMuteCD.get()};
	const std::array<Switch*, 2> standbySw{_StandbySwAB.get(), _StandbySwCD.get()};
	const std::array<Switch*, 2> muteSw{_MuteSwAB.get(), _MuteSwCD.get()};
	bool failed = !members(ar, "In", _In, 2 * pairs);
	failed |= !member(ar, "Router", *_AnalogRouter);
	if constexpr (kSaving<Ar>)
		if (pairs > 1)
			failed |= !savePresetNames(ar, *_PresetList);
	failed |= !members(ar, "SignalGain", gains, 2 * pairs);
	failed |= !pairMembers(ar, "Detect", detects, pairs);
	// With one pair this handles the key SdnSWAB alone; with two, SdnSWCD follows.
	failed |= !pairMembers(ar, "SdnSW", standbySw, pairs);
	failed |= !value(ar, "Standby", _StandbyEnable);
	failed |= !pairMembers(ar, "DetectMute", muteDetects, pairs);
	failed |= !pairMembers(ar, "MuteSw", muteSw, pairs);
	failed |= !value(ar, "Mute", _MuteEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp %zu %s", 2 * pairs, kSaving<Ar> ? "Save" : "Load");
}

void ampg2::setPairSwitches(bool standby, size_t pairs, bool enable)
{
	// The bool doubles as row index: false picks the mute switches, true the standby ones.
	// setPairSwitches(true, 1, enable) therefore stores _StandbyEnable and passes just
	// _StandbySwAB to enableSwitch().
	Switch* const sw[2][2] = {{_MuteSwAB.get(), _MuteSwCD.get()}, {_StandbySwAB.get(), _StandbySwCD.get()}};
	(standby ? _StandbyEnable : _MuteEnable) = enable;
	for (size_t k = 0; k < pairs; ++k)
		enableSwitch(*sw[standby][k], enable);
}

// --- two channels -----------------------------------------------------------

ampg2_2C* ampg2_2C::mGetInstance()
{
	return mGetInstance("/etc/korvane/ampg2_2c.json", kDefaultPresetDir);
}

ampg2_2C* ampg2_2C::mGetInstance(std::string settingsPath, std::string presetDir)
{
	return g_2C.get([&] { return new ampg2_2C(std::move(settingsPath), std::move(presetDir)); });
}

ampg2_2C::ampg2_2C(std::string settingsPath, std::string presetDir) : ampg2(std::move(presetDir), "ampg2_2c")
{
	mSetSettingsPath(std::move(settingsPath));
	openLines(1, 2);
	// records() does not carry the mono switches, so loading settings through it leaves the choice
	// made from the bridge input here. _MonoCD keeps the 1 set in makeBlocks().
	bridgeFrom(*_MonoAB, *_BridgeAB);
	_AnalogRouter->mSetJSONInput(2);
	_AnalogRouter->mSetJSONOutput(2);
	watchPinkNoise(2);
	// Unmuting comes before the settings file is applied, so that it cannot overwrite strip values
	// that were just loaded.
	_In[0]->mMute()->mSetMute(false);
	_In[1]->mMute()->mSetMute(false);
	mApplySettingsFile();
}

ampg2_2C::~ampg2_2C() = default;

void ampg2_2C::visit(Element*)
{
	CLog::Write(1, "Router Callback\n");
	// Under the default routing, muting input 1 alone does not arm the pair, because input 2 is
	// still open to output 2. Muting both outputs does.
	arm(0, pairArmed(1, 2, 1, 2, 2));
}

int ampg2_2C::mSetAmpStandbyEnable(bool enable)
{
	setPairSwitches(true, 1, enable);
	return 0;
}

int ampg2_2C::mSetAmpMuteEnable(bool enable)
{
	setPairSwitches(false, 1, enable);
	return 0;
}

void ampg2_2C::mChangePresetName(AmpAnalogChannelG2& strip, ePresetOverwiteMode mode)
{
	// The qualified call runs the base version instead of recursing; mSerialize() waits until the
	// other strips carrying the same preset name have been dealt with.
	ampg2::mChangePresetName(strip, mode);
	mSerialize();
}

uint8_t ampg2_2C::mPNCallback()
{
	CLog::Write(1, "Pink Callback\n");
	pinkNoise(1);
	return 0;
}

void ampg2_2C::mSaveRecord(record::Out& ar)
{
	records(ar, 1);
}

void ampg2_2C::mLoadRecord(record::In& ar)
{
	records(ar, 1);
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

ampg2_4C::ampg2_4C(std::string settingsPath, std::string presetDir)
	: AmpFourChannel(std::move(presetDir), "ampg2_4c")
{
	mSetSettingsPath(std::move(settingsPath));
	openLines(2, 4);
	watchPinkNoise(4);
	for (auto& strip : _In)
		strip->mMute()->mSetMute(false);
	bridgeFrom(*_MonoAB, *_BridgeAB);
	bridgeFrom(*_MonoCD, *_BridgeCD);
	mApplySettingsFile();
}

ampg2_4C::~ampg2_4C() = default;

void ampg2_4C::visit(Element*)
{
	CLog::Write(1, "Router Callback\n");
	// Four inputs are scanned for each pair, so input 3 opened to output 1 keeps the first pair
	// from being armed unless outputs 1 and 2 are both muted.
	arm(0, pairArmed(1, 2, 1, 2, 4));
	arm(1, pairArmed(3, 4, 3, 4, 4));
}

int ampg2_4C::mSetAmpStandbyEnable(bool enable)
{
	setPairSwitches(true, 2, enable);
	return 0;
}

int ampg2_4C::mSetAmpMuteEnable(bool enable)
{
	setPairSwitches(false, 2, enable);
	return 0;
}

void ampg2_4C::mChangePresetName(AmpAnalogChannelG2& strip, ePresetOverwiteMode mode)
{
	ampg2::mChangePresetName(strip, mode);
	mSerialize();
}

uint8_t ampg2_4C::mPNCallback()
{
	CLog::Write(1, "Pink Callback\n");
	pinkNoise(2);
	return 0;
}

void ampg2_4C::mSaveRecord(record::Out& ar)
{
	records(ar, 2);
}

void ampg2_4C::mLoadRecord(record::In& ar)
{
	records(ar, 2);
}
