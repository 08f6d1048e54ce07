#pragma once
// The named tunings of the network speakers and the one selected. The
// selection always names an entry: a settings file whose "Selected" is
// not below the length of its "List" (an empty list included) keeps the
// list and selection in force and says so in the log.
#include <cstdint>
#include <string>
#include <vector>

#include "zeltadsp/RecordArchives.h"

class Preset {
public:
	// Copies the list and selects its first name.
	explicit Preset(std::vector<std::string> presets);

	// The selected name ("" only for an empty list).
	std::string mGetPresetString() const;
	const std::vector<std::string>& mGetPresets() const { return _vPresets; }
	uint16_t mGetSelected() const { return _uPreset; }
	void mSelect(uint16_t index) { _uPreset = index; }

	// Settings-file record ("Preset" at level 1 when a member failed).
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);

private:
	std::vector<std::string> _vPresets;
	uint16_t _uPreset;
};
