/*
 * Carries the colour, brightness, pattern and cycle count of one flasher setting; after
 * construction only assignment changes them.
 */
#pragma once
// One flasher setting: what a message asks the flasher of a display to do.
#include <cstdint>

#include "DisplayTypes.h"

class FlasherStrobe {
public:
	FlasherStrobe() = default;
	FlasherStrobe(eColor color, eFlashBrightness brightness, eFlashPattern pattern, uint16_t cycles);
	virtual ~FlasherStrobe() = default;
	FlasherStrobe(const FlasherStrobe&) = default;
	FlasherStrobe(FlasherStrobe&&) = default;
	FlasherStrobe& operator=(const FlasherStrobe&) = default;
	FlasherStrobe& operator=(FlasherStrobe&&) = default;

	// Virtual, so a derived setting can compare its own fields too.
	virtual bool _equals(const FlasherStrobe& other) const;

	eColor mGetcolor() const { return m_Color; }
	eFlashBrightness mGetbrightness() const { return m_FlashBrightness; }
	eFlashPattern mGetflasher_pattern() const { return m_FlashPattern; }
	uint16_t mGetcycles() const { return m_Cycles; }

private:
	// These values are what the default constructor leaves: eColorMAX as the colour, pattern
	// eFP_OFF and no cycles.
	eColor m_Color = eColorMAX;
	eFlashBrightness m_FlashBrightness = eFlashBriLow;
	eFlashPattern m_FlashPattern = eFP_OFF;
	uint16_t m_Cycles = 0;
};
