#pragma once
// The loudspeaker presets the library ships: written into every preset
// folder that lacks them at their version, and reserved against saves.
#include <vector>

#include "zeltadsp/AmpPreset.h"

namespace zeltadsp {

// In their fixed order, which is also the order of the reserved names.
const std::vector<AmpPreset>& builtinPresets();

}  // namespace zeltadsp
