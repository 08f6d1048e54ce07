// The ring time-out as the tests of the appliance program may set it
// (linked into appliance_forced_orders): KORVANE_RING_TIMEOUT_MS=<ms>
// ends an incoming call that rings that long unanswered with 480, as a
// test cannot wait the stack's minute. Anything but a number of
// 1..600000 ms leaves the stack's.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "UserAgentSetup.h"

namespace {

// Before main, as the other switches: the first user agent takes it.
[[maybe_unused]] const bool set = [] {
	const char* text = std::getenv("KORVANE_RING_TIMEOUT_MS");
	if (!text || !*text || std::strlen(text) > 6)
		return false;
	unsigned v = 0;
	for (const char* c = text; *c; ++c) {
		if (*c < '0' || *c > '9')
			return false;
		v = v * 10 + static_cast<unsigned>(*c - '0');
	}
	if (v < 1 || v > 600000)
		return false;
	UserAgentSetup::SetRingTimeout(std::chrono::milliseconds(v));
	return true;
}();

}  // namespace
