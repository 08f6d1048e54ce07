/*
 * Builds a fixed list of masking presets from a constant table and hands out copies by enum value.
 * The list constructor runs mInitList, which turns each table row into one preset: a high-pass and
 * a low-pass common to all rows, plus one equaliser stage per table pair. mGetPreset then looks up
 * by position, so table order and enum order must stay in step.
 */
#include "zeltadsp/MaskingPreset.h"

#include <utility>

namespace {

// Every spectrum sits between the same crossovers; the equaliser shapes it.
constexpr const char* kHPType = "Linkwitz_Riley_24DB";
constexpr uint16_t kHPFrequency = 125;
constexpr const char* kLPType = "Linkwitz_Riley_48DB";
// Stages at 5000 Hz and up lie past this corner, so their cuts add to the low-pass slope.
constexpr uint16_t kLPFrequency = 4000;
constexpr float kThirdOctaveQ = 4.36f;
// Q for a band one octave wide: sqrt(2) / (2 - 1) = 1.414. Third-octave bands are narrower and
// need the higher value.
constexpr float kOctaveQ = 1.414f;

struct Boost {
	uint16_t frequency;
	// Mostly negative: the table runs from +4 dB down to -37 dB.
	float dB;
};

struct Spectrum {
	const char* name;
	const char* description;
	float q;
	// How many of the stages are used. The octave rows fill 7 of 18, and the zeroed rest must not
	// become equaliser stages.
	uint8_t stageCount;
	Boost stages[18];
};

// In eMaskingPreset order from eMaskingPreset_IdealOpen.
const Spectrum kSpectra[] = {
	{"Ideal Open", "Ideal Open", kThirdOctaveQ, 18, {{160, -1.0f}, {200, -2.0f}, {250, -3.0f}, {315, -4.0f}, {400, -6.0f}, {500, -7.0f}, {630, -9.0f}, {800, -10.0f}, {1000, -12.0f}, {1250, -14.0f}, {1600, -15.0f}, {2000, -17.0f}, {2500, -18.0f}, {3150, -20.0f}, {4000, -22.0f}, {5000, -25.0f}, {6300, -27.0f}, {8000, -30.0f}}},
	{"Good Open", "Good Open", kThirdOctaveQ, 18, {{160, -2.0f}, {200, -3.0f}, {250, -4.0f}, {315, -5.0f}, {400, -6.0f}, {500, -7.0f}, {630, -8.0f}, {800, -9.0f}, {1000, -11.0f}, {1250, -12.0f}, {1600, -14.0f}, {2000, -15.0f}, {2500, -17.0f}, {3150, -18.0f}, {4000, -20.0f}, {5000, -23.0f}, {6300, -27.0f}, {8000, -30.0f}}},
	{"Non-Ideal Open", "Non-Ideal Open", kThirdOctaveQ, 18, {{160, -4.0f}, {200, -5.0f}, {250, -5.0f}, {315, -6.0f}, {400, -6.0f}, {500, -7.0f}, {630, -8.0f}, {800, -9.0f}, {1000, -10.0f}, {1250, -11.0f}, {1600, -12.0f}, {2000, -13.0f}, {2500, -15.0f}, {3150, -17.0f}, {4000, -19.0f}, {5000, -22.0f}, {6300, -26.0f}, {8000, -30.0f}}},
	{"Closed", "Closed", kThirdOctaveQ, 18, {{160, -6.0f}, {200, -7.0f}, {250, -7.0f}, {315, -8.0f}, {400, -9.0f}, {500, -10.0f}, {630, -12.0f}, {800, -14.0f}, {1000, -16.0f}, {1250, -18.0f}, {1600, -21.0f}, {2000, -23.0f}, {2500, -25.0f}, {3150, -27.0f}, {4000, -30.0f}, {5000, -32.0f}, {6300, -35.0f}, {8000, -37.0f}}},
	{"NCR Canada", "NCR Canada", kThirdOctaveQ, 18, {{160, 0.0f}, {200, -1.0f}, {250, -2.0f}, {315, -4.0f}, {400, -5.0f}, {500, -6.0f}, {630, -8.0f}, {800, -10.0f}, {1000, -11.0f}, {1250, -14.0f}, {1600, -16.0f}, {2000, -18.0f}, {2500, -20.0f}, {3150, -23.0f}, {4000, -25.0f}, {5000, -28.0f}, {6300, -31.0f}, {8000, -33.0f}}},
	{"NC40 Contour", "NC40", kOctaveQ, 7, {{125, 4.0f}, {250, -2.0f}, {500, -7.0f}, {1000, -11.0f}, {2000, -13.0f}, {4000, -14.0f}, {8000, -15.0f}}},
	{"NCB=35 Contour", "NCB35", kOctaveQ, 7, {{125, 3.0f}, {250, -4.0f}, {500, -8.0f}, {1000, -12.0f}, {2000, -16.0f}, {4000, -19.0f}, {8000, -22.0f}}},
};

}  // namespace

// Leaves both crossovers and the equaliser default-constructed.
MaskingPreset::MaskingPreset(std::string name, std::string type, std::string description)
	: _sName(std::move(name)), _sType(std::move(type)), _sDescription(std::move(description))
{
}

MaskingPreset::MaskingPreset(std::string name, std::string type, std::string description,
			     CrossoverPreset hp, CrossoverPreset lp, ParaEQPresetVector stages)
	: _sName(std::move(name)), _sType(std::move(type)), _sDescription(std::move(description)),
	  _HP(std::move(hp)), _LP(std::move(lp)), _vEQ(std::move(stages))
{
}

MaskingPresetList::MaskingPresetList()
{
	mInitList();
}

void MaskingPresetList::mInitList()
{
	// Makes a repeated call rebuild the seven presets instead of appending seven more.
	_vPresets.clear();
	CrossoverPreset hp;
	hp.mConfigure(kHPType, kHPFrequency, true);
	CrossoverPreset lp;
	lp.mConfigure(kLPType, kLPFrequency, true);
	for (const Spectrum& s : kSpectra) {
		ParaEQPresetVector eq;
		for (uint8_t i = 0; i < s.stageCount; i++) {
			ParaEQPreset stage;
			stage.mConfigure(s.stages[i].frequency, s.q, s.stages[i].dB, true);
			eq._vEQ.push_back(stage);
		}
		// The crossovers are copied because the next row needs them again; the stages are built
		// anew per row and can be moved.
		_vPresets.emplace_back(s.name, "masking", s.description, hp, lp, std::move(eq));
	}
}

int MaskingPresetList::mGetPreset(eMaskingPreset preset, MaskingPreset& out) const
{
	// Values count from 1, so 1 reads entry 0 and 7 reads entry 6. The size check also keeps the
	// index inside the list if the enum outgrows the table. On failure the result is 2 and out is
	// left as it was.
	if (preset < eMaskingPreset_IdealOpen || preset > eMaskingPreset_NCB35 ||
	    static_cast<size_t>(preset) > _vPresets.size())
		return 2;
	out = _vPresets[static_cast<size_t>(preset) - 1];
	return 0;
}
