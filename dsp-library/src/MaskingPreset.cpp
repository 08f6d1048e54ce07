/*
 * Holds masking presets as values, each with two crossovers and a set of equaliser stages, and
 * copies one out of a list by its enum value.
 */
#include "zeltadsp/MaskingPreset.h"

#include <utility>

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
	_vPresets.clear();
}

int MaskingPresetList::mGetPreset(eMaskingPreset preset, MaskingPreset& out) const
{
	// The enum value is one more than the list index: with 3 presets, value 3 reads element 2,
	// while 4 returns 2 and leaves out unchanged.
	if (preset < eMaskingPreset_IdealOpen || preset > eMaskingPreset_NCB35 ||
	    static_cast<size_t>(preset) > _vPresets.size())
		return 2;
	out = _vPresets[static_cast<size_t>(preset) - 1];
	return 0;
}
