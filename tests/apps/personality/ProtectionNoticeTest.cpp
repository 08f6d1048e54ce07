/*
 * Drives one ProtectionNotice through a table of timed steps against a marker file under a
 * temporary root. Each step moves the fake clock, sets or removes the marker, re-arms if asked,
 * then compares the result of Check() and whether the file is still there. The notice keeps its
 * state from row to row, so the order of the rows matters.
 */
#include "ProtectionNotice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>

#include "support/TempRoot.h"

using namespace std::chrono_literals;

namespace {

const char* const kMarker = "/etc/korvane/protection";

class ProtectionNoticeRules : public testing::Test {
protected:
	ProtectionNoticeRules() { notice.SetClock(&clock); }

	// The marker as the protection side leaves it, touched `age` ago by
	// the wall clock; none when empty.
	void marker(std::optional<std::chrono::seconds> age)
	{
		if (!age) {
			unlink(root.path(kMarker).c_str());
			return;
		}
		root.write(kMarker, "");
		// Writing the file stamps it with the system's time, so its age has to be set again from
		// the fake wall clock.
		const auto wall = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch());
		timespec times[2] = {{static_cast<time_t>((wall - *age).count()), 0},
				     {static_cast<time_t>((wall - *age).count()), 0}};
		ASSERT_EQ(utimensat(AT_FDCWD, root.path(kMarker).c_str(), times, 0), 0);
	}

	testsupport::TempRoot root;
	platform::FakeClock clock;
	ProtectionNotice notice{kMarker};
};

}  // namespace

TEST_F(ProtectionNoticeRules, FreshMarkersAtMostOnceAMinute)
{
	using S = std::optional<std::chrono::seconds>;
	// The third row announces at 2 s. The next two checks come 30 s and 59 s after it and stay
	// quiet; the one at 60 s announces, its marker 29 s old.
	struct Step {
		const char* what;
		std::chrono::seconds after;  // since the last step
		S marker;
		bool rearm;
		bool notice;
		bool markerStays;
	} steps[] = {
		{"a marker from before the start goes unannounced", 0s, S{0s}, false, false, false},
		{"no marker, nothing to say", 1s, S{}, false, false, false},
		{"the quiet minute counts from a notice only", 1s, S{0s}, false, true, true},
		{"within the minute", 30s, S{0s}, false, false, true},
		{"just under the minute", 29s, S{0s}, false, false, true},
		{"a minute after the notice", 1s, S{29s}, false, true, true},
		{"a marker 30 s old is stale", 60s, S{30s}, false, false, true},
		{"stale again later", 60s, S{100s}, false, false, true},
		{"a fresh one after stale ones", 0s, S{0s}, false, true, true},
		{"re-armed: the next due check clears, not announces", 60s, S{0s}, true, false, false},
		{"and then announces again", 1s, S{0s}, false, true, true},
	};
	for (const auto& s : steps) {
		clock.advance(s.after);
		clock.setWall(clock.wallNow() + s.after);
		// Must follow the clock change, since the marker is dated back from the new wall time.
		marker(s.marker);
		if (s.rearm)
			notice.Rearm();
		EXPECT_EQ(notice.Check(), s.notice) << s.what;
		EXPECT_EQ(root.exists(kMarker), s.markerStays) << s.what;
	}
}
