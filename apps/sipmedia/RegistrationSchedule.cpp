/*
 * Turns failure counts, status codes and expiry times into delays in seconds, without keeping any
 * state.
 */
#include "RegistrationSchedule.h"

bool RegistrationSchedule::isTemporary(int code)
{
	switch (code) {
	case 408:
	case 480:
	case 500:
	case 502:
	case 503:
	case 504:
		return true;
	default:
		return code >= 600 && code < 700;
	}
}

long RegistrationSchedule::retryDelay(const RegistrationRetry& cfg, int code, unsigned failuresInRow)
{
	if (cfg.retryInterval == 0)
		return -1;
	if (!cfg.alwaysRetry && !isTemporary(code))
		return -1;
	if (failuresInRow <= 1 && cfg.firstRetryInterval > 0)
		return long(cfg.firstRetryInterval);
	return long(cfg.retryInterval);
}

// Unlike retryDelay() this ignores the status code, so refusals are held back too.
long RegistrationSchedule::renewalHold(const RegistrationRetry& cfg, unsigned failuresInRow)
{
	if (failuresInRow == 0)
		return 0;
	if (failuresInRow == 1 && cfg.firstRetryInterval > 0)
		return long(cfg.firstRetryInterval);
	return long(cfg.retryInterval);
}

long RegistrationSchedule::refreshDelay(unsigned expires, unsigned before)
{
	if (expires == 0)
		return -1;
	// Signed arithmetic lets the difference go negative: 60 with 50 before gives 10, raised to 30.
	long d = long(expires) - long(before);
	if (d < long(expires) / 2)
		d = long(expires) / 2;
	return d < 1 ? 1 : d;
}
