#pragma once
// Registration back-off: many units of a site start together after a power
// cut, so each waits a device back-off before its run loop and a station
// back-off before each account it registers. The waits come from the C
// library's generator seeded from the unit's MAC address, so a unit always
// draws the same sequence and two units with different MACs spread out.
#include <chrono>
#include <functional>
#include <string>

#include "platform/Clock.h"

// Back-off and registration timing, tunable through the back-off file.
struct RegistrationParams {
	unsigned maxDeviceBackoffTime_ = 10;   // s
	unsigned minDeviceBackoffTime_ = 5;    // s
	unsigned maxStationBackoffTime_ = 500; // ms
	unsigned minStationBackoffTime_ = 100; // ms
	unsigned regTimeout_ = 120;            // s, registration expiry
	unsigned regRetryInterval_ = 60;       // s
	unsigned regFirstRetryInterval_ = 60;  // s
	bool regAlwaysRetry_ = false;
};

inline const std::string backoffConfigFilename = "/etc/korvane/backoff.config";

// The seed of a MAC text "xx:xx:xx:xx:xx:xx": the character codes of the
// hex digits of its last four bytes, c1..c8, as
// c1*2^28 + c2*2^24 + ... + c7*2^4 + c8 modulo 2^32 (the terms overlap).
unsigned BackoffSeedFromMac(const std::string& macAddr);
// srand() with that seed.
void SeedBackoffFromMac(const std::string& macAddr);

// Reads the back-off file (system path) into `params`. Values that are not
// decimal numbers, and a minimum above its maximum, are refused with a
// message; the values in force then stay. Always-retry is on only for 1 and
// never in standalone mode.
void GetBackoffParamsFromFile(RegistrationParams& params, bool standaloneMode,
			      const std::string& path = backoffConfigFilename);

// One draw each from the generator.
std::chrono::seconds DeviceBackoffTime(const RegistrationParams& params);
std::chrono::milliseconds StationBackoffTime(const RegistrationParams& params);

// Before the run loop: seeds from the MAC, reads the back-off file and
// waits the device back-off in steps of 1 s, petting the watchdog after
// each step. The wait ends early once `stopAsked` holds (a stop does not
// sit out the back-off).
void RegistrationBackoff(RegistrationParams& params, const std::string& macAddr, bool standaloneMode,
			 const std::function<void()>& petWatchdog, platform::Clock& clock = platform::clock(),
			 const std::function<bool()>& stopAsked = {});
