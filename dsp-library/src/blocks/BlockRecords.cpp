// Settings-file records of the level, gain, switching, routing, delay and
// readback blocks. Each key is guarded on its own; after the keys the
// block's setters run with the fields, so a load rewrites the DSP even when
// every key failed.
#include <string>

#include "zeltadsp/Delay.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/PhaseInvert.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/SignalGain.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/Volume.h"

using namespace zeltadsp;
using record::get;
using record::getNumber;
using record::put;

void Volume::save(cereal::JSONOutputArchive& ar)
{
	// The braces make the compiler object to a field type that int cannot hold in full. The |=
	// form runs each put even after one has failed, so one bad key does not cost the others.
	bool failed = !put(ar, "Volume", int{iVolume});
	// The two limits are constants that load does not read back.
	failed |= !put(ar, "Volume Max", 24);
	failed |= !put(ar, "Volume Min", -144);
	if (failed)
		CLog::Write(4, "JSON Error Vol");
}

void Volume::load(cereal::JSONInputArchive& ar)
{
	const bool failed = !get(ar, "Volume", iVolume);
	mSetVoume(iVolume);
	if (failed)
		CLog::Write(4, "JSON Error Vol");
}

void Mute::save(cereal::JSONOutputArchive& ar)
{
	put(ar, "Mute", bMute);
}

void Mute::load(cereal::JSONInputArchive& ar)
{
	const bool failed = !get(ar, "Mute", bMute);
	mSetMute(bMute);
	if (failed)
		CLog::Write(4, "JSON Error Mute");
}

void SignalGain::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !put(ar, "Gain", unsigned{uValue});
	failed |= !put(ar, "Max Gain", 28);
	failed |= !put(ar, "Min Gain", 0);
	if (failed)
		CLog::Write(4, "JSON Error Mic Gain");
}

void SignalGain::load(cereal::JSONInputArchive& ar)
{
	const bool failed = !get(ar, "Gain", uValue);
	mSetGain(uValue);
	if (failed)
		CLog::Write(4, "JSON Error Mic Gain");
}

void Switch::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !put(ar, "State", unsigned{uSwitchState});
	failed |= !put(ar, "Count", unsigned{uSwitchCount});
	if (failed)
		CLog::Write(4, "JSON Error SW");
}

void Switch::load(cereal::JSONInputArchive& ar)
{
	// Only State is taken back; the saved Count does not change uSwitchCount.
	const bool failed = !get(ar, "State", uSwitchState);
	mSetActive(uSwitchState);
	if (failed)
		CLog::Write(4, "JSON Error SW");
}

void ReadbackBool::save(cereal::JSONOutputArchive& ar)
{
	if (!put(ar, "Value", mGetValue()))
		CLog::Write(4, "JSON Error Bool");
}

void ReadbackBool::load(cereal::JSONInputArchive& ar)
{
	// The file's flag stands in the cache until the next read.
	mGetValue();
	// Has to come after mGetValue, whose fresh reading would replace the flag from the file.
	if (!get(ar, "Value", bValue))
		CLog::Write(4, "JSON Error Bool");
}

void ReadbackLevel::save(cereal::JSONOutputArchive& ar)
{
	if (!put(ar, "Value", record::truncated(mGetValue())))
		CLog::Write(4, "JSON Error Level");
}

void ReadbackLevel::load(cereal::JSONInputArchive& ar)
{
	mGetValue();
	// The key is only checked: no member is given the file's level here, and a failed check leads
	// to nothing but the log line.
	if (!record::requireInt(ar, "Value"))
		CLog::Write(4, "JSON Error Level");
}

void SignalDetect::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !put(ar, "Threshold", int{_iThreshold});
	failed |= !put(ar, "Threshold Max", 24);
	failed |= !put(ar, "Threshold Min", -144);
	failed |= !put(ar, "Trigger", _uTriggerTimeS);
	failed |= !put(ar, "Trigger Max", 200);
	failed |= !put(ar, "Trigger Min", 0.05);
	if (failed)
		CLog::Write(4, "JSON Error SigDet");
}

void SignalDetect::load(cereal::JSONInputArchive& ar)
{
	// Both keys are fetched before either setter runs, so neither setter works on a half-loaded
	// pair.
	bool failed = !get(ar, "Threshold", _iThreshold);
	failed |= !getNumber(ar, "Trigger", _uTriggerTimeS);
	mSetThreshold(_iThreshold);
	mSetTriggerTimeS(_uTriggerTimeS);
	if (failed)
		CLog::Write(4, "JSON Error SigDet");
}

void PhaseInvert::save(cereal::JSONOutputArchive& ar)
{
	if (!put(ar, "Invert", bPhaseInvert))
		CLog::Write(4, "JSON Error Phase");
}

void PhaseInvert::load(cereal::JSONInputArchive& ar)
{
	const bool failed = !get(ar, "Invert", bPhaseInvert);
	mSetInvert(bPhaseInvert);
	if (failed)
		CLog::Write(4, "JSON Error Phase");
}

void Delay::save(cereal::JSONOutputArchive& ar)
{
	// The field counts samples at 48 per millisecond and the file holds milliseconds: 480 samples
	// are saved as 10. Dividing by 48.0 rather than 48 keeps the fraction, so 100 samples give
	// about 2.083.
	bool failed = !put(ar, "Delay", uDelay / 48.0);
	failed |= !put(ar, "MaxDelay", uMaxDelay / 48.0);
	if (failed)
		CLog::Write(4, "JSON Error Phase");
}

void Delay::load(cereal::JSONInputArchive& ar)
{
	// No usable "Delay" means no delay.
	float ms = 0;
	const bool failed = !getNumber(ar, "Delay", ms);
	mSetDelayMS(ms);
	if (failed)
		CLog::Write(4, "JSON Error Phase");
}

namespace {

// Callers count from 1, so the first input gain is key("IG", 1), which is IG1.
std::string key(const char* prefix, unsigned n)
{
	return prefix + std::to_string(n);
}

// Input first, then output, with no separator: crossKey(1, 2) is CG12. The keys stay distinct as
// long as both numbers have one digit.
std::string crossKey(unsigned input, unsigned output)
{
	return "CG" + std::to_string(input) + std::to_string(output);
}

}  // namespace

// Keys count from 1 and the vectors from 0. A cross key names the input first, while vCrossGain is
// indexed by output first: CG21 is input 2 to output 1 and lives in vCrossGain[0][1]. The indexes
// are not checked here, so the vectors must hold at least uJSONInputs and uJSONOutputs entries.
void Router::save(cereal::JSONOutputArchive& ar)
{
	bool failed = false;
	for (unsigned i = 1; i <= uJSONInputs; i++)
		failed |= !record::nested(ar, key("IG", i).c_str(), [&] { vInputGain[i - 1]->save(ar); });
	for (unsigned o = 1; o <= uJSONOutputs; o++)
		failed |= !record::nested(ar, key("OG", o).c_str(), [&] { vOutputGain[o - 1]->save(ar); });
	for (unsigned o = 1; o <= uJSONOutputs; o++)
		for (unsigned i = 1; i <= uJSONInputs; i++)
			failed |= !record::nested(ar, crossKey(i, o).c_str(),
						  [&] { vCrossGain[o - 1][i - 1]->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Router");
}

// Works in two passes. The first lets each Volume load its own record, which already sets that
// block; the second sends the resulting gains through the router's own setters. A failed input or
// output gain only marks the load as failed, while a failed cross point is also silenced.
void Router::load(cereal::JSONInputArchive& ar)
{
	bool failed = false;
	for (unsigned i = 1; i <= uJSONInputs; i++)
		failed |= !record::nested(ar, key("IG", i).c_str(), [&] { vInputGain[i - 1]->load(ar); });
	for (unsigned o = 1; o <= uJSONOutputs; o++)
		failed |= !record::nested(ar, key("OG", o).c_str(), [&] { vOutputGain[o - 1]->load(ar); });
	for (unsigned o = 1; o <= uJSONOutputs; o++)
		for (unsigned i = 1; i <= uJSONInputs; i++) {
			Volume& cross = *vCrossGain[o - 1][i - 1];
			if (!record::nested(ar, crossKey(i, o).c_str(), [&] { cross.load(ar); })) {
				// A cross point the file does not name is silent.
				cross.mSetVoume(-144);
				failed = true;
			}
		}
	// Through the router, so that its owner hears of every gain.
	for (unsigned i = 1; i <= uJSONInputs; i++)
		mSetInputGain(static_cast<uint8_t>(i), vInputGain[i - 1]->mGetVolume());
	for (unsigned o = 1; o <= uJSONOutputs; o++)
		mSetOutputGain(static_cast<uint8_t>(o), vOutputGain[o - 1]->mGetVolume());
	// mSetCrossGain takes the input first, the reverse of the index order of vCrossGain.
	for (unsigned o = 1; o <= uJSONOutputs; o++)
		for (unsigned i = 1; i <= uJSONInputs; i++)
			mSetCrossGain(static_cast<uint8_t>(i), static_cast<uint8_t>(o),
				      vCrossGain[o - 1][i - 1]->mGetVolume());
	if (failed)
		CLog::Write(4, "JSON Error Router");
}
