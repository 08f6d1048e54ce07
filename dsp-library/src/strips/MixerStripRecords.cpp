// Settings-file records of the mixer and power-amplifier strips: the output
// strip and the analog inputs with their mode and phantom power.
#include <string>

#include "RecordMembers.h"
#include "zeltadsp/MixerAESInputChannel.h"
#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/OutputChannel.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp;
using record::nested;

// Each block is written whether or not an earlier one failed, because |= evaluates its right side
// every time. Failures are gathered into one log line.
void OutputChannel::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !record::saveLabel(ar, *this);
	failed |= !nested(ar, "Signal", [&] { _SP->save(ar); });
	failed |= !nested(ar, "Detect", [&] { _SignalDetect->save(ar); });
	failed |= !nested(ar, "Clip", [&] { _Clip->save(ar); });
	failed |= !nested(ar, "Level", [&] { _Level->save(ar); });
	failed |= !nested(ar, "Volume", [&] { _Volume->save(ar); });
	failed |= !nested(ar, "Limiter", [&] { _Limiter->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Output");
}

// Reads the same keys as save. There is no rollback: blocks loaded before or after a failing one
// keep their new values.
void OutputChannel::load(cereal::JSONInputArchive& ar)
{
	bool failed = !record::loadLabel(ar, *this);
	failed |= !nested(ar, "Signal", [&] { _SP->load(ar); });
	failed |= !nested(ar, "Detect", [&] { _SignalDetect->load(ar); });
	failed |= !nested(ar, "Clip", [&] { _Clip->load(ar); });
	failed |= !nested(ar, "Level", [&] { _Level->load(ar); });
	failed |= !nested(ar, "Volume", [&] { _Volume->load(ar); });
	failed |= !nested(ar, "Limiter", [&] { _Limiter->load(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Output");
}

// Shared by the mixer and AES strips, which differ only in the error text they log. Returns true
// only if every part was written.
bool MixerInputChannel::mSaveMixerStrip(cereal::JSONOutputArchive& ar)
{
	bool failed = !mSaveStrip(ar);
	failed |= !nested(ar, "SignalGain", [&] { _SignalGain->save(ar); });
	failed |= !record::put(ar, "Mode", mGetModeString());
	// The list of selectable modes is output only; mLoadMixerStrip does not read it.
	failed |= !record::put(ar, "Modes", mGetModeList());
	failed |= !record::put(ar, "Phantom", _PhantomEnabled);
	return !failed;
}

// Passes true to mLoadStrip, so the Level block is read back too, unlike in a plain InputChannel.
bool MixerInputChannel::mLoadMixerStrip(cereal::JSONInputArchive& ar)
{
	bool failed = !mLoadStrip(ar, true);
	failed |= !nested(ar, "SignalGain", [&] { _SignalGain->load(ar); });
	// Mode and phantom start from the strip's present state, which is what gets applied if the
	// record supplies nothing new.
	std::string mode = mGetModeString();
	bool phantom = _PhantomEnabled;
	failed |= !record::get(ar, "Mode", mode);
	failed |= !record::get(ar, "Phantom", phantom);
	// Phantom power only holds in microphone mode, so the mode goes first.
	mSetMode(mode);
	// Selecting a mode has just dropped phantom power, so it must be applied again even if it was
	// on before. With LINE and phantom true in the record, this call returns failure and phantom
	// stays off; that result does not count as a load error.
	mEnablePhantom(phantom);
	return !failed;
}

void MixerInputChannel::save(cereal::JSONOutputArchive& ar)
{
	if (!mSaveMixerStrip(ar))
		CLog::Write(1, "JSON Error Mixer Input");
}

void MixerInputChannel::load(cereal::JSONInputArchive& ar)
{
	if (!mLoadMixerStrip(ar))
		CLog::Write(1, "JSON Error Mixer Input");
}

void MixerAESInputChannel::save(cereal::JSONOutputArchive& ar)
{
	if (!mSaveMixerStrip(ar))
		CLog::Write(1, "JSON Error AES Input");
}

void MixerAESInputChannel::load(cereal::JSONInputArchive& ar)
{
	if (!mLoadMixerStrip(ar))
		CLog::Write(1, "JSON Error AES Input");
}
