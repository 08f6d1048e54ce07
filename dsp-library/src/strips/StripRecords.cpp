// Settings-file records of the generic channel strips: name, colour and one
// nested object per block. A block whose key is missing (or holds a scalar)
// is skipped and its DSP state is not rewritten; the others still load.
#include <string>

#include "RecordMembers.h"
#include "zeltadsp/AmpAnalogChannel.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp;
using record::nested;

// Common part of the record for InputChannel and the strips built on it. It reports failure
// instead of logging, so that each strip can add its own blocks and log once under its own text.
bool InputChannel::mSaveStrip(cereal::JSONOutputArchive& ar)
{
	bool failed = !record::saveLabel(ar, *this);
	failed |= !nested(ar, "Signal", [&] { _SignalPresent->save(ar); });
	failed |= !nested(ar, "Detect", [&] { _SignalDetect->save(ar); });
	failed |= !nested(ar, "Clip", [&] { _Clip->save(ar); });
	// Written for readers of the record only; mLoadStrip never reads LevelIn.
	failed |= !nested(ar, "LevelIn", [&] { _LevelIn->save(ar); });
	failed |= !nested(ar, "Level", [&] { _Level->save(ar); });
	failed |= !nested(ar, "Volume", [&] { _Volume->save(ar); });
	failed |= !nested(ar, "Limiter", [&] { _Limiter->save(ar); });
	failed |= !nested(ar, "EQG", [&] { _EQGraphic->save(ar); });
	failed |= !nested(ar, "EQP", [&] { _EqParametric->save(ar); });
	failed |= !nested(ar, "Mute", [&] { _Mute->save(ar); });
	failed |= !nested(ar, "Noise Gate", [&] { _NoiseGate->save(ar); });
	failed |= !nested(ar, "Compressor", [&] { _Compressor->save(ar); });
	failed |= !nested(ar, "HP", [&] { _HP->save(ar); });
	failed |= !nested(ar, "LP", [&] { _LP->save(ar); });
	return !failed;
}

// readLevel decides whether the Level block is restored: InputChannel passes false, the amplifier
// and mixer strips pass true.
bool InputChannel::mLoadStrip(cereal::JSONInputArchive& ar, bool readLevel)
{
	bool failed = !record::loadLabel(ar, *this);
	failed |= !nested(ar, "Signal", [&] { _SignalPresent->load(ar); });
	failed |= !nested(ar, "Detect", [&] { _SignalDetect->load(ar); });
	failed |= !nested(ar, "Clip", [&] { _Clip->load(ar); });
	// With readLevel false, a missing Level object is not an error, because the key is never
	// looked up.
	if (readLevel)
		failed |= !nested(ar, "Level", [&] { _Level->load(ar); });
	failed |= !nested(ar, "Volume", [&] { _Volume->load(ar); });
	failed |= !nested(ar, "Limiter", [&] { _Limiter->load(ar); });
	failed |= !nested(ar, "EQG", [&] { _EQGraphic->load(ar); });
	failed |= !nested(ar, "EQP", [&] { _EqParametric->load(ar); });
	failed |= !nested(ar, "Mute", [&] { _Mute->load(ar); });
	failed |= !nested(ar, "Noise Gate", [&] { _NoiseGate->load(ar); });
	failed |= !nested(ar, "Compressor", [&] { _Compressor->load(ar); });
	failed |= !nested(ar, "HP", [&] { _HP->load(ar); });
	failed |= !nested(ar, "LP", [&] { _LP->load(ar); });
	// True means every block that was asked for loaded. On false, some blocks may already hold new
	// values.
	return !failed;
}

void InputChannel::save(cereal::JSONOutputArchive& ar)
{
	if (!mSaveStrip(ar))
		CLog::Write(1, "JSON Error Input");
}

void InputChannel::load(cereal::JSONInputArchive& ar)
{
	// Level is written by save but skipped here, so the meter keeps the settings it was built
	// with.
	if (!mLoadStrip(ar, false))
		CLog::Write(1, "JSON Error Input");
}

// Adds the input gain after the common blocks. It is written even if mSaveStrip reported a
// failure.
void AmpAnalogChannel::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !mSaveStrip(ar);
	failed |= !nested(ar, "SignalGain", [&] { _SignalGain->save(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Mixer Input");
}

// The gain is restored last and independently of the common part, so one damaged block does not
// leave the input at its old gain.
void AmpAnalogChannel::load(cereal::JSONInputArchive& ar)
{
	bool failed = !mLoadStrip(ar, true);
	failed |= !nested(ar, "SignalGain", [&] { _SignalGain->load(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Mixer Input");
}
