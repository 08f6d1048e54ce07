/*
 * Checks how registration waits are derived from a MAC address and a configuration file. The MAC
 * gives a seed for the C library's rand(), and each wait is a draw from that one process-wide
 * sequence, so a test can reseed and repeat the draws to get its expected values. Device waits run
 * on a fake clock that lists the sleeps, while station waits come back as milliseconds. Tests that
 * read the file put it under a temporary root and capture stdout, because the messages and the
 * echoed values are compared too.
 */
#include "RegistrationBackoff.h"
#include "support/TempRoot.h"

#include <cstdlib>
#include <gmock/gmock.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testsupport::TempRoot;

namespace {

const std::string kFile = "/etc/korvane/backoff.config";

// Worked by hand from the character codes of the last eight hex digits.
TEST(BackoffSeed, FromMacAddress)
{
	// '2' '2' '3' '3' '4' '4' '5' '5' = 0x32 0x32 0x33 0x33 0x34 0x34 0x35 0x35
	EXPECT_EQ(BackoffSeedFromMac("00:11:22:33:44:55"), 0x55667785u);
	// 'b' 'e' 'e' 'f' '0' '1' 'f' 'f' = 0x62 0x65 0x65 0x66 0x30 0x31 0x66 0x66;
	// 0x62 << 28 wraps to 0x20000000.
	EXPECT_EQ(BackoffSeedFromMac("de:ad:be:ef:01:ff"), 0x20000000u + 0x65000000u + 0x6500000u +
								     0x660000u + 0x30000u + 0x3100u +
								     0x660u + 0x66u);
	// The same value as the sum above, folded into one constant, so that a slip in either spelling
	// shows up.
	EXPECT_EQ(BackoffSeedFromMac("de:ad:be:ef:01:ff"), 0x8BB937C6u);
	// Only the last four bytes count.
	EXPECT_EQ(BackoffSeedFromMac("aa:bb:22:33:44:55"), BackoffSeedFromMac("00:11:22:33:44:55"));
	// The last digit is added unshifted, so going from '5' to '6' raises the seed by exactly one,
	// to 0x55667786.
	EXPECT_NE(BackoffSeedFromMac("00:11:22:33:44:56"), BackoffSeedFromMac("00:11:22:33:44:55"));
	// A short text does not read past its end.
	EXPECT_EQ(BackoffSeedFromMac(""), 0u);
}

// Runs the whole device backoff on a clock of its own and returns the sleeps it recorded. The
// backoff also fills p from the configuration file, so callers can check the parameters
// afterwards. When pets is given it receives the number of times the watchdog callback ran.
std::vector<platform::Clock::Duration> deviceSleeps(const std::string& mac, RegistrationParams& p,
						    bool standalone, unsigned* pets = nullptr)
{
	platform::FakeClock clock;
	unsigned count = 0;
	RegistrationBackoff(p, mac, standalone, [&] { ++count; }, clock);
	if (pets)
		*pets = count;
	return clock.sleeps();
}

// Repeats the draw the code under test should have made. It reseeds the shared generator, so call
// it after the sleeps were collected and not between draws that must continue a sequence. For 5
// and 10 the remainder is taken by 6, giving 0 to 5 and so a wait of 5 to 10, both ends included.
unsigned expectedDraw(const std::string& mac, unsigned min, unsigned max)
{
	std::srand(BackoffSeedFromMac(mac));
	return min + static_cast<unsigned>(std::rand()) % (max - min + 1);
}

TEST(RegistrationBackoff, DefaultWaitWithoutFile)
{
	TempRoot root;
	for (const char* mac : {"00:11:22:33:44:55", "de:ad:be:ef:01:ff", "02:42:ac:11:00:02"}) {
		SCOPED_TRACE(mac);
		RegistrationParams p;
		testing::internal::CaptureStdout();
		unsigned pets = 0;
		auto sleeps = deviceSleeps(mac, p, false, &pets);
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(out, "[ERROR] GetBackoffParamsFromFile: Failed to open config file "
			       "/etc/korvane/backoff.config\n");
		unsigned want = expectedDraw(mac, 5, 10);
		EXPECT_GE(want, 5u);
		EXPECT_LE(want, 10u);
		// The wait is split into sleeps of one second with one watchdog call for each, so a draw
		// of 7 gives seven sleeps and seven calls.
		EXPECT_EQ(sleeps.size(), want);
		EXPECT_EQ(pets, want);
		for (auto s : sleeps)
			EXPECT_EQ(s, platform::Clock::Duration(1s));
	}
}

TEST(RegistrationBackoff, SameLastBytesWaitTheSame)
{
	TempRoot root;
	RegistrationParams a, b;
	testing::internal::CaptureStdout();
	auto sa = deviceSleeps("00:11:22:33:44:55", a, false);
	std::srand(1);  // a different generator state in between changes nothing
	auto sb = deviceSleeps("fe:dc:22:33:44:55", b, false);
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(sa, sb);
	// The station waits replay too.
	SeedBackoffFromMac("00:11:22:33:44:55");
	// The two draws are made in the order written, s1 before s2, and the replay below relies on
	// that order.
	auto s1 = StationBackoffTime(a), s2 = StationBackoffTime(a);
	SeedBackoffFromMac("fe:dc:22:33:44:55");
	EXPECT_EQ(StationBackoffTime(b), s1);
	EXPECT_EQ(StationBackoffTime(b), s2);
}

TEST(RegistrationBackoff, TestFileSetsEveryValue)
{
	TempRoot root;
	// Blanks, tabs and carriage returns are dropped even inside a value, which is why "4 0" must
	// read as 40. The empty line and the unknown last key must leave no trace in the output, which
	// is compared as a whole.
	root.write(kFile,
		   "MIN_DEVICE_BACKOFF = 2\n"
		   "MAX_DEVICE_BACKOFF=3\n"
		   "\tMIN_STATION_BACKOFF = 20 \r\n"
		   "MAX_STATION_BACKOFF = 4 0\n"
		   "\n"
		   "REG_TIMEOUT = 300\n"
		   "REG_RETRY_INTERVAL = 30\n"
		   "REG_FIRST_RETRY_INTERVAL = 10\n"
		   "REG_ALWAYS_RETRY = 1\n"
		   "SOMETHING_ELSE = 7\n");
	RegistrationParams p;
	testing::internal::CaptureStdout();
	auto sleeps = deviceSleeps("00:11:22:33:44:55", p, false);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out,
		  "MIN_DEVICE_BACKOFF = 2\nMAX_DEVICE_BACKOFF = 3\nMIN_STATION_BACKOFF = 20\n"
		  "MAX_STATION_BACKOFF = 40\nREG_TIMEOUT = 300\nREG_RETRY_INTERVAL = 30\n"
		  "REG_FIRST_RETRY_INTERVAL = 10\nREG_ALWAYS_RETRY = 1\n");
	EXPECT_EQ(p.minDeviceBackoffTime_, 2u);
	EXPECT_EQ(p.maxDeviceBackoffTime_, 3u);
	EXPECT_EQ(p.minStationBackoffTime_, 20u);
	EXPECT_EQ(p.maxStationBackoffTime_, 40u);
	EXPECT_EQ(p.regTimeout_, 300u);
	EXPECT_EQ(p.regRetryInterval_, 30u);
	EXPECT_EQ(p.regFirstRetryInterval_, 10u);
	EXPECT_TRUE(p.regAlwaysRetry_);
	// The bounds must already be those of the file when the device wait is drawn: 2 and 3 instead
	// of the defaults 5 and 10.
	EXPECT_EQ(sleeps.size(), expectedDraw("00:11:22:33:44:55", 2, 3));

	// The station waits continue the same sequence and stay in bounds.
	SeedBackoffFromMac("00:11:22:33:44:55");
	std::srand(BackoffSeedFromMac("00:11:22:33:44:55"));
	std::vector<unsigned> draws;
	// With bounds 20 and 40 there are 40 - 20 + 1 = 21 possible waits. All four draws are taken
	// before reseeding, since drawing and checking in turn would advance the one shared sequence
	// twice.
	for (int i = 0; i < 4; ++i)
		draws.push_back(20 + static_cast<unsigned>(std::rand()) % 21);
	SeedBackoffFromMac("00:11:22:33:44:55");
	for (unsigned want : draws)
		EXPECT_EQ(StationBackoffTime(p), std::chrono::milliseconds(want));
}

TEST(RegistrationBackoff, ZeroDeviceBackoffWaitsNothing)
{
	// Bounds of 0 and 0 leave a range of one value, so the draw is 0 and neither a sleep nor a
	// watchdog call may follow.
	for (const char* text : {"MIN_DEVICE_BACKOFF=0\nMAX_DEVICE_BACKOFF=0\n",
				 "MIN_DEVICE_BACKOFF = 0\nMAX_DEVICE_BACKOFF = 0\n"}) {
		TempRoot root;
		root.write(kFile, text);
		RegistrationParams p;
		testing::internal::CaptureStdout();
		unsigned pets = 0;
		auto sleeps = deviceSleeps("00:11:22:33:44:55", p, false, &pets);
		testing::internal::GetCapturedStdout();
		EXPECT_TRUE(sleeps.empty());
		EXPECT_EQ(pets, 0u);
	}
}

TEST(RegistrationBackoff, AlwaysRetryOnlyForOneOutsideStandalone)
{
	struct Case {
		const char* value;
		bool standalone;
		bool on;
	};
	// The value is compared as a number, so "01" counts as 1, while 2 does not switch the option
	// on. Standalone mode overrides even a valid 1.
	for (Case c : {Case{"1", false, true}, Case{"1", true, false}, Case{"0", false, false},
		       Case{"2", false, false}, Case{"01", false, true}}) {
		SCOPED_TRACE(std::string(c.value) + (c.standalone ? " standalone" : ""));
		TempRoot root;
		root.write(kFile, std::string("REG_ALWAYS_RETRY=") + c.value + "\n");
		RegistrationParams p;
		testing::internal::CaptureStdout();
		GetBackoffParamsFromFile(p, c.standalone);
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(p.regAlwaysRetry_, c.on);
	}
}

TEST(RegistrationBackoff, BadValuesKeepDefaultsWithMessages)
{
	struct Case {
		std::string text;
		std::string message;
	};
	const Case cases[] = {
		{"MIN_DEVICE_BACKOFF = abc\n",
		 "[ERROR] GetBackoffParamsFromFile: MIN_DEVICE_BACKOFF value 'abc' is not a decimal number"},
		{"REG_TIMEOUT = -5\n", "REG_TIMEOUT value '-5' is not a decimal number"},
		{"REG_TIMEOUT = 12x\n", "REG_TIMEOUT value '12x' is not a decimal number"},
		{"REG_TIMEOUT = 99999999999\n", "REG_TIMEOUT value '99999999999' is not a decimal number"},
		{"REG_TIMEOUT =\n", "REG_TIMEOUT value '' is not a decimal number"},
		{"REG_ALWAYS_RETRY = yes\n", "REG_ALWAYS_RETRY value 'yes' is not a decimal number"},
		{"JUST SOME TEXT\n", "ignoring line without '=': JUSTSOMETEXT"},
		{"MIN_DEVICE_BACKOFF = 20\n",
		 "MIN_DEVICE_BACKOFF (20) exceeds MAX_DEVICE_BACKOFF (10), using 5 and 10"},
		{"MIN_DEVICE_BACKOFF = 11\nMAX_DEVICE_BACKOFF = 10\n",
		 "MIN_DEVICE_BACKOFF (11) exceeds MAX_DEVICE_BACKOFF (10), using 5 and 10"},
		{"MIN_STATION_BACKOFF = 600\nMAX_STATION_BACKOFF = 200\n",
		 "MIN_STATION_BACKOFF (600) exceeds MAX_STATION_BACKOFF (200), using 100 and 500"},
		{std::string("\x01\x02\xff=\x80\n", 6), ""},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		TempRoot root;
		root.write(kFile, c.text);
		RegistrationParams p;
		testing::internal::CaptureStdout();
		GetBackoffParamsFromFile(p, false);
		std::string out = testing::internal::GetCapturedStdout();
		// Only a part of the output is compared, because valid lines in the same text are echoed
		// as well.
		EXPECT_THAT(out, HasSubstr(c.message));
		RegistrationParams defaults;
		EXPECT_EQ(p.minDeviceBackoffTime_, defaults.minDeviceBackoffTime_);
		EXPECT_EQ(p.maxDeviceBackoffTime_, defaults.maxDeviceBackoffTime_);
		EXPECT_EQ(p.minStationBackoffTime_, defaults.minStationBackoffTime_);
		EXPECT_EQ(p.maxStationBackoffTime_, defaults.maxStationBackoffTime_);
		EXPECT_EQ(p.regTimeout_, defaults.regTimeout_);
		EXPECT_FALSE(p.regAlwaysRetry_);
	}
}

// The range is max - min + 1 in unsigned arithmetic. Equal bounds give 1, and any remainder by 1
// is 0, so the wait is the minimum. Bounds of 0 and 4294967295 wrap the range to 0, which cannot
// be a divisor, and there the wait must be the raw draw.
TEST(RegistrationBackoff, EqualBoundsAndFullRangeNeverDivideByZero)
{
	RegistrationParams p;
	p.minStationBackoffTime_ = 250;
	p.maxStationBackoffTime_ = 250;
	std::srand(7);
	EXPECT_EQ(StationBackoffTime(p), 250ms);
	p.minStationBackoffTime_ = 0;
	p.maxStationBackoffTime_ = 4294967295u;
	std::srand(7);
	auto r = static_cast<unsigned>(std::rand());
	std::srand(7);
	EXPECT_EQ(StationBackoffTime(p), std::chrono::milliseconds(r));
}

TEST(RegistrationBackoff, DefaultStationWaitsStayInBounds)
{
	RegistrationParams p;
	SeedBackoffFromMac("00:11:22:33:44:55");
	// The defaults allow 401 different waits, from 100 to 500 ms. ASSERT stops at the first one
	// outside instead of reporting up to a thousand.
	for (int i = 0; i < 1000; ++i) {
		auto w = StationBackoffTime(p);
		ASSERT_GE(w, 100ms);
		ASSERT_LE(w, 500ms);
	}
}

}  // namespace
