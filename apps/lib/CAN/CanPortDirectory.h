#pragma once
// The bus manager as the configuration's call-in levels reach it: its port
// objects by number and the class of service of the displays.
#include "KorvaneCOSConfiguration.h"
#include "KorvanePort.h"

#include <cstdint>

class CanPortDirectory : public CallInLevelTarget {
public:
	// The port with that number, created when absent.
	virtual KorvanePort& operator[](uint8_t port) = 0;
	virtual void setDISPCOS(const port_cos_t& cos) = 0;

	// The levels as the classes of service the port's peripherals, or the
	// displays, place.
	void setPortCallInLevels(uint8_t port, const KorvaneCOSConfiguration& levels) final;
	void setDisplayCallInLevels(const KorvaneCOSConfiguration& levels) final;
};

// Call-in level of the configuration as the levels a port may place:
// 1 normal and emergency, 2 urgent and emergency, 3 emergency only.
port_cos_level_t PortCoSLevel(unsigned level);
