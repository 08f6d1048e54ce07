/*
 * Controls the amplifier models with two and four channels. The base class downloads the shared
 * AMP4 program and builds network strips, analog strips, the input router, mutes and switches; the
 * derived classes add GPIO lines, temperature sensors and the analog mode of each channel. A mode
 * change sets the channel's analog mute and selector, and arms or disarms its pair. Loading first
 * fills the mode texts and then applies them through the mode setters, so stored modes reach the
 * hardware the same way as direct calls.
 */
#include "zeltadsp/AMP.h"

#include "AmpModelShared.h"
#include "AmpStripBuild.h"
#include "zeltadsp/AmpAddressTables.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/eDSPReturn.h"

using namespace zeltadsp;
using namespace zeltadsp::amp;

namespace {
const char* const kModeKeys[4] = {"AnalogModeCH1", "AnalogModeCH2", "AnalogModeCH3", "AnalogModeCH4"};
}  // namespace

AMP::AMP(std::string topNode) : SettingsModel(std::move(topNode))
{
	AMP4::default_download_IC_1();

	for (size_t k = 0; k < 4; ++k)
		_Net[k] = buildStrip<InputChannel>(*ampaddr::kAmp[k]);
	labelStrips(_Net, "Network ");
	// The analog strips use table entries 4 and 5, after the four network ones.
	for (size_t k = 0; k < 2; ++k)
		_Analog[k] = buildStrip<AmpAnalogChannel>(*ampaddr::kAmp[4 + k], static_cast<uint8_t>(k));
	labelStrips(_Analog, "Analog ");
	for (auto& strip : _Analog)
		strip->mSignalDetect()->mSetThreshold(-50);

	_Router = std::make_unique<RouterSimple>(42, 4, 4);
	mResetInputMap();

	const uint16_t switches[4] = {1959, 1947, 1951, 1955};
	const uint16_t mutes[4] = {1903, 1906, 1909, 1912};
	const uint16_t selectors[4] = {1931, 1935, 1939, 1943};
	for (size_t k = 0; k < 4; ++k) {
		_Switch[k] = std::make_unique<Switch>(switches[k], 1, false);
		_Switch[k]->mSetActive(0);
	}
	for (size_t k = 0; k < 4; ++k)
		_AnalogMute[k] = std::make_unique<Mute>(mutes[k], true, false);
	for (size_t k = 0; k < 4; ++k) {
		_Selector[k] = std::make_unique<Switch>(selectors[k], 1, false);
		// Selectors 2 and 3 are not set here; amp4c::setMode sets a selector when its channel gets
		// an analog mode.
		if (k < 2)
			_Selector[k]->mSetActive(1);
	}
	const uint16_t bridges[2] = {1963, 1967};
	for (size_t k = 0; k < 2; ++k) {
		_BridgeSw[k] = std::make_unique<Switch>(bridges[k], 1, false);
		_BridgeSw[k]->mSetActive(1);
	}
	_DSPAccess = std::make_unique<TLVDSPControl>(0, false);
}

AMP::~AMP() = default;

int AMP::mResetInputMap()
{
	return resetMatrix(*_Router);
}

// Inputs and outputs count from 1, and 0 means no input or an output out of range. The scan does
// not stop at the first match, so if inputs 2 and 4 both have gain 0 the answer is 4.
uint8_t AMP::mGetOutputMap(uint8_t output)
{
	if (output < 1 || output > 4)
		return 0;
	uint8_t found = 0;
	for (uint8_t i = 1; i <= 4; ++i)
		if (_Router->mGetCrossGain(static_cast<uint8_t>(i - 1), static_cast<uint8_t>(output - 1)) == 0)
			found = i;
	return found;
}

int AMP::muteAnalog(size_t n, bool mute)
{
	_AnalogMute[n]->mSetMute(mute);
	// Clearing the lowest bit gives the first channel of the pair: n = 3 gives channels 2 and 3,
	// pair 1. The pair is armed only while both are muted.
	const size_t first = n & ~size_t{1};
	const uint8_t pair = static_cast<uint8_t>(n / 2);
	arm(pair, _AnalogMute[first]->mGetMute() && _AnalogMute[first + 1]->mGetMute());
	return 0;
}

void AMP::arm(uint8_t pair, bool armed)
{
	amp::arm(*_DSPAccess, pair, armed);
}

// One body for saving and loading, so both use the same keys in the same order. Two channels come
// with one analog strip, four with two.
template <class Ar>
void AMP::records(Ar& ar, size_t channels, const char* end)
{
	const size_t analogs = channels / 2;
	bool failed = !members(ar, "In", _Net, channels);
	failed |= !members(ar, "In", _Analog, analogs, 5);
	// When loading, this fills only the texts; the derived class has to apply them afterwards.
	for (size_t k = 0; k < channels; ++k)
		failed |= !value(ar, kModeKeys[k], _ModeText[k]);
	if (failed)
		CLog::Write(4, "JSON Error Amp %zu %s%s", channels, kSaving<Ar> ? "Save" : "Load", end);
}

int AMP::mapInput(uint8_t input, uint8_t output, uint8_t inputs)
{
	// The matrix has four outputs: a higher one could never be routed.
	if (input < 1 || input > inputs || output < 1 || output > 4)
		return eDSPReturnFailure;
	// Rewrites the whole column so that the output has a single source. Input 2 to output 3 sets
	// row 1 of column 2 to gain 0 and the other rows to kMuted.
	for (uint8_t i = 1; i <= inputs; ++i)
		_Router->mSetCrossGain(static_cast<uint8_t>(i - 1), static_cast<uint8_t>(output - 1),
				       i == input ? 0 : kMuted);
	return eDSPReturnSuccess;
}

// --- two channels -----------------------------------------------------------

amp2c::amp2c(std::string path) : AMP("amp2c")
{
	mSetSettingsPath(std::move(path));
	openPairLines(1, {&_ClipAB1, nullptr}, {&_ClipAB2, nullptr}, {&_BridgeAB, nullptr}, {&_DisRPAB, nullptr},
		      Slots<GPIODriver>{&_MuteAB, nullptr});
	openTemps(1, 1, {&_TempAB, nullptr});
	bridgeFrom(*_BridgeSw[0], *_BridgeAB);
	// The explicit type selects the numeric setter; mLoadRecord calls the one that takes text.
	// Both channels start in mode 0, muted and armed, before the file can change them.
	mSetAnalogModeCh1(uint8_t{0});
	mSetAnalogModeCh2(uint8_t{0});
	mApplySettingsFile();
}

amp2c::~amp2c() = default;

// Mode 1 selects the analog input and any other value means none. The result is 0 for a change and
// 1 if the mode stayed the same, but the controls are written in both cases.
int amp2c::setMode(size_t ch, uint8_t mode)
{
	const uint8_t previous = _Mode[ch];
	if (mode == 1) {
		_Mode[ch] = 1;
		_ModeText[ch] = "Analog1";
		_AnalogMute[ch]->mSetMute(false);
		_Selector[ch]->mSetActive(0);
		arm(0, false);
	} else {
		_Mode[ch] = 0;
		_ModeText[ch] = "None";
		_AnalogMute[ch]->mSetMute(true);
		// 1 - ch is the other channel; while that one is on analog, the pair must stay disarmed.
		if (_Mode[1 - ch] != 1)
			arm(0, true);
	}
	return _Mode[ch] == previous ? 1 : 0;
}

void amp2c::mSaveRecord(record::Out& ar)
{
	records(ar, 2, "");
}

void amp2c::mLoadRecord(record::In& ar)
{
	records(ar, 2, "");
	// Copied first, because setting a mode rewrites _ModeText.
	const std::string ch1 = _ModeText[0], ch2 = _ModeText[1];
	mSetAnalogModeCh1(ch1);
	mSetAnalogModeCh2(ch2);
}

// --- four channels ----------------------------------------------------------

amp4c::amp4c(std::string path) : AMP("amp4c")
{
	mSetSettingsPath(std::move(path));
	openPairLines(2, {&_ClipAB1, &_ClipCD1}, {&_ClipAB2, &_ClipCD2}, {&_BridgeAB, &_BridgeCD},
		      {&_DisRPAB, &_DisRPCD}, Slots<GPIODriver>{&_MuteAB, &_MuteCD});
	openTemps(2, 2, {&_TempAB, &_TempCD});
	bridgeFrom(*_BridgeSw[0], *_BridgeAB);
	bridgeFrom(*_BridgeSw[1], *_BridgeCD);
	for (size_t ch = 0; ch < 4; ++ch)
		setMode(ch, 0);
	mApplySettingsFile();
	// Works out both pairs again from the actual mutes, since the settings file may have changed
	// them.
	arm(0, _AnalogMute[0]->mGetMute() && _AnalogMute[1]->mGetMute());
	arm(1, _AnalogMute[2]->mGetMute() && _AnalogMute[3]->mGetMute());
}

amp4c::~amp4c() = default;

int amp4c::setMode(size_t ch, uint8_t mode)
{
	const uint8_t previous = _Mode[ch];
	const uint8_t pair = static_cast<uint8_t>(ch / 2);
	if (mode == 1 || mode == 2) {
		_Mode[ch] = mode;
		_ModeText[ch] = mode == 1 ? "Analog1" : "Analog2";
		_AnalogMute[ch]->mSetMute(false);
		// Mode 1 is selector position 0, mode 2 is position 1.
		_Selector[ch]->mSetActive(static_cast<uint8_t>(mode - 1));
		arm(pair, false);
	} else {
		_Mode[ch] = 0;
		_ModeText[ch] = "None";
		_AnalogMute[ch]->mSetMute(true);
		// ch ^ 1 is the partner in the pair: 2 gives 3 and 3 gives 2. The pair is armed only when
		// neither channel has an analog mode.
		if (_Mode[ch ^ 1] == 0)
			arm(pair, true);
	}
	return _Mode[ch] == previous ? 1 : 0;
}

void amp4c::mSetAmpMute()
{
	bool first = false, second = false;
	for (uint8_t m : _Mode) {
		first |= m == 1;
		second |= m == 2;
	}
	if (!first)
		arm(0, true);
	if (!second)
		arm(1, true);
}

void amp4c::mSaveRecord(record::Out& ar)
{
	records(ar, 4, "\n");
}

void amp4c::mLoadRecord(record::In& ar)
{
	records(ar, 4, "\n");
	// A copy, since setMode replaces the entries of _ModeText during the loop.
	const auto texts = _ModeText;
	for (size_t k = 0; k < 4; ++k)
		setMode(k, fromText(texts[k]));
}
