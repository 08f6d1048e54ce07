/*
 * Sets up a 1701 model with a speaker path, a line path and one network output strip. The
 * constructor downloads the DSP program, creates the controls on its addresses, sets the speaker
 * limit from the AT power line and applies the settings file last. Saving and loading go through
 * the same named entries, one for each control.
 */
#include "zeltadsp/krzr25.h"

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

// Speaker limit by the AT line: {limiter threshold, attenuation, PoE mode}.
struct ATRow {
	int8_t threshold;
	int16_t attenuation;
	uint8_t poeMode;
};
constexpr ATRow kATNotZero = {-21, -24, 0};
// A zero AT reading allows the higher limits, 4 above the other row for the threshold and 3 for
// the attenuation.
constexpr ATRow kATZero = {-17, -21, 1};

}  // namespace

zeltadsp::FirstInstance<krzr25> krzr25::_kr;

krzr25* krzr25::mGetInstance()
{
	return mGetInstance("krzr25.json");
}

krzr25* krzr25::mGetInstance(std::string settingsPath)
{
	// The path is used only if this factory runs; otherwise it is dropped.
	return _kr.get([&] { return new krzr25(std::move(settingsPath)); });
}

krzr25::krzr25(std::string settingsPath) : SettingsModel("krzr25")
{
	// Has to come first, because the controls below address memory of this program.
	KRZR25::default_download_IC_1();
	_SpkMute = std::make_unique<Mute>(kZR25SpkMute, false, k1701);
	_LineMute = std::make_unique<Mute>(kZR25LineMute, false, k1701);
	_LineVol = std::make_unique<Volume>(kZR25LineVol, 0, k1701, true);
	_SpkVol = std::make_unique<Volume>(kZR25SpkVol, 0, k1701, true);
	_SpkNegVol = std::make_unique<Volume>(kZR25SpkNegVol, 0, k1701, true);
	_Channel = zeltadsp::makeStrip<OutputChannelZR>(kZR25Output);
	_Channel->mSetName("Network");
	_Channel->mSetColor("grey");
	_SpkLimiter = std::make_unique<Limiter>(kZR25SpkLimiter, kZR25SpkLimiterSecond, kZR25SpkLimiting, 0, 12,
						50, k1701);
	_AT = std::make_unique<GPIOIN>(zeltadsp::powersense::kATLine);

	const uint16_t at = zeltadsp::powersense::readAT(*_AT);
	CLog::Write(1, "AT State: %d\n", at);
	_SpkLimiter->mSetRMSTC(kSpeakerRMSTC);
	// AT 0 gives threshold -17, attenuation -21 and mode 1; any other reading gives -21, -24 and
	// 0.
	const ATRow& row = at == 0 ? kATZero : kATNotZero;
	_SpkLimiter->mSetThreshold(row.threshold);
	_SpkNegVol->mSetVoume(row.attenuation);
	_POEMode = row.poeMode;

	mSetSettingsPath(std::move(settingsPath));
	// Runs last so that stored settings replace the defaults above. The record has no entry for
	// the limiter or _SpkNegVol, so the limits taken from the AT line stay in force.
	mApplySettingsFile();
}

krzr25::~krzr25() = default;

void krzr25::mSaveRecord(zeltadsp::record::Out& ar)
{
	bool failed = !nested(ar, "SpkMute", [&] { _SpkMute->save(ar); });
	// The |= does not short-circuit, so the remaining entries are still written after one fails.
	failed |= !nested(ar, "LineMute", [&] { _LineMute->save(ar); });
	failed |= !nested(ar, "SpkVol", [&] { _SpkVol->save(ar); });
	failed |= !nested(ar, "LineVol", [&] { _LineVol->save(ar); });
	// Reports the mode of the last writer; never read back.
	failed |= !zeltadsp::record::put(ar, "POEMode", unsigned{_POEMode});
	failed |= !nested(ar, "Ch1", [&] { _Channel->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}

void krzr25::mLoadRecord(zeltadsp::record::In& ar)
{
	// Entries are tried independently here too; a bad one is logged once at the end and does not
	// stop the others from loading.
	bool failed = !nested(ar, "SpkMute", [&] { _SpkMute->load(ar); });
	failed |= !nested(ar, "LineMute", [&] { _LineMute->load(ar); });
	failed |= !nested(ar, "SpkVol", [&] { _SpkVol->load(ar); });
	failed |= !nested(ar, "LineVol", [&] { _LineVol->load(ar); });
	failed |= !nested(ar, "Ch1", [&] { _Channel->load(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Mixer");
}
