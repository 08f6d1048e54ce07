#pragma once
// Sound-masking spectra an amplifier channel can be set to.
enum eMaskingPreset : int {
	eMaskingPreset_None = 0,
	eMaskingPreset_IdealOpen = 1,
	eMaskingPreset_GoodOpen = 2,
	eMaskingPreset_NonIdealOpen = 3,
	eMaskingPreset_Closed = 4,
	eMaskingPreset_NCRCan = 5,
	eMaskingPreset_NC40 = 6,
	eMaskingPreset_NCB35 = 7,
	eMaskingPreset_MAX = 8,
};
