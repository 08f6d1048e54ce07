/*
 * Maps a step number to a dB value, a flag for whether the step is valid, and the step to
 * remember. An invalid step still yields a usable fallback level, with the flag false.
 */
#include "ModelSteps.h"

#include <cstring>

namespace modelsteps {

Step lineLevel(unsigned step)
{
	switch (step) {
	case eLine2V:
		return {eZR25Line_2V, true, eLine2V};
	case eLine3V:
		return {eZR25Line_3V, true, eLine3V};
	default:
		return {eZR25Line_2V, false, 0};
	}
}

Step speakerWatts(unsigned step, bool autoTransformer)
{
	const int16_t boost = autoTransformer ? 0 : 3;
	if (step > eWatts_16)
		return {static_cast<int16_t>(eZR25Vol_0_5W + boost), false, 0};
	// The step itself is lowered, so the one recorded is the 8 W step that is really applied.
	if (step == eWatts_16 && !autoTransformer)
		step = eWatts_8;
	// Step 2 gives 6 dB with the auto-transformer and 9 dB without it.
	return {static_cast<int16_t>(3 * static_cast<int>(step) + boost), true, static_cast<uint8_t>(step)};
}

Step poeWatts(unsigned step, int poeClass)
{
	const int16_t boost = poeClass <= 3 ? 6 : poeClass == 4 ? 3 : 0;
	int dB;
	if (step > eWatts_32)
		return {static_cast<int16_t>(eZR45Vol_0_5W + boost), false, 0};
	if (step == eWatts_32) {
		if (poeClass > 4) {
			dB = eZR45Vol_32W;
		} else if (poeClass == 4) {
			dB = eZR45Vol_16W;
		} else {
			step = eWatts_8;
			dB = eZR45Vol_8W;
		}
	} else if (step == eWatts_16) {
		if (poeClass > 3) {
			dB = eZR45Vol_16W;
		} else {
			step = eWatts_8;
			dB = eZR45Vol_8W;
		}
	} else {
		// Step 2 on class 3 is the 1/8 W level + 6, and the boost adds another 6.
		dB = eZR45Vol_0_125W + 3 * static_cast<int>(step);
	}
	return {static_cast<int16_t>(dB + boost), true, static_cast<uint8_t>(step)};
}

Step dbAroundBase(unsigned step, int base)
{
	if (step > eDB6)
		return {static_cast<int16_t>(base), false, 0};
	// With base 10, step 0 gives 4, step 6 gives 10 and step 8 gives 12.
	return {static_cast<int16_t>(base + static_cast<int>(step) - 6), true, static_cast<uint8_t>(step)};
}

int modelIndex(const char* const tokens[4], const char* boardName)
{
	for (int i = 0; i < 4; ++i)
		if (std::strstr(boardName, tokens[i]))
			return i;
	return 0;
}

}  // namespace modelsteps
