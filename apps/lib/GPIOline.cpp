/*
 * Opens a line's sysfs value file once and reads the level through that descriptor for as long as
 * the object lives. The constructor builds the path, opens it and makes a trial read, so a
 * finished object has given a valid level at least once. Derived classes share the descriptor:
 * inputs probe it, outputs write through it.
 */
#include "GPIOline.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

const char* const GPIOline::cstrPathPrefix = "/sys/class/gpio/gpio";
const char* const GPIOline::cstrValuePostfix = "/value";
const char* const GPIOline::cstrDirectionPostfix = "/direction";
const char* const GPIOline::cstrTriggerPostifx = "/edge";

std::string GPIOline::LinePath(unsigned id, const char* postfix)
{
	return cstrPathPrefix + std::to_string(id) + postfix;
}

GPIOline::GPIOline(unsigned id, int logical, DIRECTION_T dir) : m_uPhysicalID(id), m_iLogicalID(logical)
{
	std::string valuePath = LinePath(id, cstrValuePostfix);
	// Outputs open for reading too, since GetValue() reads their level back through the same
	// descriptor.
	int flags = (dir == IN ? O_RDONLY : O_RDWR) | O_NONBLOCK | O_CLOEXEC;
	m_fdValue = open(platform::path(valuePath).c_str(), flags);
	if (m_fdValue < 0)
		throw std::runtime_error("Error accessing GPIO via " + valuePath + " " + std::strerror(errno));
	try {
		(void)GetValue();
	} catch (...) {
		// The destructor does not run when the constructor throws, so the descriptor is closed
		// here.
		close(m_fdValue);
		m_fdValue = -1;
		throw;
	}
}

GPIOline::~GPIOline()
{
	if (m_fdValue > 0)
		close(m_fdValue);
}

GPIOvalue GPIOline::GetValue() const
{
	char c = 0;
	if (read(m_fdValue, &c, 0) < 0)
		throw std::runtime_error(std::string("Error driving GPIO input ") + std::strerror(errno));
	// Offset 0 with pread: the descriptor's position is never shared state.
	ssize_t n = pread(m_fdValue, &c, 1, 0);
	if (n < 0)
		throw std::runtime_error(std::string("Error driving GPIO input ") + std::strerror(errno));
	// The first byte decides, so "1\n" is high. An empty file gives n == 0 and ends in the
	// logic_error with no character shown.
	if (n == 1 && c == '0')
		return GPIOvalue(GPIOvalue::GPIO_LOW);
	if (n == 1 && c == '1')
		return GPIOvalue(GPIOvalue::GPIO_HIGH);
	std::string shown = n == 1 ? std::string(1, c) : std::string();
	throw std::logic_error("Invalid GPIO value " + shown);
}

std::ostream& operator<<(std::ostream& os, const GPIOline& line)
{
	return os << line.GetValue();
}
