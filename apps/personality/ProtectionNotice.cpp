/*
 * Decides from a marker file's age whether a notice is due; a notice given starts the repeat
 * interval, while a refused check leaves it untouched.
 */
#include "ProtectionNotice.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "LogSink.h"
#include "platform/Paths.h"

namespace {
const ModuleLog kLog{"personality"};
constexpr auto kRepeat = std::chrono::milliseconds(60000);
constexpr long kFreshSec = 29;
}  // namespace

ProtectionNotice::ProtectionNotice(std::string marker) : marker_(std::move(marker)) {}

bool ProtectionNotice::Check()
{
	auto now = clock().now();
	if (lastNotice_ != platform::Clock::TimePoint{} && now - lastNotice_ < kRepeat)
		return false;
	const std::string marker = platform::path(marker_);
	// Reached only outside the repeat interval, so a Rearm made within it stays pending until
	// then.
	if (suppress_) {
		suppress_ = false;
		unlink(marker.c_str());
		return false;
	}
	struct stat st;
	if (stat(marker.c_str(), &st) != 0)
		return false;
	auto wallSeconds = std::chrono::duration_cast<std::chrono::seconds>(clock().wallNow().time_since_epoch()).count();
	// An age of 29 s still passes, 30 s does not; an mtime ahead of the wall clock gives a
	// negative age and passes.
	if (wallSeconds - st.st_mtime > kFreshSec)
		return false;
	kLog.info("Suppress MQTT Protection mode message for " + std::to_string(60) + " seconds");
	lastNotice_ = now;
	return true;
}
