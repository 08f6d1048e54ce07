/*
 * Runs an amplifier with two output pairs, AB and CD, in a two-channel and a four-channel variant.
 * The shared constructor holds both pairs in standby, loads the DSP program, builds strips, router
 * and detectors, and then releases standby; the variant constructors open their own lines and
 * apply the settings file. After that, visit() judges from the router gains whether a pair is
 * silent and arms its DSP mute, while pinkNoise() disarms a pair whose strips carry noise. One
 * template serves both saving and loading, so key names and order agree.
 */
#include "zeltadsp/AMPG1.h"

#include <fstream>

#include "AmpModelRecords.h"
#include "AmpModelShared.h"
#include "AmpStripBuild.h"
#include "platform/Paths.h"
#include "zeltadsp/AmpAddressTables.h"
#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/MaskingPreset.h"
#include "zeltadsp/ProgramDownload.h"

using namespace zeltadsp;
using namespace zeltadsp::amp;

namespace {

constexpr uint32_t kStandbyAB = 508;
constexpr uint32_t kStandbyCD = 500;

// Input 1 feeds the first pair, input 2 the second.
bool routeOpen(uint8_t input, uint8_t output)
{
	return (output <= 2) == (input == 1);
}

FirstInstance<ampg1_2C> g_2C;
FirstInstance<ampg1_4C> g_4C;

}  // namespace

ampg1::ampg1(std::string presetDir, std::string topNode) : AmpModelBase(std::move(topNode))
{
	// The amplifiers stay in standby while the program loads.
	_StandbyAB = std::make_unique<GPIODriver>(kStandbyAB);
	_StandbyCD = std::make_unique<GPIODriver>(kStandbyCD);
	_StandbyAB->mSetValue(0);
	_StandbyCD->mSetValue(0);

	AMPG1::default_download_IC_1();

	makePresetLists(std::move(presetDir));
	for (size_t k = 0; k < _In.size(); ++k)
		_In[k] = buildStrip<AmpAnalogChannelG1>(*ampaddr::kG1[k], _PresetList.get(), _MaskingList.get(),
							static_cast<InputValidator*>(this));
	// The strips must exist before this call, which labels them. The router gets two inputs: input
	// 1 is opened to outputs 1 and 2, input 2 to outputs 3 and 4, and the other cross points go to
	// -144.
	makeBlocks({ampaddr::kG1NetworkMatrix, 108, 2, routeOpen, 2164, 2168, 2069, 2065});

	_StbyFlagAB = std::make_unique<ReadbackBool>(2073, true, false);
	_StbyFlagCD = std::make_unique<ReadbackBool>(2072, true, false);

	_StandbyAB->mSetValue(1);
	_StandbyCD->mSetValue(1);
	_StandbyEnable = false;
}

ampg1::~ampg1() = default;

void ampg1::visit(Element*) {}

void ampg1::mPollAmpStandby()
{
	// With standby enabled, each pair's line follows its readback flag. With it disabled, both
	// lines are forced to 1, so a pair that was in standby comes back on the next poll.
	if (_StandbyEnable) {
		_StandbyAB->mSetValue(_StbyFlagAB->mGetValue() ? 1 : 0);
		_StandbyCD->mSetValue(_StbyFlagCD->mGetValue() ? 1 : 0);
	} else {
		_StandbyAB->mSetValue(1);
		_StandbyCD->mSetValue(1);
	}
}

int ampg1::mInitAnalogRouter()
{
	return initRouter(*_AnalogRouter, routeOpen);
}

bool ampg1::pairArmed(uint8_t a, uint8_t b)
{
	// Under the default routing, muting input 2 arms outputs 3 and 4, because input 1 is already
	// closed to both.
	return pairSilent(*_AnalogRouter, a, b, 1, 2, 2);
}

void ampg1::openLines(size_t pairs, uint16_t tempDevice)
{
	openPairLines(pairs, {&_ClipAB1, &_ClipCD1}, {&_ClipAB2, &_ClipCD2}, {&_BridgeAB, &_BridgeCD},
		      {&_DisRPAB, &_DisRPCD}, Slots<GPIODriver>{&_MuteAB, &_MuteCD});
	openTemps(pairs, tempDevice, {&_TempAB, &_TempCD});
}

template <class Ar>
void ampg1::records(Ar& ar, size_t pairs)
{
	// The two-channel constructor creates _Gain1 alone, so the count passed with this array must
	// not exceed the number of pairs opened.
	const std::array<SignalGain*, 2> gains{_Gain1.get(), _Gain2.get()};
	const std::array<SignalDetect*, 2> detects{_DetectAB.get(), _DetectCD.get()};
	bool failed = !members(ar, "In", _In, 2 * pairs);
	failed |= !member(ar, "Router", *_AnalogRouter);
	// savePresetNames() takes an output archive, so the loading instantiation has to drop this
	// branch at compile time.
	if constexpr (kSaving<Ar>)
		if (pairs > 1)
			failed |= !savePresetNames(ar, *_PresetList);
	failed |= !members(ar, "SignalGain", gains, pairs);
	failed |= !pairMembers(ar, "Detect", detects, pairs);
	failed |= !value(ar, "Standby", _StandbyEnable);
	if (failed)
		CLog::Write(1, "JSON Error Amp %zu %s", 2 * pairs, kSaving<Ar> ? "Save" : "Load");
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
	openLines(1, 1);
	_Gain1 = std::make_unique<SignalGain>(0);
	watchPinkNoise(2);
	bridgeFrom(*_MonoAB, *_BridgeAB);
	_AnalogRouter->mSetJSONInput(1);
	_AnalogRouter->mSetJSONOutput(2);

	// The result picks the log word and nothing else; mApplySettingsFile() runs in either case.
	const bool present = std::ifstream(platform::path(mGetSettingsPath())).is_open();
	CLog::Write(1, present ? "Load\n" : "New\n");
	if (mApplySettingsFile())
		CLog::Write(1, "Vol: %d\n", _In[0]->mVolume()->mGetVolume());
}

ampg1_2C::~ampg1_2C() = default;

// One input is scanned and both feeding inputs are 1, so a gain of -144 on input 1 is enough to
// arm the pair even with its cross points open.
void ampg1_2C::visit(Element*)
{
	// Only input 1 feeds this model's pair.
	arm(0, pairSilent(*_AnalogRouter, 1, 2, 1, 1, 1));
}

void ampg1_2C::mPollAmpStandby()
{
	if (!_StandbyEnable) {
		_StandbyAB->mSetValue(1);
		return;
	}
	const bool awake = _StbyFlagAB->mGetValue();
	CLog::Write(1, awake ? "STBY Off\n" : "STBY On\n");
	_StandbyAB->mSetValue(awake ? 1 : 0);
}

uint8_t ampg1_2C::mPNCallback()
{
	pinkNoise(1);
	return 0;
}

void ampg1_2C::mSaveRecord(record::Out& ar)
{
	records(ar, 1);
}

void ampg1_2C::mLoadRecord(record::In& ar)
{
	records(ar, 1);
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

ampg1_4C::ampg1_4C(std::string settingsPath, std::string presetDir)
	: AmpFourChannel(std::move(presetDir), "ampg1_4c")
{
	mSetSettingsPath(std::move(settingsPath));
	openLines(2, 2);
	_Gain1 = std::make_unique<SignalGain>(0);
	_Gain2 = std::make_unique<SignalGain>(1);
	watchPinkNoise(4);
	bridgeFrom(*_MonoAB, *_BridgeAB);
	bridgeFrom(*_MonoCD, *_BridgeCD);
	// Comes last because loading writes into the gains and router built above, and the settings
	// path must already be set.
	mApplySettingsFile();
}

ampg1_4C::~ampg1_4C() = default;

void ampg1_4C::visit(Element*)
{
	arm(0, pairArmed(1, 2));
	arm(1, pairArmed(3, 4));
}

uint8_t ampg1_4C::mPNCallback()
{
	pinkNoise(2);
	return 0;
}

void ampg1_4C::mSaveRecord(record::Out& ar)
{
	records(ar, 2);
}

void ampg1_4C::mLoadRecord(record::In& ar)
{
	records(ar, 2);
}
