#pragma once
// A GPIO output with an optional automatic reset. Driven outputs with a drive
// time wait in one process-wide set ordered by expiry, so the owner's loop
// finds the next wake-up and the outputs due at once.
#include "GPIOline.h"

#include "platform/Clock.h"

#include <cstdint>
#include <optional>
#include <set>

class GPIOlineOutput;

struct GPIOlineOutputCompare {
	bool operator()(const GPIOlineOutput* a, const GPIOlineOutput* b) const;
};
using GPIOlineOutputSet = std::multiset<GPIOlineOutput*, GPIOlineOutputCompare>;

class GPIOlineOutput : public GPIOline {
public:
	static constexpr int32_t EMPTY = 2147483647;

	explicit GPIOlineOutput(unsigned id);
	~GPIOlineOutput() override;

	DIRECTION_T Direction() const override { return OUT; }

	// Drive time of later activations; a running expiry is left alone.
	void SetExpiration(unsigned ms);

	// Throw std::runtime_error when the line cannot be driven. The bool
	// form answers the level read back after the write.
	bool operator=(bool active);
	const GPIOvalue& operator=(const GPIOvalue& value);

	// The output whose reset is due (less than 1 ms ahead), or nullptr. It
	// stays in the set until the caller drives it.
	static GPIOlineOutput* GetExpired();
	// Milliseconds to the earliest expiry, negative when overdue,
	// EMPTY when nothing waits.
	static int32_t GetNextExpiryMsec();

	static int OutputsAlive() { return m_iOutputCount; }
	bool IsPending() const { return m_tsExpire.has_value(); }

private:
	friend struct GPIOlineOutputCompare;
	using TimePoint = platform::Clock::TimePoint;

	void Drive(bool active);
	void Unlist();
	void SetExpireTime();

	int32_t m_timeDriveMSec = EMPTY;
	std::optional<TimePoint> m_tsExpire;

	static int m_iOutputCount;
	static GPIOlineOutputSet m_gpioExpirationList;
};
