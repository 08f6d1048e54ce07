#pragma once
// One GPIO line opened on its sysfs value file. The lines are exported and
// their direction is set by the system before the program starts.
#include "GPIOvalue.h"

#include <ostream>
#include <string>

class GPIOline {
public:
	enum DIRECTION_T { IN = 0, OUT = 1, IO = 2 };

	static const char* const cstrPathPrefix;
	static const char* const cstrValuePostfix;
	static const char* const cstrDirectionPostfix;
	static const char* const cstrTriggerPostifx;

	// Throws std::runtime_error when the value file cannot be opened, and
	// whatever GetValue() throws when it cannot be read.
	GPIOline(unsigned id, int logical, DIRECTION_T dir);
	virtual ~GPIOline();
	GPIOline(const GPIOline&) = delete;
	GPIOline& operator=(const GPIOline&) = delete;

	virtual DIRECTION_T Direction() const { return IO; }

	GPIOvalue GetValue() const;
	unsigned GetGPIOId() const { return m_uPhysicalID; }
	int GetTerminalId() const { return m_iLogicalID; }

	// "/sys/class/gpio/gpio<id><postfix>", before the path seam.
	static std::string LinePath(unsigned id, const char* postfix);

protected:
	unsigned m_uPhysicalID;
	int m_iLogicalID;
	int m_fdValue = -1;
};

std::ostream& operator<<(std::ostream& os, const GPIOline& line);
