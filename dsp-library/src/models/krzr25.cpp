/*
 * Builds a speaker and line model whose speaker limit follows the AT line, read once at
 * construction. The limit is set before the settings file is applied, and the record carries
 * neither the limiter nor the attenuation, so a load leaves both as the AT reading set them.
 */
#include "zeltadsp/krzr25.h"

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

constexpr zeltadsp::speaker::ATRow kATNotZero = {-21, -24, 0};
constexpr zeltadsp::speaker::ATRow kATZero = {-17, -21, 1};

}  // namespace

zeltadsp::FirstInstance<krzr25> krzr25::_kr;

krzr25* krzr25::mGetInstance()
{
	return mGetInstance("krzr25.json");
}

krzr25* krzr25::mGetInstance(std::string settingsPath)
{
	return _kr.get([&] { return new krzr25(std::move(settingsPath)); });
}

krzr25::krzr25(std::string settingsPath) : SpeakerLineModel("krzr25")
{
	KRZR25::default_download_IC_1();
	zeltadsp::speaker::buildBlocks({kZR25SpkMute, kZR25LineMute, kZR25LineVol, kZR25SpkVol, kZR25SpkNegVol}, _SpkMute,
				       _LineMute, _LineVol, _SpkVol, _SpkNegVol);
	_Channel = zeltadsp::makeStrip<OutputChannelZR>(kZR25Output);
	_Channel->mSetName("Network");
	_Channel->mSetColor("grey");
	_SpkLimiter = std::make_unique<Limiter>(kZR25SpkLimiter, kZR25SpkLimiterSecond, kZR25SpkLimiting, 0, 12,
						50, k1701);
	_AT = std::make_unique<GPIOIN>(zeltadsp::powersense::kATLine);
	// A reading of 0 sets threshold -17, attenuation -21 and mode 1; any other reading takes the
	// lower pair, -21 and -24, with mode 0.
	zeltadsp::speaker::limitByAT(*_AT, *_SpkLimiter, kSpeakerRMSTC, *_SpkNegVol, kATZero, kATNotZero, _POEMode);

	mSetSettingsPath(std::move(settingsPath));
	mApplySettingsFile();
}

krzr25::~krzr25() = default;

void krzr25::mSaveRecord(zeltadsp::record::Out& ar)
{
	if (!zeltadsp::speaker::records(ar, *_SpkMute, *_LineMute, *_SpkVol, *_LineVol, _POEMode, *_Channel))
		CLog::Write(4, "JSON Error Mixer");
}

void krzr25::mLoadRecord(zeltadsp::record::In& ar)
{
	// Loading skips POEMode, so _POEMode keeps the value from this start's AT reading.
	if (!zeltadsp::speaker::records(ar, *_SpkMute, *_LineMute, *_SpkVol, *_LineVol, _POEMode, *_Channel))
		CLog::Write(4, "JSON Error Mixer");
}
