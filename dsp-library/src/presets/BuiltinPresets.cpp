/*
 * Turns a compact table of speakers into a list of finished presets. A row holds what differs
 * between speakers, mainly crossover frequencies and equaliser stages, and picks one of two peak
 * limiter and one of four compressor settings. The RMS limiter, the type and the editable flag are
 * the same for all rows. builtinPresets builds the list on its first call and hands out the same
 * one afterwards; AmpPresetList::mCheckDefaults compares its names and versions with the loaded
 * presets.
 */
#include "BuiltinPresets.h"

namespace zeltadsp {
namespace {

// Peak limiter settings shared by the speakers: subwoofers (S) hold
// longer than the full-range speakers (N).
enum class Peak { S, N };
// Compressor settings shared by the speakers.
enum class Comp { A, B, C, D };

// One equaliser band. It has no enable flag of its own, as each copied stage is switched on.
struct Stage {
	uint16_t frequency;
	float q;
	float boost;
};

// One speaker. The name also becomes the file name, so it has to be unique and usable as one.
// stageCount says how many entries of stages are in use, seven at most; the others are zero-filled
// and not copied.
struct Row {
	const char* name;
	const char* description;
	const char* hpType;
	uint16_t hpFrequency;
	const char* lpType;
	uint16_t lpFrequency;
	bool lpEnable;
	uint8_t stageCount;
	Stage stages[7];
	Peak peak;
	Comp comp;
	// Has to change along with the row. mCheckDefaults goes by name and version alone, so an
	// edited row with its old version does not reach a folder that already has the preset.
	uint32_t version;
};

// The three subwoofer rows are the ones with the low-pass enabled, at 90 or 80; the others carry
// 20000 with it switched off. TK3THP has the stages of TK3T, but its high-pass is at 80 instead of
// 50 and it takes compressor D instead of A.
const Row kRows[] = {
	{"QRS150M", "Vesk QRS150M Subwoofer", "Butterworth_48DB", 36, "Butterworth_48DB", 90, true, 6, {{38, 4.0f, 3.0f}, {45, 3.0f, 1.5f}, {55, 6.0f, -2.5f}, {70, 6.0f, 1.5f}, {80, 4.0f, 1.5f}, {90, 0.7f, 1.0f}}, Peak::S, Comp::A, 2},
	{"QRS15", "Vesk QRS15 Subwoofer", "Butterworth_48DB", 32, "Butterworth_48DB", 80, true, 5, {{36, 3.0f, 2.0f}, {55, 3.0f, 3.5f}, {63, 6.0f, -3.0f}, {70, 4.0f, 2.5f}, {75, 4.0f, 2.5f}}, Peak::S, Comp::A, 2},
	{"QRS215", "Vesk QRS215 Subwoofer", "Butterworth_48DB", 32, "Butterworth_48DB", 80, true, 5, {{36, 3.0f, 3.0f}, {55, 3.0f, 3.5f}, {63, 6.0f, -2.0f}, {70, 4.0f, 2.5f}, {75, 4.0f, 2.5f}}, Peak::S, Comp::B, 2},
	{"QR3M_16", "Vesk QR3M 16ohm Speaker", "Butterworth_48DB", 90, "Butterworth_12DB", 20000, false, 5, {{100, 1.0f, 1.5f}, {250, 4.0f, 4.0f}, {800, 0.7f, -1.5f}, {2200, 3.0f, -2.0f}, {12000, 2.0f, 1.5f}}, Peak::N, Comp::A, 2},
	{"QR3M_70V", "Vesk QR3M 70V Speaker", "Butterworth_48DB", 90, "Butterworth_12DB", 20000, false, 5, {{100, 1.0f, 1.5f}, {250, 4.0f, 4.0f}, {800, 0.7f, -1.5f}, {2200, 3.0f, -2.0f}, {12000, 2.0f, 1.5f}}, Peak::N, Comp::A, 2},
	{"QR5s2M_8", "Vesk QR5s2M 8ohm Speaker", "Butterworth_48DB", 65, "Butterworth_12DB", 20000, false, 7, {{125, 0.7f, 2.0f}, {250, 0.7f, 2.0f}, {1000, 2.0f, 2.0f}, {1500, 5.0f, 2.5f}, {3500, 3.0f, 1.5f}, {6000, 2.0f, 1.0f}, {10000, 1.0f, 1.5f}}, Peak::N, Comp::A, 2},
	{"QR5s2M_70V", "Vesk QR5s2M 70V Speaker", "Butterworth_48DB", 65, "Butterworth_12DB", 20000, false, 7, {{125, 0.7f, 2.0f}, {250, 0.7f, 2.0f}, {1000, 2.0f, 2.0f}, {1500, 5.0f, 2.5f}, {3500, 3.0f, 1.5f}, {6000, 2.0f, 1.0f}, {10000, 1.0f, 1.5f}}, Peak::N, Comp::A, 2},
	{"QR7s2M_8", "Vesk QR7s2M 8ohm Speaker", "Butterworth_48DB", 60, "Butterworth_12DB", 20000, false, 7, {{125, 0.67f, 2.0f}, {250, 0.67f, 2.0f}, {1000, 2.0f, 2.0f}, {1500, 5.0f, 2.5f}, {3500, 3.0f, 1.5f}, {6000, 2.0f, 1.0f}, {10000, 1.0f, 1.5f}}, Peak::N, Comp::B, 2},
	{"QR7s2M_70V", "Vesk QR7s2M 70V Speaker", "Butterworth_48DB", 60, "Butterworth_12DB", 20000, false, 7, {{125, 0.67f, 2.0f}, {250, 0.67f, 2.0f}, {1000, 2.0f, 2.0f}, {1500, 5.0f, 2.5f}, {3500, 3.0f, 1.5f}, {6000, 2.0f, 1.0f}, {10000, 1.0f, 1.5f}}, Peak::N, Comp::B, 2},
	{"TK7", "Vesk TK7 8ohm Speaker", "Butterworth_48DB", 35, "Butterworth_12DB", 20000, false, 5, {{45, 0.7f, 2.0f}, {75, 0.7f, 2.0f}, {100, 0.7f, 1.0f}, {8000, 0.7f, 1.5f}, {16000, 0.7f, 1.5f}}, Peak::N, Comp::B, 2},
	{"TK7T", "Vesk TK7 70V Speaker", "Butterworth_48DB", 35, "Butterworth_12DB", 20000, false, 5, {{45, 0.7f, 2.0f}, {75, 0.7f, 2.0f}, {100, 0.7f, 1.0f}, {8000, 0.7f, 1.5f}, {16000, 0.7f, 1.5f}}, Peak::N, Comp::B, 2},
	{"TK5", "Vesk TK5 8ohm Speaker", "Butterworth_48DB", 35, "Butterworth_12DB", 20000, false, 5, {{52, 0.7f, 2.0f}, {75, 0.7f, 1.0f}, {100, 0.7f, 1.0f}, {8000, 0.7f, 1.5f}, {16000, 0.7f, 1.5f}}, Peak::N, Comp::A, 2},
	{"TK5T", "Vesk TK5 70V Speaker", "Butterworth_48DB", 35, "Butterworth_12DB", 20000, false, 5, {{52, 0.7f, 2.0f}, {75, 0.7f, 1.0f}, {100, 0.7f, 1.0f}, {8000, 0.7f, 2.0f}, {16000, 0.7f, 2.0f}}, Peak::N, Comp::A, 2},
	{"TK4", "Vesk TK4 8ohm Speaker", "Butterworth_48DB", 40, "Butterworth_12DB", 20000, false, 5, {{45, 0.7f, 1.0f}, {75, 0.7f, 1.0f}, {100, 0.7f, 1.0f}, {8000, 0.7f, 1.5f}, {16000, 0.7f, 1.5f}}, Peak::N, Comp::A, 2},
	{"TK4T", "Vesk TK4T 70V Speaker", "Butterworth_48DB", 40, "Butterworth_12DB", 20000, false, 5, {{45, 0.67f, 1.0f}, {75, 0.7f, 1.0f}, {100, 0.7f, 1.0f}, {8000, 0.7f, 1.5f}, {16000, 0.7f, 1.5f}}, Peak::N, Comp::A, 2},
	{"TK3", "Vesk TK3 8ohm Speaker", "Butterworth_48DB", 50, "Butterworth_12DB", 20000, false, 5, {{45, 0.7f, 1.0f}, {75, 0.7f, 1.0f}, {100, 0.7f, 1.0f}, {8000, 0.7f, 1.5f}, {16000, 0.7f, 1.5f}}, Peak::N, Comp::A, 2},
	{"TK3T", "Vesk TK3T 70V Speaker", "Butterworth_48DB", 50, "Butterworth_12DB", 20000, false, 5, {{45, 0.7f, 1.0f}, {75, 0.7f, 1.0f}, {100, 0.7f, 1.0f}, {8000, 0.7f, 1.5f}, {16000, 0.7f, 1.5f}}, Peak::N, Comp::A, 2},
	{"TK3THP", "Vesk TK3T High Pass Speaker", "Butterworth_48DB", 80, "Butterworth_12DB", 20000, false, 5, {{45, 0.7f, 1.0f}, {75, 0.7f, 1.0f}, {100, 0.7f, 1.0f}, {8000, 0.7f, 1.5f}, {16000, 0.7f, 1.5f}}, Peak::N, Comp::D, 1},
	{"WJ3", "Vesk WJ3 8ohm Speaker", "Butterworth_24DB", 45, "Butterworth_12DB", 20000, false, 2, {{8000, 0.67f, 1.5f}, {16000, 0.67f, 1.5f}}, Peak::N, Comp::C, 2},
	{"WJ5", "Vesk WJ5 8ohm Speaker", "Butterworth_24DB", 45, "Butterworth_12DB", 20000, false, 2, {{8000, 0.67f, 1.5f}, {16000, 0.67f, 1.5f}}, Peak::N, Comp::C, 2},
};

// The values run threshold, attack, hold, decay, enable.
LimiterPreset peakOf(Peak p)
{
	LimiterPreset l;
	if (p == Peak::S)
		l.mConfigure(-6, 16, 16, 160, true);
	else
		l.mConfigure(-6, 1, 1, 100, true);
	return l;
}

// The values run threshold, attack, hold, decay, ratio, knee, enable. D is B with the threshold at
// -12 instead of -10, and C is the one that stays disabled. A new Comp value needs its own case;
// without it, out would be returned unconfigured.
CompressorPreset compressorOf(Comp c)
{
	CompressorPreset out;
	switch (c) {
	case Comp::A:
		out.mConfigure(-12, 50, 100, 250, 10, 33, true);
		break;
	case Comp::B:
		out.mConfigure(-10, 100, 100, 250, 10, 30, true);
		break;
	case Comp::C:
		out.mConfigure(-6, 500, 1, 2000, 6, 0, false);
		break;
	case Comp::D:
		out.mConfigure(-12, 100, 100, 250, 10, 30, true);
		break;
	}
	return out;
}

}  // namespace

const std::vector<AmpPreset>& builtinPresets()
{
	// A local static is initialised once, even if several threads call at the same time, and lives
	// until the program ends, so callers may keep the reference.
	static const std::vector<AmpPreset> presets = [] {
		std::vector<AmpPreset> out;
		// TK7, for example, becomes a high-pass at 35, a low-pass at 20000 that is off, five
		// stages, and compressor B with threshold -10, ratio 10 and knee 30.
		for (const Row& row : kRows) {
			CrossoverPreset hp;
			// The table has no column for this flag: the high-pass is on for each speaker.
			hp.mConfigure(row.hpType, row.hpFrequency, true);
			CrossoverPreset lp;
			lp.mConfigure(row.lpType, row.lpFrequency, row.lpEnable);
			ParaEQPresetVector eq;
			for (uint8_t i = 0; i < row.stageCount; i++) {
				ParaEQPreset stage;
				stage.mConfigure(row.stages[i].frequency, row.stages[i].q, row.stages[i].boost, true);
				eq._vEQ.push_back(stage);
			}
			LimiterPreset rms;
			rms.mConfigure(-6, 500, 500, 2000, true);
			out.emplace_back(row.name, "speaker", row.description, "", hp, lp, eq, rms, peakOf(row.peak),
					 compressorOf(row.comp), row.version, false);
		}
		return out;
	}();
	return presets;
}

}  // namespace zeltadsp
