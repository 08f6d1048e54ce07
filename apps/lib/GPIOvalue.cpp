/*
 * Turns a level into text for streams, with any number beyond the table shown as "invalid".
 */
#include "GPIOvalue.h"

const char* const GPIOvalue::m_cstrValues[3] = {"low", "high", "invalid"};

const char* GPIOvalue::GPIOValueString() const
{
	unsigned idx = static_cast<unsigned>(m_tValue);
	return m_cstrValues[idx < 3 ? idx : 2u];
}

std::ostream& operator<<(std::ostream& os, const GPIOvalue& value)
{
	return os << value.GPIOValueString();
}
