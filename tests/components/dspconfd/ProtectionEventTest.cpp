// The power amplifier's protection handler on the fake clock: its classes,
// the marker, and one report line a minute with the repeat count.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "DeviceModelRoot.h"
#include "PWMXEvents.h"
#include "zeltadsp/krpwxxx.h"

namespace {

// One case: the levels put on the four lines and the raw temperature reading, then the class and
// the reported result expected. lines() uses only the first five fields.
struct Lines {
	const char *mute, *disrp, *clip1, *clip2;
	const char* temperatureRaw;
	const char* klass;
	bool reported;
};

class PowerAmpProtection : public ::testing::Test {
protected:
	void lines(const Lines& l)
	{
		root.r.line(79, "in", l.mute);
		root.r.line(77, "in", l.disrp);
		root.r.line(75, "in", l.clip1);
		root.r.line(78, "in", l.clip2);
		root.write("/sys/bus/iio/devices/iio:device4/in_voltage2_raw", std::string(l.temperatureRaw) + "\n");
	}
	// Runs the handler once with stdout captured and returns what it printed, empty when the
	// throttle held the line back. The handler's own result goes to `reported` if given.
	std::string event(krpwxxx& m, protection::Throttle& t, bool* reported = nullptr)
	{
		testing::internal::CaptureStdout();
		const bool r = pwmx::protectionEvent(m, m.mDisRP(), t);
		if (reported)
			*reported = r;
		return testing::internal::GetCapturedStdout();
	}

	DeviceModelRoot root;
};

TEST_F(PowerAmpProtection, ClassesAndMarker)
{
	// Rows two and three differ only in mute: a low mute line explains the low DisRP, so nothing
	// is reported. Rows three and four put the thermal limit above 3150 and no higher than 3200. A
	// low clip line on either channel gives the overload class.
	const Lines table[] = {
		{"1", "1", "1", "1", "2048", "NO_FAULT", false},
		{"0", "0", "1", "1", "3200", "NO_FAULT_MUTED", false},
		{"1", "0", "1", "1", "3200", "POSSIBLE_THERMAL_PROTECTION", true},
		{"1", "0", "1", "1", "3150", "POSSIBLE_PROTECTION", true},  // 84 C
		{"1", "0", "0", "1", "2048", "POSSIBLE_OVERLOAD_OR_CURRENT_LIMIT", true},
		{"1", "0", "1", "0", "2048", "POSSIBLE_OVERLOAD_OR_CURRENT_LIMIT", true},
	};
	krpwxxx m("/etc/korvane/pwmx.json");
	for (const auto& l : table) {
		SCOPED_TRACE(l.klass);
		lines(l);
		// Removed for each row, so a marker found afterwards was written by this row.
		std::remove(root.r.root.path("/etc/korvane/protection").c_str());
		// A throttle shared between rows could hold back a later row's line.
		protection::Throttle fresh;
		bool reported = false;
		const std::string out = event(m, fresh, &reported);
		EXPECT_NE(out.find(std::string("PWMX amplifier state: class=") + l.klass + " | "), std::string::npos) << out;
		EXPECT_NE(out.find(std::string("protection_reported=") + (l.reported ? "YES" : "NO")), std::string::npos);
		EXPECT_EQ(reported, l.reported);
		EXPECT_EQ(root.r.root.exists("/etc/korvane/protection"), l.reported);
	}
}

TEST_F(PowerAmpProtection, OneLineAMinuteThenTheRepeatCount)
{
	krpwxxx m("/etc/korvane/pwmx.json");
	// The class and the flag are not read here; only the levels matter.
	lines({"1", "0", "1", "1", "2048", "", true});
	protection::Throttle t;
	EXPECT_NE(event(m, t).find("class=POSSIBLE_PROTECTION"), std::string::npos);
	for (int i = 0; i < 9; i++) {
		std::remove(root.r.root.path("/etc/korvane/protection").c_str());
		EXPECT_EQ(event(m, t), "");
		// Marked on every edge that reports protection, logged or not.
		EXPECT_TRUE(root.r.root.exists("/etc/korvane/protection"));
	}
	// Exactly sixty seconds is already enough for the next line.
	root.clock.setWall(root.clock.wallNow() + std::chrono::seconds(60));
	const std::string out = event(m, t);
	EXPECT_NE(out.find("clip2_raw=1 - repeated 5 times\n"), std::string::npos) << out;
	// The line just printed starts a new minute, so this event is silent again.
	EXPECT_EQ(event(m, t), "");
}

TEST_F(PowerAmpProtection, TheMarkerIsNeverWrittenThroughALink)
{
	krpwxxx m("/etc/korvane/pwmx.json");
	lines({"1", "0", "1", "1", "2048", "", true});
	const std::string target = root.r.root.path("/etc/elsewhere");
	// The link's target does not exist, so a write that followed the link would create it, and the
	// check below would find it.
	ASSERT_EQ(symlink(target.c_str(), root.r.root.path("/etc/korvane/protection").c_str()), 0);
	protection::Throttle t;
	event(m, t);
	EXPECT_FALSE(root.r.root.exists("/etc/elsewhere"));
}

}  // namespace
