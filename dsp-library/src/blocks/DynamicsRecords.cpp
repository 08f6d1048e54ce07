// Settings-file records of the dynamics blocks. The compressor family
// stores every key first and then runs its setters through the virtual
// operations, so each block's own curve is what reaches the DSP.
#include <string>

#include "zeltadsp/CompressorRMS.h"
#include "zeltadsp/Ducker.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/LimiterRMS.h"
#include "zeltadsp/NoiseGate.h"
#include "zeltadsp/PeakEnvelope.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp;
using record::get;
using record::getNumber;
using record::put;
using record::truncated;

void Limiter::save(cereal::JSONOutputArchive& ar)
{
	// put stands on the right of |= and not behind ||, so a failed key does not stop the later
	// ones from being written. The Max and Min entries are not read back by load.
	bool failed = !put(ar, "Threshold", int{iThreshold});
	failed |= !put(ar, "Threshold Max", 24);
	failed |= !put(ar, "Threshold Min", -90);
	failed |= !put(ar, "Decay", unsigned{uDecay});
	failed |= !put(ar, "Decay Max", 23);
	failed |= !put(ar, "Decay Min", 5);
	failed |= !put(ar, "RMSTC", unsigned{uRMSTC});
	failed |= !put(ar, "RMSTC Max", 10000);
	failed |= !put(ar, "RMSTC Min", 1);
	// Live state for the reader of the record; load ignores it.
	failed |= !put(ar, "Limiting", mGetLimiterActive());
	if (failed)
		CLog::Write(4, "JSON Error Limiter");
}

void Limiter::load(cereal::JSONInputArchive& ar)
{
	bool failed = !get(ar, "Threshold", iThreshold);
	failed |= !get(ar, "Decay", uDecay);
	failed |= !get(ar, "RMSTC", uRMSTC);
	// The setters run even if a key failed, so the DSP matches whatever the fields hold by then.
	mSetThreshold(iThreshold);
	mSetRMSTC(uRMSTC);
	mSetDecay(uDecay);
	if (failed)
		CLog::Write(4, "JSON Error Limiter");
}

// The keys shared by NoiseGate, CompressorRMS and LimiterRMS. The result is true when all were
// written; the caller adds its own keys and logs once.
bool Compressor::mSaveGateMembers(cereal::JSONOutputArchive& ar)
{
	bool failed = !put(ar, "Enable", bEnabled);
	failed |= !put(ar, "Threshold", truncated(fThreshold));
	// The threshold limits come from the block's members, while the other limits below are fixed
	// numbers.
	failed |= !put(ar, "Threshold Max", fMaxThreshold);
	failed |= !put(ar, "Threshold Min", fMinThreshold);
	failed |= !put(ar, "Attack", truncated(fAttack));
	failed |= !put(ar, "Attack Max", 500);
	failed |= !put(ar, "Attack Min", 1);
	failed |= !put(ar, "Hold", truncated(fHold));
	failed |= !put(ar, "Hold Max", 500);
	failed |= !put(ar, "Hold Min", 1);
	failed |= !put(ar, "Decay", truncated(fDecay));
	failed |= !put(ar, "Decay Max", 2000);
	failed |= !put(ar, "Decay Min", 0);
	return !failed;
}

// Fills the fields only. Nothing is sent yet, so a derived block can read its own keys before a
// setter runs.
bool Compressor::mLoadGateMembers(cereal::JSONInputArchive& ar)
{
	bool failed = !get(ar, "Enable", bEnabled);
	failed |= !getNumber(ar, "Threshold", fThreshold);
	failed |= !getNumber(ar, "Attack", fAttack);
	failed |= !getNumber(ar, "Hold", fHold);
	failed |= !getNumber(ar, "Decay", fDecay);
	return !failed;
}

// Sends the loaded values to the DSP. bEnabled is left out: each loader calls mSetEnable itself,
// after the other settings are in place.
void Compressor::mApplyGateMembers()
{
	mSetThreshold(fThreshold);
	mSetAttackMS(fAttack);
	mSetDecayMS(fDecay);
	mSetHoldMS(fHold);
}

void NoiseGate::save(cereal::JSONOutputArchive& ar)
{
	if (!mSaveGateMembers(ar))
		CLog::Write(4, "JSON Error NG");
}

void NoiseGate::load(cereal::JSONInputArchive& ar)
{
	const bool ok = mLoadGateMembers(ar);
	mApplyGateMembers();
	mSetEnable(bEnabled);
	if (!ok)
		CLog::Write(4, "JSON Error NG");
}

void CompressorRMS::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !mSaveGateMembers(ar);
	failed |= !put(ar, "Knee", unsigned{uKnee});
	failed |= !put(ar, "Knee Max", 100);
	failed |= !put(ar, "Knee Min", 1);
	failed |= !put(ar, "Ratio", fRatio);
	failed |= !put(ar, "Ratio Max", 100);
	failed |= !put(ar, "Ratio Min", 1);
	if (failed)
		CLog::Write(4, "JSON Error CompRMS");
}

void CompressorRMS::load(cereal::JSONInputArchive& ar)
{
	bool failed = !mLoadGateMembers(ar);
	// Knee and ratio are read before the first setter, so a setter that uses several fields does
	// not meet a mix of old and new ones.
	failed |= !get(ar, "Knee", uKnee);
	failed |= !getNumber(ar, "Ratio", fRatio);
	mSetKnee(uKnee);
	mApplyGateMembers();
	mSetRatio(fRatio);
	mSetEnable(bEnabled);
	if (failed)
		CLog::Write(4, "JSON Error CompRMS");
}

void LimiterRMS::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !mSaveGateMembers(ar);
	failed |= !put(ar, "Ratio", fRatio);
	if (failed)
		CLog::Write(4, "JSON Error CompRMS");
}

void LimiterRMS::load(cereal::JSONInputArchive& ar)
{
	// "Ratio" is written for the front end only: a limiter keeps its own.
	const bool ok = mLoadGateMembers(ar);
	mApplyGateMembers();
	mSetEnable(bEnabled);
	if (!ok)
		CLog::Write(4, "JSON Error CompRMS");
}

void PeakEnvelope::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !put(ar, "Hold", unsigned{uHoldMS});
	failed |= !put(ar, "Hold Max", 2000);
	failed |= !put(ar, "Hold Min", 0);
	failed |= !put(ar, "Decay", unsigned{uDecay});
	failed |= !put(ar, "Decay Max", 1000);
	failed |= !put(ar, "Decay Min", 0);
	if (failed)
		CLog::Write(4, "JSON Error Comp");
}

void PeakEnvelope::load(cereal::JSONInputArchive& ar)
{
	// Both fields are read before either setter runs, and both setters run whatever the reads
	// returned.
	bool failed = !get(ar, "Hold", uHoldMS);
	failed |= !get(ar, "Decay", uDecay);
	mSetHoldMS(uHoldMS);
	mSetDecayKPS(uDecay);
	if (failed)
		CLog::Write(4, "JSON Error Comp");
}

void Ducker::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !put(ar, "Master", sMaster);
	failed |= !put(ar, "Channels", unsigned{uChannels});
	failed |= !put(ar, "DuckedIn1", bDucked[0]);
	failed |= !put(ar, "DuckedIn2", bDucked[1]);
	failed |= !put(ar, "DuckedIn3", bDucked[2]);
	failed |= !put(ar, "DuckedIn4", bDucked[3]);
	failed |= !put(ar, "Threshold", truncated(fThreshold));
	failed |= !put(ar, "Threshold Max", 21);
	failed |= !put(ar, "Threshold Min", -135);
	failed |= !put(ar, "Hold", truncated(fHold));
	failed |= !put(ar, "Hold Max", 500);
	failed |= !put(ar, "Hold Min", 1);
	if (failed)
		CLog::Write(4, "JSON Error Ducker");
}

void Ducker::load(cereal::JSONInputArchive& ar)
{
	// The master is taken only through its setter: an unknown name keeps
	// the master in force.
	std::string master = sMaster;
	bool failed = !get(ar, "Master", master);
	// Read into a wide number and checked before the cast: 260 narrowed to eight bits would be 4
	// and look valid.
	unsigned channels = uChannels;
	// A missing or out-of-range count keeps the present uChannels and is logged as an error.
	if (get(ar, "Channels", channels) && channels >= 1 && channels <= kInputs)
		uChannels = static_cast<uint8_t>(channels);
	else
		failed = true;
	// The flags are in place before mSetMaster, whose routing update already uses them.
	failed |= !get(ar, "DuckedIn1", bDucked[0]);
	failed |= !get(ar, "DuckedIn2", bDucked[1]);
	failed |= !get(ar, "DuckedIn3", bDucked[2]);
	failed |= !get(ar, "DuckedIn4", bDucked[3]);
	failed |= !getNumber(ar, "Threshold", fThreshold);
	failed |= !getNumber(ar, "Hold", fHold);
	// Comes after the channel count, because mSetMaster checks against it: with 2 channels, "IN3"
	// is refused and the old master stays.
	mSetMaster(master);
	// fHold and fThreshold already hold the loaded values, so the compressor is set directly.
	_comp->mSetHoldMS(fHold);
	_comp->mSetThreshold(fThreshold);
	_comp->mWriteCompStdRMS();
	// A refused master leaves mSetMaster before it updates the routing, so this call is what makes
	// the loaded flags count in that case.
	mUpdateDucker();
	if (failed)
		CLog::Write(4, "JSON Error Ducker");
}
