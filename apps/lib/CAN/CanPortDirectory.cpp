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

unsigned ValidCallInLevel(unsigned level)
{
	return level == 0 || level > 3 ? 1 : level;
}
