#pragma once
// What the configuration side needs of the bus manager to hand out classes
// of service: its port objects by number and the class of service of the
// displays.
#include "KorvanePort.h"

#include <cstdint>

class CanPortDirectory {
public:
	virtual ~CanPortDirectory() = default;
	// The port with that number, created when absent.
	virtual KorvanePort& operator[](uint8_t port) = 0;
	virtual void setDISPCOS(const port_cos_t& cos) = 0;
};

// Call-in level of the configuration as the levels a port may place:
// 1 normal and emergency, 2 urgent and emergency, 3 emergency only.
port_cos_level_t PortCoSLevel(unsigned level);
// 0 and values above 3 are not levels; they count as 1.
unsigned ValidCallInLevel(unsigned level);
