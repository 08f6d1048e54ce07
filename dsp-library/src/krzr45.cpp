/*
 * Sets up a 1701 model with speaker and line paths, an output strip, an input strip and an input
 * switch. The constructor downloads the program, creates the controls, measures the PoE class on
 * three GPIO lines to choose the speaker limit, and then applies the settings file. The class is
 * kept in _POEMode, which later measurements refresh and saving reports.
 */
#include "zeltadsp/krzr45.h"

#include <utility>

#include "StripFromTable.h"
#include "zeltadsp/NetworkModelAddresses.h"
#include "zeltadsp/PowerSense.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp::addresses;
using zeltadsp::record::nested;

namespace {

constexpr bool k1701 = true;
constexpr uint16_t kSpeakerRMSTC = 10000;

// Speaker limit (limiter threshold and attenuation, dB) by PoE class.
int8_t speakerLimit(uint8_t poeClass)
{
	// Class 3 and below gives -11, class 4 gives -7 and class 5 or more gives -4, so more supply
	// power allows a louder speaker.
	if (poeClass <= 3)
		return -11;
	if (poeClass == 4)
		return -7;
	return -4;
}

}  // namespace

zeltadsp::FirstInstance<krzr45> krzr45::_kr;

krzr45* krzr45::mGetInstance()
{
	return mGetInstance("krzr45.json");
}

krzr45* krzr45::mGetInstance(std::string settingsPath)
{
	return _kr.get([&] { return new krzr45(std::move(settingsPath)); });
}

krzr45::krzr45(std::string settingsPath) : SettingsModel("krzr45")
{
	// The addresses used below belong to this program, so it is loaded before the controls are
	// created.
	KRZR45::default_download_IC_1();
	_SpkMute = std::make_unique<Mute>(kZR45SpkMute, false, k1701);
	_LineMute = std::make_unique<Mute>(kZR45LineMute, false, k1701);
	_LineVol = std::make_unique<Volume>(kZR45LineVol, 0, k1701, true);
	_SpkVol = std::make_unique<Volume>(kZR45SpkVol, 0, k1701, true);
	_SpkNegVol = std::make_unique<Volume>(kZR45SpkNegVol, 0, k1701, true);
	_Channel = zeltadsp::makeStrip<OutputChannelZR>(kZR45Output);
	_Channel->mSetName("Output");
	_Channel->mSetColor("grey");
	_Input = zeltadsp::makeStrip<InputChannelZR>(kZR45Input, kZR45InputGainChannel);
	_Input->mSetName("Input");
	_Input->mSetColor("grey");
	_SpkLimiter = std::make_unique<Limiter>(kZR45SpkLimiter, kZR45SpkLimiterSecond, kZR45SpkLimiting, 0, 12,
						50, k1701);
	_T0 = std::make_unique<GPIOIN>(zeltadsp::powersense::kT0Line);
	_T1 = std::make_unique<GPIOIN>(zeltadsp::powersense::kT1Line);
	_T2 = std::make_unique<GPIOIN>(zeltadsp::powersense::kT2Line);
	_InSw = std::make_unique<Switch>(kZR45InputSwitch, 1, k1701);
	// Starts in position 0, the one mGetSWPosNet reports as true.
	_InSw->mSetActive(0);

	_SpkLimiter->mSetRMSTC(kSpeakerRMSTC);
	// Needs _T0, _T1 and _T2 to exist already. The one result serves as both threshold and
	// attenuation; class 4 sets both to -7.
	const int8_t limit = speakerLimit(mGetPOEMode());
	_SpkLimiter->mSetThreshold(limit);
	_SpkNegVol->mSetVoume(limit);

	mSetSettingsPath(std::move(settingsPath));
	// Comes after the defaults so that stored values win. Limiter and _SpkNegVol are not in the
	// record, so the limit from the PoE class is kept.
	mApplySettingsFile();
}

krzr45::~krzr45() = default;

uint8_t krzr45::mGetPOEMode()
{
	// Measures again on each call and stores the result, but leaves the limiter and attenuation as
	// the constructor set them.
	_POEMode = static_cast<uint8_t>(zeltadsp::powersense::readPOEClass(*_T0, *_T1, *_T2));
	CLog::Write(1, "POE Class: %d\n", _POEMode);
	return _POEMode;
}

bool krzr45::mGetSWPosNet()
{
	// Asks the switch for its position through mReadActive and does not rely on a copy kept in
	// this class.
	return _InSw->mReadActive() == 0;
}

void krzr45::mSaveRecord(zeltadsp::record::Out& ar)
{
	bool failed = !nested(ar, "SpkMute", [&] { _SpkMute->save(ar); });
	// With |= each entry is written even if an earlier one failed.
	failed |= !nested(ar, "LineMute", [&] { _LineMute->save(ar); });
	failed |= !nested(ar, "SpkVol", [&] { _SpkVol->save(ar); });
	failed |= !nested(ar, "LineVol", [&] { _LineVol->save(ar); });
	// Reports the class measured by the last writer; never read back.
	failed |= !zeltadsp::record::put(ar, "POEMode", unsigned{_POEMode});
	failed |= !nested(ar, "Ch1", [&] { _Channel->save(ar); });
	failed |= !nested(ar, "In1", [&] { _Input->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}

void krzr45::mLoadRecord(zeltadsp::record::In& ar)
{
	// POEMode is left out because the class depends on the present supply and not on the one in
	// use when the file was written.
	bool failed = !nested(ar, "SpkMute", [&] { _SpkMute->load(ar); });
	failed |= !nested(ar, "LineMute", [&] { _LineMute->load(ar); });
	failed |= !nested(ar, "SpkVol", [&] { _SpkVol->load(ar); });
	failed |= !nested(ar, "LineVol", [&] { _LineVol->load(ar); });
	failed |= !nested(ar, "Ch1", [&] { _Channel->load(ar); });
	failed |= !nested(ar, "In1", [&] { _Input->load(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}
