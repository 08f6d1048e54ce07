#pragma once
// Level of a GPIO line as read from or written to its value file.
#include <ostream>

class GPIOvalue {
public:
	enum VALUE_T { GPIO_LOW = 0, GPIO_HIGH = 1, GPIO_INVALID = 2 };

	GPIOvalue(VALUE_T value = GPIO_INVALID) : m_tValue(value) {}
	virtual ~GPIOvalue() = default;
	GPIOvalue(const GPIOvalue&) = default;
	GPIOvalue& operator=(const GPIOvalue&) = default;

	const char* GPIOValueString() const;
	VALUE_T Value() const { return m_tValue; }
	explicit operator bool() const { return m_tValue == GPIO_HIGH; }
	bool operator==(const GPIOvalue& other) const { return m_tValue == other.m_tValue; }

private:
	static const char* const m_cstrValues[3];
	VALUE_T m_tValue;
};

std::ostream& operator<<(std::ostream& os, const GPIOvalue& value);
