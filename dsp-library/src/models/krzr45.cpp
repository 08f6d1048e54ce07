/*
 * Builds a speaker and line model with one input strip and an input switch, and limits the speaker
 * by the PoE class read from three GPIO lines. The class is read after those lines exist and
 * before the settings file is applied; the limit itself is not recorded, so a load does not change
 * it.
 */
#include "zeltadsp/krzr45.h"

#include <utility>

#include "SpeakerLineBlocks.h"
#include "StripFromTable.h"
#include "zeltadsp/NetworkModelAddresses.h"
#include "zeltadsp/PowerSense.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp::addresses;

namespace {

constexpr bool k1701 = true;
constexpr uint16_t kSpeakerRMSTC = 10000;

// Speaker limit (limiter threshold and attenuation, dB) by PoE class.
int8_t speakerLimit(uint8_t poeClass)
{
	// Classes 0 to 3 share the lowest limit: class 2 gives -11, class 4 gives -7 and class 5 or
	// above gives -4.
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

krzr45::krzr45(std::string settingsPath) : SpeakerLineModel("krzr45")
{
	KRZR45::default_download_IC_1();
	zeltadsp::speaker::buildBlocks({kZR45SpkMute, kZR45LineMute, kZR45LineVol, kZR45SpkVol, kZR45SpkNegVol}, _SpkMute,
				       _LineMute, _LineVol, _SpkVol, _SpkNegVol);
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
	_InSw->mSetActive(0);

	_SpkLimiter->mSetRMSTC(kSpeakerRMSTC);
	// One number serves as both limiter threshold and attenuation, so class 4 sets both to -7.
	const int8_t limit = speakerLimit(mGetPOEMode());
	_SpkLimiter->mSetThreshold(limit);
	_SpkNegVol->mSetVoume(limit);

	mSetSettingsPath(std::move(settingsPath));
	mApplySettingsFile();
}

krzr45::~krzr45() = default;

uint8_t krzr45::mGetPOEMode()
{
	// Reads the lines again on each call and updates the mode that a save writes, but leaves the
	// speaker limit as the constructor set it.
	_POEMode = static_cast<uint8_t>(zeltadsp::powersense::readPOEClass(*_T0, *_T1, *_T2));
	CLog::Write(1, "POE Class: %d\n", _POEMode);
	return _POEMode;
}

bool krzr45::mGetSWPosNet()
{
	// Asks the switch for its position through mReadActive(); 0 is also the position chosen at
	// construction.
	return _InSw->mReadActive() == 0;
}

template <class Ar>
void krzr45::records(Ar& ar)
{
	bool failed = !zeltadsp::speaker::records(ar, *_SpkMute, *_LineMute, *_SpkVol, *_LineVol, _POEMode, *_Channel);
	// The input strip is still tried when an earlier member failed, and one message covers both
	// results.
	failed |= !zeltadsp::record::member(ar, "In1", *_Input);
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}

void krzr45::mSaveRecord(zeltadsp::record::Out& ar)
{
	records(ar);
}

void krzr45::mLoadRecord(zeltadsp::record::In& ar)
{
	records(ar);
}
