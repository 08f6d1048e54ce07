// Settings-file records of the amplifier channel strips. The mode, the
// masking phase and the preset name are only stored on load: the mode
// switch and the preset are not applied again from a file. The preset
// name is read after the blocks, whose changes would empty it.
#include <string>

#include "RecordMembers.h"
#include "zeltadsp/AmpAnalogChannelG1.h"
#include "zeltadsp/AmpAnalogChannelG2.h"
#include "zeltadsp/SettingsRecord.h"

using namespace zeltadsp;
using record::nested;

// Strip members from "Name" to "LP"; `gain` goes between "LP" and
// "PhaseInvert" when the strip has one.
struct AmpStripRecord {
	// Writes the label, modes, blocks, preset name and phase as named records. Each step runs even
	// after an earlier one failed, since |= evaluates its right side regardless, where || would
	// stop; the result is true only if all succeeded. The names and nesting must match those load
	// asks for.
	template <class Strip>
	static bool save(Strip& s, cereal::JSONOutputArchive& ar, SignalGain* gain)
	{
		bool failed = !record::saveLabel(ar, s);
		failed |= !record::put(ar, "Mode", s._Mode);
		failed |= !record::put(ar, "Modes", s._ModeList);
		failed |= !nested(ar, "Signal", [&] { s._SignalPresent->save(ar); });
		failed |= !nested(ar, "Detect", [&] { s._SignalDetect->save(ar); });
		failed |= !nested(ar, "Clip", [&] { s._Clip->save(ar); });
		// LevelIn is written here and not asked for by load.
		failed |= !nested(ar, "LevelIn", [&] { s._LevelIn->save(ar); });
		failed |= !nested(ar, "Level", [&] { s._Level->save(ar); });
		failed |= !nested(ar, "Volume", [&] { s._Volume->save(ar); });
		failed |= !nested(ar, "Limiter", [&] { s._Limiter->save(ar); });
		failed |= !nested(ar, "EQG", [&] { s._EQGraphic->save(ar); });
		// The whole stage list is stored, not just the seven stages a preset sets.
		failed |= !nested(ar, "EQP", [&] { s._EQStages->save(ar); });
		failed |= !nested(ar, "Mute", [&] { s._Mute->save(ar); });
		failed |= !nested(ar, "Noise Gate", [&] { s._NoiseGate->save(ar); });
		failed |= !nested(ar, "Compressor", [&] { s._Compressor->save(ar); });
		failed |= !nested(ar, "HP", [&] { s._HP->save(ar); });
		failed |= !nested(ar, "LP", [&] { s._LP->save(ar); });
		// With no gain block the SignalGain record is left out altogether, so load must be given a
		// null gain for the same strip type.
		if (gain)
			failed |= !nested(ar, "SignalGain", [&] { gain->save(ar); });
		failed |= !nested(ar, "PhaseInvert", [&] { s._PhaseInvert->save(ar); });
		failed |= !nested(ar, "Delay", [&] { s._Delay->save(ar); });
		failed |= !nested(ar, "RMSLimiter", [&] { s._RMSLimiter->save(ar); });
		failed |= !nested(ar, "PeakLimiter", [&] { s._PeakLimiter->save(ar); });
		failed |= !record::put(ar, "PresetName", s._PresetName);
		failed |= !record::put(ar, "Phase", static_cast<unsigned>(s._ChannelPhase));
		return !failed;
	}

	// Fills the strip from the records save wrote and goes on past a failing one, so a file
	// lacking one record can still restore the others. False means at least one step failed; what
	// the other steps loaded stays in place, and nothing is rolled back.
	template <class Strip>
	static bool load(Strip& s, cereal::JSONInputArchive& ar, SignalGain* gain)
	{
		bool failed = !record::loadLabel(ar, s);
		failed |= !record::get(ar, "Mode", s._Mode);
		failed |= !record::get(ar, "Modes", s._ModeList);
		failed |= !nested(ar, "Signal", [&] { s._SignalPresent->load(ar); });
		failed |= !nested(ar, "Detect", [&] { s._SignalDetect->load(ar); });
		failed |= !nested(ar, "Clip", [&] { s._Clip->load(ar); });
		failed |= !nested(ar, "Level", [&] { s._Level->load(ar); });
		failed |= !nested(ar, "Volume", [&] { s._Volume->load(ar); });
		failed |= !nested(ar, "Limiter", [&] { s._Limiter->load(ar); });
		failed |= !nested(ar, "EQG", [&] { s._EQGraphic->load(ar); });
		failed |= !nested(ar, "EQP", [&] { s._EQStages->load(ar); });
		failed |= !nested(ar, "Mute", [&] { s._Mute->load(ar); });
		failed |= !nested(ar, "Noise Gate", [&] { s._NoiseGate->load(ar); });
		failed |= !nested(ar, "Compressor", [&] { s._Compressor->load(ar); });
		failed |= !nested(ar, "HP", [&] { s._HP->load(ar); });
		failed |= !nested(ar, "LP", [&] { s._LP->load(ar); });
		if (gain)
			failed |= !nested(ar, "SignalGain", [&] { gain->load(ar); });
		failed |= !nested(ar, "PhaseInvert", [&] { s._PhaseInvert->load(ar); });
		failed |= !nested(ar, "Delay", [&] { s._Delay->load(ar); });
		failed |= !nested(ar, "RMSLimiter", [&] { s._RMSLimiter->load(ar); });
		failed |= !nested(ar, "PeakLimiter", [&] { s._PeakLimiter->load(ar); });
		failed |= !record::get(ar, "PresetName", s._PresetName);
		// Read into a plain unsigned first and cast only when below eAmpChannelPhase_MAX, so a
		// damaged file cannot leave an invalid enum value. On failure the strip keeps its previous
		// phase.
		unsigned phase = 0;
		if (record::get(ar, "Phase", phase) && phase < eAmpChannelPhase_MAX)
			s._ChannelPhase = static_cast<eAmpChannelPhase>(phase);
		else
			failed = true;
		return !failed;
	}
};

// A failure is logged and not reported to the caller. The null gain marks a strip without a
// SignalGain record.
void AmpAnalogChannelG1::save(cereal::JSONOutputArchive& ar)
{
	if (!AmpStripRecord::save(*this, ar, nullptr))
		CLog::Write(1, "JSON Error G1 Input");
}

void AmpAnalogChannelG1::load(cereal::JSONInputArchive& ar)
{
	if (!AmpStripRecord::load(*this, ar, nullptr))
		CLog::Write(1, "JSON Error G1 Input");
}

// Passes its own gain block, which puts the SignalGain record between LP and PhaseInvert.
void AmpAnalogChannelG2::save(cereal::JSONOutputArchive& ar)
{
	if (!AmpStripRecord::save(*this, ar, _SignalGain.get()))
		CLog::Write(1, "JSON Error Mixer Input");
}

void AmpAnalogChannelG2::load(cereal::JSONInputArchive& ar)
{
	if (!AmpStripRecord::load(*this, ar, _SignalGain.get()))
		CLog::Write(1, "JSON Error Mixer Input");
}
