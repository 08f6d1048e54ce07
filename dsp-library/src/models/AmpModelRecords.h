#pragma once
// Record pieces the amplifier models share.
#include <string>
#include <vector>

#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>

#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/SettingsRecord.h"

namespace zeltadsp {

// "Presets": {"PresetList": [names]}; written only, never read.
inline bool savePresetNames(record::Out& ar, AmpPresetList& list)
{
	bool inner = true;
	const bool opened = record::nested(ar, "Presets", [&] {
		inner = record::put(ar, "PresetList", list.mGetPresetNamesList());
	});
	if (!inner)
		CLog::Write(1, "JSON Error Amp Preset");
	return opened;
}

}  // namespace zeltadsp
