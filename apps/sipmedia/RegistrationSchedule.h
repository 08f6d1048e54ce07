#pragma once
// When an account registers again: refreshes before the registration
// expires, and retries after failures on the configured intervals. Pure
// arithmetic, so the rules are tested without a registrar.

// Status codes for failures that never reached a final answer.
enum { REG_STATUS_TIMEOUT = 408, REG_STATUS_TRANSPORT = 503 };

struct RegistrationRetry {
	unsigned retryInterval = 300;       // s; 0 disables retries
	unsigned firstRetryInterval = 0;    // s; 0: retryInterval
	bool alwaysRetry = false;
};

class RegistrationSchedule {
public:
	// Failures worth retrying without being told to: time-outs, transport
	// errors, server errors and 6xx. Refusals (401, 403, 404...) are not.
	static bool isTemporary(int statusCode);

	// Seconds to the next REGISTER after a failure with `statusCode`, the
	// `failuresInRow`-th in a row (1 for the first); -1 when none follows.
	static long retryDelay(const RegistrationRetry& cfg, int statusCode, unsigned failuresInRow);

	// Seconds after the `failuresInRow`-th failure in a row during which a
	// renewal asked from outside waits, whether or not a retry follows on
	// its own: a registrar that refuses us sees the configured interval,
	// not one REGISTER per registration check. 0 when none is configured.
	static long renewalHold(const RegistrationRetry& cfg, unsigned failuresInRow);

	// Seconds to the refresh of a registration granted for `expires`
	// seconds, `before` seconds ahead of its end (at least 1 s, and never
	// past the middle of a short registration).
	static long refreshDelay(unsigned expires, unsigned before);
};
