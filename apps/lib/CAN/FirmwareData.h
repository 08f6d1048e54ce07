#pragma once
// What the appliance knows of a peripheral firmware image it holds: the
// peripheral compares CRC and version with its own and asks for the image
// when they differ.
#include <cstdint>

struct sFirmwareData {
	uint32_t uCRC = 0;
	uint8_t uDevType = 0;
	uint8_t uSwVersion = 0;
};
