#pragma once
// The switched line output of the mixer and power amplifiers: a board line
// and the flag the settings file keeps.
#include <cstdint>

#include "zeltadsp/GPIO.h"
#include "zeltadsp/eDSPReturn.h"

namespace zeltadsp {

class LineOut {
public:
	explicit LineOut(uint32_t gpio) : _Line(gpio) {}

	// Writes the line every time (a line someone else changed is set
	// again); 1 when the flag was already so, else 0.
	uint8_t mEnable(bool on)
	{
		_Line.mSetValue(on ? 1 : 0);
		const uint8_t result = on == _On ? eDSPReturnNoUpdate : eDSPReturnSuccess;
		_On = on;
		return result;
	}
	bool mEnabled() const { return _On; }

private:
	GPIOOUT _Line;
	bool _On = false;
};

}  // namespace zeltadsp
