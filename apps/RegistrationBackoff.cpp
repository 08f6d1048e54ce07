/*
 * Draws the waits that spread registrations out, and reads the file that tunes them.
 * RegistrationBackoff seeds the C generator from the MAC address, loads the parameters, then draws
 * and sits out the device wait; StationBackoffTime draws from the same generator. That generator
 * is process-wide state, so the order of draws, and any other use of rand(), decides which values
 * come out.
 */
#include "RegistrationBackoff.h"

#include "KorvaneUtils.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <limits>

namespace {
const ModuleLog kLog{"sip"};
}  // namespace

namespace {

// The file holds a handful of lines; anything past this is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

struct NumericKey {
	const char* key;
	unsigned RegistrationParams::*member;
};

const NumericKey kNumericKeys[] = {
	{"MIN_DEVICE_BACKOFF", &RegistrationParams::minDeviceBackoffTime_},
	{"MAX_DEVICE_BACKOFF", &RegistrationParams::maxDeviceBackoffTime_},
	{"MIN_STATION_BACKOFF", &RegistrationParams::minStationBackoffTime_},
	{"MAX_STATION_BACKOFF", &RegistrationParams::maxStationBackoffTime_},
	{"REG_TIMEOUT", &RegistrationParams::regTimeout_},
	{"REG_RETRY_INTERVAL", &RegistrationParams::regRetryInterval_},
	{"REG_FIRST_RETRY_INTERVAL", &RegistrationParams::regFirstRetryInterval_},
};

bool parseDecimal(const std::string& text, unsigned& out)
{
	// Ten digits cannot overflow the 64-bit sum, so the range is tested once at the end:
	// 4294967295 passes, 4294967296 is refused.
	if (text.empty() || text.size() > 10)
		return false;
	uint64_t v = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return false;
		v = v * 10 + static_cast<unsigned>(c - '0');
	}
	if (v > std::numeric_limits<unsigned>::max())
		return false;
	out = static_cast<unsigned>(v);
	return true;
}

const char* const kPrefix = "[ERROR] GetBackoffParamsFromFile: ";

// A minimum above its maximum would make the draw divide by zero or wait
// for ever: the pair goes back to its defaults.
void checkPair(unsigned& min, unsigned& max, unsigned defMin, unsigned defMax, const char* minKey,
	       const char* maxKey)
{
	if (min <= max)
		return;
	kLog.out() << kPrefix << minKey << " (" << min << ") exceeds " << maxKey << " (" << max
		  << "), using " << defMin << " and " << defMax << std::endl;
	min = defMin;
	max = defMax;
}

unsigned draw(unsigned min, unsigned max)
{
	// With 5 and 10 the span is 6, so a generator value of 20 gives 5 + 20 % 6 = 7. Over the full
	// range the span wraps to 0 and the value is used as it is, which avoids a division by zero.
	unsigned r = static_cast<unsigned>(std::rand());
	unsigned span = max - min + 1;  // 0 only for the full unsigned range
	return min + (span ? r % span : r);
}

}  // namespace

unsigned BackoffSeedFromMac(const std::string& macAddr)
{
	// Indexes of the hex digits in bytes three to six of the text; 8, 11 and 14 are colons.
	static const unsigned positions[8] = {6, 7, 9, 10, 12, 13, 15, 16};
	uint32_t seed = 0;
	unsigned shift = 28;
	for (unsigned pos : positions) {
		// The unsigned char cast prevents sign extension, and a text too short counts 0 for its
		// missing digits.
		uint32_t c = pos < macAddr.size() ? static_cast<unsigned char>(macAddr[pos]) : 0;
		seed += c << shift;
		shift -= 4;
	}
	return seed;
}

void SeedBackoffFromMac(const std::string& macAddr)
{
	std::srand(BackoffSeedFromMac(macAddr));
}

void GetBackoffParamsFromFile(RegistrationParams& params, bool standaloneMode, const std::string& path)
{
	std::ifstream in(platform::path(path));
	if (!in) {
		kLog.out() << kPrefix << "Failed to open config file " << path << std::endl;
		return;
	}
	std::size_t bytes = 0;
	std::string line;
	while (std::getline(in, line)) {
		bytes += line.size() + 1;
		if (bytes > kMaxFileBytes) {
			kLog.out() << kPrefix << path << " is too large, the rest is ignored" << std::endl;
			break;
		}
		std::string text = line;
		RemoveCharsFromString(text, " \t\n\v\f\r");
		if (text.empty())
			continue;
		auto eq = text.find('=');
		if (eq == std::string::npos) {
			kLog.out() << kPrefix << "ignoring line without '=': " << text << std::endl;
			continue;
		}
		std::string key = text.substr(0, eq);
		std::string value = text.substr(eq + 1);

		unsigned RegistrationParams::*member = nullptr;
		for (const auto& k : kNumericKeys) {
			if (key == k.key)
				member = k.member;
		}
		// Unknown keys are passed over without a message.
		if (!member && key != "REG_ALWAYS_RETRY")
			continue;
		unsigned number = 0;
		if (!parseDecimal(value, number)) {
			kLog.out() << kPrefix << key << " value '" << value
				  << "' is not a decimal number, keeping the default" << std::endl;
			continue;
		}
		kLog.out() << key << " = " << number << std::endl;
		if (member)
			params.*member = number;
		else
			params.regAlwaysRetry_ = number == 1 && !standaloneMode;
	}

	// Checked once the reading is over, since a pair's lines may come in either order or one may
	// be missing: MIN_DEVICE_BACKOFF=20 alone meets the default maximum of 10, and the pair
	// returns to 5 and 10.
	const RegistrationParams defaults;
	checkPair(params.minDeviceBackoffTime_, params.maxDeviceBackoffTime_,
		  defaults.minDeviceBackoffTime_, defaults.maxDeviceBackoffTime_, "MIN_DEVICE_BACKOFF",
		  "MAX_DEVICE_BACKOFF");
	checkPair(params.minStationBackoffTime_, params.maxStationBackoffTime_,
		  defaults.minStationBackoffTime_, defaults.maxStationBackoffTime_, "MIN_STATION_BACKOFF",
		  "MAX_STATION_BACKOFF");
}

std::chrono::seconds DeviceBackoffTime(const RegistrationParams& params)
{
	return std::chrono::seconds(draw(params.minDeviceBackoffTime_, params.maxDeviceBackoffTime_));
}

std::chrono::milliseconds StationBackoffTime(const RegistrationParams& params)
{
	return std::chrono::milliseconds(draw(params.minStationBackoffTime_, params.maxStationBackoffTime_));
}

void RegistrationBackoff(RegistrationParams& params, const std::string& macAddr, bool standaloneMode,
			 const std::function<void()>& petWatchdog, platform::Clock& clock,
			 const std::function<bool()>& stopAsked)
{
	// Seeding and reading the file must both come before the draw, which depends on them.
	SeedBackoffFromMac(macAddr);
	GetBackoffParamsFromFile(params, standaloneMode);
	auto wait = DeviceBackoffTime(params);
	// The stop is looked at before each one-second sleep, so it is noticed within about a second;
	// params are already loaded by then.
	for (long s = 0; s < wait.count(); ++s) {
		if (stopAsked && stopAsked())
			return;
		clock.sleepFor(std::chrono::seconds(1));
		if (petWatchdog)
			petWatchdog();
	}
}
