// Settings-file records of the call-box and network-speaker strips.
#include <string>

#include "RecordMembers.h"
#include "zeltadsp/M730V2Channels.h"
#include "zeltadsp/OBX7Channels.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp;
using record::nested;

using record::loadLabel;
using record::saveLabel;

// Stores the volume, the gate and the two filters. The level meters handed to the constructor are
// left out, as they hold no settings to restore.
void InputChannelOBX7::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !saveLabel(ar, *this);
	failed |= !nested(ar, "Volume", [&] { mVolume()->save(ar); });
	failed |= !nested(ar, "Noise Gate", [&] { _NoiseGate->save(ar); });
	failed |= !nested(ar, "HP", [&] { mHP()->save(ar); });
	failed |= !nested(ar, "LP", [&] { mLP()->save(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Input");
}

// The gate key is written with a space, "Noise Gate", and has to match save exactly. A gate that
// fails to load does not keep the filters from loading.
void InputChannelOBX7::load(cereal::JSONInputArchive& ar)
{
	bool failed = !loadLabel(ar, *this);
	failed |= !nested(ar, "Volume", [&] { mVolume()->load(ar); });
	failed |= !nested(ar, "Noise Gate", [&] { _NoiseGate->load(ar); });
	failed |= !nested(ar, "HP", [&] { mHP()->load(ar); });
	failed |= !nested(ar, "LP", [&] { mLP()->load(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Input");
}

// Only the label and the two filters are recorded for the output side, so the volume of this strip
// is not in its record.
void OutputChannelOBX7::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !saveLabel(ar, *this);
	failed |= !nested(ar, "HP", [&] { mHP()->save(ar); });
	failed |= !nested(ar, "LP", [&] { mLP()->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Input");
}

// Leaves the volume as it stands, since the record has no key for it.
void OutputChannelOBX7::load(cereal::JSONInputArchive& ar)
{
	bool failed = !loadLabel(ar, *this);
	failed |= !nested(ar, "HP", [&] { mHP()->load(ar); });
	failed |= !nested(ar, "LP", [&] { mLP()->load(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Input");
}

// Writes the settings of meter 0 alone; load hands that one object to every meter.
void InputChannelM730V2::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !saveLabel(ar, *this);
	failed |= !nested(ar, "Volume", [&] { _Volume->save(ar); });
	failed |= !nested(ar, "Talkback Threshold", [&] { _TalkbackThreshold->save(ar); });
	// Index 0 must exist. Settings that differ between meters would not survive a save and load,
	// because all of them take on those of the first.
	failed |= !nested(ar, "Peak Envelope", [&] { mPeakEnvelope(0)->save(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Input");
}

void InputChannelM730V2::load(cereal::JSONInputArchive& ar)
{
	bool failed = !loadLabel(ar, *this);
	failed |= !nested(ar, "Volume", [&] { _Volume->load(ar); });
	failed |= !nested(ar, "Talkback Threshold", [&] { _TalkbackThreshold->load(ar); });
	// One meter setting in the file for the four meters.
	for (size_t i = 0; i < mPeakEnvelopeCount(); i++)
		failed |= !nested(ar, "Peak Envelope", [&] { mPeakEnvelope(i)->load(ar); });
	// A missing Peak Envelope object fails once per meter but still produces a single log line.
	if (failed)
		CLog::Write(1, "JSON Error Input");
}

// The equaliser is split into two objects: EQP for the stages and EQHS for the high shelf.
void OutputChannelM730V2::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !saveLabel(ar, *this);
	failed |= !nested(ar, "EQP", [&] { _EQStages->save(ar); });
	failed |= !nested(ar, "EQHS", [&] { _HighShelf->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Input");
}

// The two equaliser objects load independently, so a record without EQHS still restores the stages
// and leaves the shelf as it was.
void OutputChannelM730V2::load(cereal::JSONInputArchive& ar)
{
	bool failed = !loadLabel(ar, *this);
	failed |= !nested(ar, "EQP", [&] { _EQStages->load(ar); });
	failed |= !nested(ar, "EQHS", [&] { _HighShelf->load(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Input");
}
