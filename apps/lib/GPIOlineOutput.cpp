/*
 * Drives a line to 1 or 0 and keeps timed activations in a shared set ordered by expiry. Both
 * assignment operators go through Drive(), which drops a running expiry, lists a new one when
 * activating with a drive time, and then writes the level. The set drives nothing by itself: the
 * owner waits for GetNextExpiryMsec(), then assigns false to what GetExpired() returns, which also
 * unlists it.
 */
#include "GPIOlineOutput.h"
#include "LogSink.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace {
const ModuleLog kLog{"lib"};
}  // namespace

int GPIOlineOutput::m_iOutputCount = 0;
GPIOlineOutputSet GPIOlineOutput::m_gpioExpirationList;

bool GPIOlineOutputCompare::operator()(const GPIOlineOutput* a, const GPIOlineOutput* b) const
{
	// A listed output must hold an expiry that does not change while it is listed, or the set's
	// order breaks.
	return *a->m_tsExpire < *b->m_tsExpire;
}

GPIOlineOutput::GPIOlineOutput(unsigned id) : GPIOline(id, m_iOutputCount + 1, OUT)
{
	++m_iOutputCount;
}

GPIOlineOutput::~GPIOlineOutput()
{
	try {
		Drive(false);
	} catch (...) {
		// The set must not keep a pointer to a dead output.
		Unlist();
	}
	if (m_iLogicalID != m_iOutputCount)
		kLog.err() << "Not deleting the last entry would invalidate logical ID assignments" << std::endl;
	--m_iOutputCount;
}

void GPIOlineOutput::SetExpiration(unsigned ms)
{
	m_timeDriveMSec = ms > static_cast<unsigned>(EMPTY) ? EMPTY : static_cast<int32_t>(ms);
}

void GPIOlineOutput::Unlist()
{
	if (!m_tsExpire)
		return;
	// Several outputs may share one expiry, so the pointer picks this one among them. The lookup
	// compares by m_tsExpire, which is therefore reset last.
	auto range = m_gpioExpirationList.equal_range(this);
	for (auto it = range.first; it != range.second; ++it) {
		if (*it == this) {
			m_gpioExpirationList.erase(it);
			break;
		}
	}
	m_tsExpire.reset();
}

void GPIOlineOutput::SetExpireTime()
{
	m_tsExpire = platform::clock().now() + std::chrono::milliseconds(m_timeDriveMSec);
	m_gpioExpirationList.insert(this);
}

void GPIOlineOutput::Drive(bool active)
{
	// Checked on the descriptor: an empty write would reach the sysfs store
	// handler, which refuses an empty value.
	int flags = fcntl(m_fdValue, F_GETFL);
	if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
		throw std::runtime_error(std::string("Error driving GPIO output ") + std::strerror(flags < 0 ? errno : EBADF));
	Unlist();
	if (active && m_timeDriveMSec != EMPTY)
		SetExpireTime();
	char c = active ? '1' : '0';
	ssize_t n = pwrite(m_fdValue, &c, 1, 0);
	(void)n;
}

bool GPIOlineOutput::operator=(bool active)
{
	Drive(active);
	return static_cast<bool>(GetValue());
}

const GPIOvalue& GPIOlineOutput::operator=(const GPIOvalue& value)
{
	Drive(value.Value() == GPIOvalue::GPIO_HIGH);
	return value;
}

GPIOlineOutput* GPIOlineOutput::GetExpired()
{
	if (m_gpioExpirationList.empty())
		return nullptr;
	GPIOlineOutput* first = *m_gpioExpirationList.begin();
	auto ahead = *first->m_tsExpire - platform::clock().now();
	// GetNextExpiryMsec() cuts fractions: an expiry 1.7 ms ahead gives a wait of 1, and the 0.7 ms
	// left then counts as due.
	return ahead < std::chrono::milliseconds(1) ? first : nullptr;
}

int32_t GPIOlineOutput::GetNextExpiryMsec()
{
	if (m_gpioExpirationList.empty())
		return EMPTY;
	auto ahead = *(*m_gpioExpirationList.begin())->m_tsExpire - platform::clock().now();
	long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(ahead).count();
	// One below EMPTY, so that a far expiry is not taken for an empty set.
	if (ms > EMPTY - 1)
		return EMPTY - 1;
	if (ms < INT_MIN)
		return INT_MIN;
	return static_cast<int32_t>(ms);
}
