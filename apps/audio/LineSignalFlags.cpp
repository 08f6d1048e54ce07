/*
 * Pairs a flag reader with a level detector for each line input; queries use the flag alone.
 */
#include "LineSignalFlags.h"

#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SignalDetect.h"

namespace {
constexpr int16_t kThresholdDB = -50;
constexpr float kTriggerS = 2.0f;
}  // namespace

LineSignalFlags::LineSignalFlags(const std::array<uint16_t, kInputs>& flags,
				 const std::array<uint16_t, kInputs>& detectors)
{
	for (unsigned k = 0; k < kInputs; ++k) {
		_SP[k] = std::make_unique<ReadbackBool>(flags[k], true, false);
		_SignalDetect[k] = std::make_unique<SignalDetect>(detectors[k], kThresholdDB, kTriggerS, false);
	}
}

// Defined here because destroying the unique_ptr members needs the complete block types, which the
// header only declares.
LineSignalFlags::~LineSignalFlags() = default;

bool LineSignalFlags::mGetSignalPresent(uint8_t input)
{
	if (input < 1 || input > kInputs)
		return false;
	return _SP[input - 1]->mGetValue();
}
