/*
 * Builds and labels the strips of a two-input, two-output model, and saves and loads them as one
 * JSON record. The constructor downloads the program, builds the strips, then applies the settings
 * file. mSaveRecord and mLoadRecord use the same four keys, so a key renamed in one must be
 * renamed in the other.
 */
#include "zeltadsp/krzr450p.h"

#include <utility>

#include "StripFromTable.h"
#include "zeltadsp/NetworkModelAddresses.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp::addresses;
using zeltadsp::makeStrip;
using zeltadsp::record::nested;

zeltadsp::FirstInstance<krzr450p> krzr450p::_kr;

krzr450p* krzr450p::mGetInstance()
{
	return mGetInstance("krzr450p.json");
}

krzr450p* krzr450p::mGetInstance(std::string settingsPath)
{
	// The lambda captures the path by reference, so it is moved from only if the factory runs.
	return _kr.get([&] { return new krzr450p(std::move(settingsPath)); });
}

krzr450p::krzr450p(std::string settingsPath) : SettingsModel("krzr450p")
{
	KRZR450P::default_download_IC_1();
	_In1 = makeStrip<InputChannelZR450P>(kZR450PIn1, kZR450PIn1GainChannel);
	_In1->mSetName("In 1");
	_In1->mSetColor("grey");
	_In2 = makeStrip<InputChannelZR450P>(kZR450PIn2, kZR450PIn2GainChannel);
	_In2->mSetName("In 2");
	_In2->mSetColor("grey");
	_Out1 = makeStrip<OutputChannelZR450P>(kZR450POut1);
	_Out1->mSetName("Out 1");
	_Out1->mSetColor("grey");
	_Out2 = makeStrip<OutputChannelZR450P>(kZR450POut2);
	_Out2->mSetName("Out 2");
	_Out2->mSetColor("grey");
	// Comes after the strips are built: mLoadRecord dereferences all four without a null check.
	mSetSettingsPath(std::move(settingsPath));
	mApplySettingsFile();
}

krzr450p::~krzr450p() = default;

void krzr450p::mSaveRecord(zeltadsp::record::Out& ar)
{
	bool failed = !nested(ar, "In1", [&] { _In1->save(ar); });
	// The |= does not short-circuit, so a failed strip does not keep the later ones from being
	// saved.
	failed |= !nested(ar, "In2", [&] { _In2->save(ar); });
	failed |= !nested(ar, "Out1", [&] { _Out1->save(ar); });
	failed |= !nested(ar, "Out2", [&] { _Out2->save(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Amp 2 Save");
}

void krzr450p::mLoadRecord(zeltadsp::record::In& ar)
{
	bool failed = !nested(ar, "In1", [&] { _In1->load(ar); });
	failed |= !nested(ar, "In2", [&] { _In2->load(ar); });
	failed |= !nested(ar, "Out1", [&] { _Out1->load(ar); });
	failed |= !nested(ar, "Out2", [&] { _Out2->load(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Amp 2 Load");
}
