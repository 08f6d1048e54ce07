// Settings-file records of the network-amplifier, two-port and desk-station
// strips: name, colour and one nested object per block, each under its own
// guard. A block whose object is missing is skipped (its DSP state is not
// rewritten); the others still load.
#include "zeltadsp/InputChannelRKT07.h"
#include "zeltadsp/InputChannelZR.h"
#include "zeltadsp/OutputChannelZR.h"
#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/ZR450PChannels.h"

using zeltadsp::record::nested;

// The two level meters come first in the record, then the processing blocks, then the flags. A
// block that fails does not stop the ones after it, since |= does not short-circuit.
void OutputChannelZR::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !mSaveLabel(ar);
	failed |= !nested(ar, "LevelIn", [&] { _LevelIn->save(ar); });
	failed |= !nested(ar, "Level", [&] { _Level->save(ar); });
	failed |= !nested(ar, "Volume", [&] { _Volume->save(ar); });
	failed |= !nested(ar, "Limiter", [&] { _Limiter->save(ar); });
	failed |= !nested(ar, "EQP", [&] { _EqParametric->save(ar); });
	failed |= !nested(ar, "Mute", [&] { _Mute->save(ar); });
	failed |= !nested(ar, "Compressor", [&] { _Compressor->save(ar); });
	failed |= !nested(ar, "HP", [&] { _HP->save(ar); });
	failed |= !nested(ar, "LP", [&] { _LP->save(ar); });
	failed |= !nested(ar, "Signal", [&] { _SignalPresent->save(ar); });
	failed |= !nested(ar, "Detect", [&] { _SignalDetect->save(ar); });
	failed |= !nested(ar, "Clip", [&] { _Clip->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Input");
}

// The meters are written for the front end and never read back.
void OutputChannelZR::load(cereal::JSONInputArchive& ar)
{
	// A label that fails to load only sets the flag; the DSP blocks below are still restored.
	bool failed = !mLoadLabel(ar);
	failed |= !nested(ar, "Volume", [&] { _Volume->load(ar); });
	failed |= !nested(ar, "Limiter", [&] { _Limiter->load(ar); });
	failed |= !nested(ar, "EQP", [&] { _EqParametric->load(ar); });
	failed |= !nested(ar, "Mute", [&] { _Mute->load(ar); });
	failed |= !nested(ar, "Compressor", [&] { _Compressor->load(ar); });
	failed |= !nested(ar, "HP", [&] { _HP->load(ar); });
	failed |= !nested(ar, "LP", [&] { _LP->load(ar); });
	// Signal, Detect and Clip are read back, so unlike the two level meters they must keep the
	// same keys here and in save.
	failed |= !nested(ar, "Signal", [&] { _SignalPresent->load(ar); });
	failed |= !nested(ar, "Detect", [&] { _SignalDetect->load(ar); });
	failed |= !nested(ar, "Clip", [&] { _Clip->load(ar); });
	// The caller gets no result: a partly loaded strip shows up only in the log, and the blocks
	// that did load stay in force.
	if (failed)
		CLog::Write(4, "JSON Error Input");
}

// Most blocks are reached through accessors, while the clip flag and the clip limiter are this
// class's own members. Those two are what this record has beyond the InputChannelZR450P one.
void InputChannelZR::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !mSaveLabel(ar);
	failed |= !nested(ar, "Volume", [&] { mVolume()->save(ar); });
	failed |= !nested(ar, "Signal", [&] { mSignalPresent()->save(ar); });
	failed |= !nested(ar, "Detect", [&] { mSignalDetect()->save(ar); });
	failed |= !nested(ar, "Clip", [&] { _Clip->save(ar); });
	// The clip limiter is filed under ClipDetect, apart from the Clip flag and from Detect, which
	// belongs to the signal detector. Renaming a key here without changing load would make
	// existing settings files skip that block.
	failed |= !nested(ar, "ClipDetect", [&] { _ClipLimiter->save(ar); });
	failed |= !nested(ar, "Limiter", [&] { mLimiter()->save(ar); });
	failed |= !nested(ar, "Mute", [&] { mMute()->save(ar); });
	failed |= !nested(ar, "SignalGain", [&] { mSignalGain1()->save(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Input");
}

// Mirrors save key for key. Blocks take effect one by one in this order, so for a moment the strip
// runs with a mix of old and new settings.
void InputChannelZR::load(cereal::JSONInputArchive& ar)
{
	bool failed = !mLoadLabel(ar);
	failed |= !nested(ar, "Volume", [&] { mVolume()->load(ar); });
	failed |= !nested(ar, "Signal", [&] { mSignalPresent()->load(ar); });
	failed |= !nested(ar, "Detect", [&] { mSignalDetect()->load(ar); });
	failed |= !nested(ar, "Clip", [&] { _Clip->load(ar); });
	failed |= !nested(ar, "ClipDetect", [&] { _ClipLimiter->load(ar); });
	failed |= !nested(ar, "Limiter", [&] { mLimiter()->load(ar); });
	failed |= !nested(ar, "Mute", [&] { mMute()->load(ar); });
	// The input gain comes last, after the volume, limiter and mute have been restored.
	failed |= !nested(ar, "SignalGain", [&] { mSignalGain1()->load(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Input");
}

// Same keys as InputChannelZR without Clip and ClipDetect. The levels that NetworkAmpInput
// measures are not part of the record.
void InputChannelZR450P::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !mSaveLabel(ar);
	failed |= !nested(ar, "Volume", [&] { mVolume()->save(ar); });
	failed |= !nested(ar, "Signal", [&] { mSignalPresent()->save(ar); });
	failed |= !nested(ar, "Detect", [&] { mSignalDetect()->save(ar); });
	failed |= !nested(ar, "Limiter", [&] { mLimiter()->save(ar); });
	failed |= !nested(ar, "Mute", [&] { mMute()->save(ar); });
	failed |= !nested(ar, "SignalGain", [&] { mSignalGain1()->save(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Input");
}

// Reads every key that save writes. If, say, only Limiter fails, the other five blocks and the
// label are still loaded and one error is logged.
void InputChannelZR450P::load(cereal::JSONInputArchive& ar)
{
	bool failed = !mLoadLabel(ar);
	failed |= !nested(ar, "Volume", [&] { mVolume()->load(ar); });
	failed |= !nested(ar, "Signal", [&] { mSignalPresent()->load(ar); });
	failed |= !nested(ar, "Detect", [&] { mSignalDetect()->load(ar); });
	failed |= !nested(ar, "Limiter", [&] { mLimiter()->load(ar); });
	failed |= !nested(ar, "Mute", [&] { mMute()->load(ar); });
	failed |= !nested(ar, "SignalGain", [&] { mSignalGain1()->load(ar); });
	if (failed)
		CLog::Write(1, "JSON Error Input");
}

// This output has no limiter or compressor block, so its record is shorter than that of
// OutputChannelZR; the keys the two share have the same names.
void OutputChannelZR450P::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !mSaveLabel(ar);
	failed |= !nested(ar, "Volume", [&] { _Volume->save(ar); });
	failed |= !nested(ar, "HP", [&] { _HP->save(ar); });
	failed |= !nested(ar, "LP", [&] { _LP->save(ar); });
	failed |= !nested(ar, "EQP", [&] { _EqParametric->save(ar); });
	failed |= !nested(ar, "Mute", [&] { _Mute->save(ar); });
	failed |= !nested(ar, "Signal", [&] { _SignalPresent->save(ar); });
	failed |= !nested(ar, "Detect", [&] { _SignalDetect->save(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Input");
}

// Loads each block that save writes, in the same order. The levels are in neither direction, so
// nothing measured is restored.
void OutputChannelZR450P::load(cereal::JSONInputArchive& ar)
{
	bool failed = !mLoadLabel(ar);
	failed |= !nested(ar, "Volume", [&] { _Volume->load(ar); });
	failed |= !nested(ar, "HP", [&] { _HP->load(ar); });
	failed |= !nested(ar, "LP", [&] { _LP->load(ar); });
	failed |= !nested(ar, "EQP", [&] { _EqParametric->load(ar); });
	failed |= !nested(ar, "Mute", [&] { _Mute->load(ar); });
	failed |= !nested(ar, "Signal", [&] { _SignalPresent->load(ar); });
	failed |= !nested(ar, "Detect", [&] { _SignalDetect->load(ar); });
	if (failed)
		CLog::Write(4, "JSON Error Input");
}

// Peak envelopes go through their own helper, which takes the key and reports success in the same
// way as nested, so its result joins the same flag.
void InputChannelRKT07::save(cereal::JSONOutputArchive& ar)
{
	bool failed = !mSaveLabel(ar);
	failed |= !nested(ar, "Volume", [&] { _Volume->save(ar); });
	// The second volume block is stored as PreGain, which keeps it apart from the main Volume key.
	// Both must stay distinct, or one block would load the other's settings.
	failed |= !nested(ar, "PreGain", [&] { _Volume2->save(ar); });
	failed |= !nested(ar, "Mute", [&] { _Mute->save(ar); });
	failed |= !mSavePeakEnvelopes(ar, "Peak Envelope");
	failed |= !nested(ar, "Talkback Threshold", [&] { _TalkbackThreshold->save(ar); });
	if (failed)
		CLog::Write(1, "JSON Error InputChannelRKT07 Save");
}

// Save and load log different texts here, so the log shows which direction failed. As in the other
// strips, a failure leaves the blocks already loaded as they are.
void InputChannelRKT07::load(cereal::JSONInputArchive& ar)
{
	bool failed = !mLoadLabel(ar);
	failed |= !nested(ar, "Volume", [&] { _Volume->load(ar); });
	failed |= !nested(ar, "PreGain", [&] { _Volume2->load(ar); });
	failed |= !nested(ar, "Mute", [&] { _Mute->load(ar); });
	// The key must match the one given to mSavePeakEnvelopes.
	failed |= !mLoadPeakEnvelopes(ar, "Peak Envelope");
	failed |= !nested(ar, "Talkback Threshold", [&] { _TalkbackThreshold->load(ar); });
	if (failed)
		CLog::Write(1, "JSON Error InputChannelRKT07 Load");
}
