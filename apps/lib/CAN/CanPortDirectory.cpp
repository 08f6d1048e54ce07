/*
 * Turns configured day and night call-in levels into class-of-service flags and hands them to one
 * station port, found through operator[], or to the displays through setDISPCOS().
 */
#include "CanPortDirectory.h"

port_cos_level_t PortCoSLevel(unsigned level)
{
	switch (level) {
	case 1:
		return {true, false, true};
	case 2:
		return {false, true, true};
	case 3:
		return {false, false, true};
	default:
		return {};
	}
}

void CanPortDirectory::setPortCallInLevels(uint8_t port, const KorvaneCOSConfiguration& levels)
{
	(*this)[port].SetCoS({PortCoSLevel(levels.dayCOS_), PortCoSLevel(levels.nightCOS_)});
}

void CanPortDirectory::setDisplayCallInLevels(const KorvaneCOSConfiguration& levels)
{
	setDISPCOS({PortCoSLevel(levels.dayCOS_), PortCoSLevel(levels.nightCOS_)});
}
