/*
 * Builds a flasher setting from its four values and compares two settings by dynamic type and
 * value.
 */
#include "FlasherStrobe.h"

#include <typeinfo>

FlasherStrobe::FlasherStrobe(eColor color, eFlashBrightness brightness, eFlashPattern pattern, uint16_t cycles)
	: m_Color(color), m_FlashBrightness(brightness), m_FlashPattern(pattern), m_Cycles(cycles)
{
}

bool FlasherStrobe::_equals(const FlasherStrobe& other) const
{
	// The typeid test keeps a derived object unequal to a plain one even when all four values
	// match.
	return typeid(*this) == typeid(other) && m_Color == other.m_Color &&
	       m_FlashBrightness == other.m_FlashBrightness && m_FlashPattern == other.m_FlashPattern &&
	       m_Cycles == other.m_Cycles;
}
