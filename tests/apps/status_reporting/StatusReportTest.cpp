/*
 * Tests status reporting from the settings text to the datagrams. The first test parses settings
 * without any file; the fixture tests write a settings file, load it with sr_udp_init and then
 * report events. There, files go to a TempRoot, sends to recordSend and pauses to a FakeClock, so
 * nothing leaves the machine and no time is spent waiting. g_sent and g_failAt are shared between
 * the tests and the send hook; SetUp resets them, and a test clears g_sent itself before it counts
 * a further report.
 */
#include "KrvUtilsDeviceType.h"
#include "NetworkReportingConfig.h"
#include "StatusReport.h"
#include "StatusReportSeam.h"
#include "platform/Clock.h"
#include "support/TempRoot.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::TempRoot;

namespace {

struct Sent {
	std::string data;
	std::string ip;
	unsigned port;
};

std::vector<Sent> g_sent;
int g_failAt = -1;  // index of the send that fails, -1 for none

// Takes the place of the real send and returns the full length for success or -1 for failure. A
// failed attempt is recorded too, so the size of g_sent counts attempts, not successes.
ssize_t recordSend(int, const void* data, size_t len, const sockaddr_in& dst)
{
	// The current size is the index of the send now being made. The failure disarms itself, so
	// after g_sent is cleared the next series gets past the same index.
	if (static_cast<int>(g_sent.size()) == g_failAt) {
		g_failAt = -1;
		g_sent.push_back({"<failed>", "", 0});
		return -1;
	}
	char ip[INET_ADDRSTRLEN] = {};
	// The address and port arrive in network byte order and are kept as text and as a host-order
	// number, ready to compare.
	inet_ntop(AF_INET, &dst.sin_addr, ip, sizeof(ip));
	g_sent.push_back({std::string(static_cast<const char*>(data), len), ip, ntohs(dst.sin_port)});
	return static_cast<ssize_t>(len);
}

const char* kConfigPath = "/etc/korvane/network_reporting.config";

class StatusReport : public ::testing::Test {
protected:
	void SetUp() override
	{
		g_sent.clear();
		g_failAt = -1;
		sr_seam::setSendFunction(recordSend);
		root.write("/sys/class/net/eth0/address", "00:1a:2b:3c:4d:5e\n");
	}
	// The reporting state outlives the fixture, so settings with reporting off are loaded to keep
	// one test's settings out of the next. The capture only swallows the summary line, and the
	// recording hook is removed last so that it is still in place during sr_udp_init. The root is
	// a member and therefore still exists here.
	void TearDown() override
	{
		root.write(kConfigPath, "NETWORK_STATUS_REPORTING=OFF\n");
		testing::internal::CaptureStdout();
		sr_udp_init();
		testing::internal::GetCapturedStdout();
		sr_seam::setSendFunction(nullptr);
	}

	// Applies a settings file; returns the summary line and error lines.
	std::string apply(const std::string& text)
	{
		root.write(kConfigPath, text);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		sr_udp_init();
		// Both captures have to be ended on every call, because gtest allows only one active
		// capture per stream. The summary from stdout comes first in the result and the error
		// lines from stderr follow, whatever order they were written in.
		std::string err = testing::internal::GetCapturedStderr();
		return testing::internal::GetCapturedStdout() + err;
	}

	void enableAll()
	{
		apply("NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=5000\n"
		      "NETWORK_STATUS_INTERCOM=ON\nNETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_CHECKIN=ON\n");
	}

	TempRoot root;
	platform::FakeClock clock;
	// Built from clock, so it has to be declared after it: members are constructed in this order
	// and destroyed in reverse.
	platform::ScopedClock useClock{clock};
};

}  // namespace

TEST(NetworkReportingConfig, KeysValuesAndMalformedFiles)
{
	// Holds the switch and the address but neither port nor event, so each row adds just the lines
	// it is about.
	const std::string on = "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=10.1.2.3\n";
	// The mask adds 1 for intercom, 2 for paging and 4 for check-in, and it is filled in even when
	// reports stay off. Being enabled takes the master switch, a valid address, a port other than
	// 0 and at least one event. A malformed port or address counts as a problem, while port 0 or a
	// value other than an exact ON just leaves things off. In the "later line wins" row paging
	// goes on and off again, so only check-in remains: mask 4.
	struct Case {
		const char* what;
		std::string text;
		bool enabled;
		uint32_t mask;
		size_t problems;
	} cases[] = {
		{"default file", kDefaultNetworkReportingConfig, false, 0, 0},
		{"everything on", on + "NETWORK_STATUS_PORT=5000\nNETWORK_STATUS_INTERCOM=ON\nNETWORK_STATUS_PAGING=ON\n"
				       "NETWORK_STATUS_CHECKIN=ON\n", true, 7, 0},
		{"port 0 keeps reports off", on + "NETWORK_STATUS_PORT=0\nNETWORK_STATUS_INTERCOM=ON\n"
						  "NETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_CHECKIN=ON\n", false, 7, 0},
		{"no event keeps reports off", on + "NETWORK_STATUS_PORT=5000\n", false, 0, 0},
		{"master switch off", "NETWORK_STATUS_IP_ADDR=10.1.2.3\nNETWORK_STATUS_PORT=5000\n"
				      "NETWORK_STATUS_PAGING=ON\n", false, 2, 0},
		{"lower-case key", "network_status_reporting=ON\nNETWORK_STATUS_IP_ADDR=10.1.2.3\n"
				   "NETWORK_STATUS_PORT=5000\nnetwork_status_paging=ON\n", true, 2, 0},
		{"lower-case value", on + "NETWORK_STATUS_PORT=5000\nNETWORK_STATUS_PAGING=on\n", false, 0, 0},
		{"blanks around =", on + "NETWORK_STATUS_PORT=5000\nNETWORK_STATUS_PAGING = ON\n", false, 0, 0},
		{"carriage return", on + "NETWORK_STATUS_PORT=5000\nNETWORK_STATUS_PAGING=ON\r\n", false, 0, 0},
		{"later line wins", on + "NETWORK_STATUS_PORT=5000\nNETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_PAGING=OFF\n"
					 "NETWORK_STATUS_CHECKIN=ON\n", true, 4, 0},
		{"comments and lines without =", "#NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_REPORTING\n"
						 "NETWORK_STATUS_IP_ADDR=10.1.2.3\nNETWORK_STATUS_PORT=5000\n"
						 "NETWORK_STATUS_PAGING=ON\n", false, 2, 0},
		{"port read as atoi", on + "NETWORK_STATUS_PORT=5000xyz\nNETWORK_STATUS_PAGING=ON\n", true, 2, 0},
		{"port above 65535", on + "NETWORK_STATUS_PORT=70000\nNETWORK_STATUS_PAGING=ON\n", false, 2, 1},
		{"negative port", on + "NETWORK_STATUS_PORT=-5\nNETWORK_STATUS_PAGING=ON\n", false, 2, 1},
		{"port not a number", on + "NETWORK_STATUS_PORT=http\nNETWORK_STATUS_PAGING=ON\n", false, 2, 1},
		{"huge port", on + "NETWORK_STATUS_PORT=99999999999999999999999\nNETWORK_STATUS_PAGING=ON\n", false, 2, 1},
		{"bad address", "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=10.1.2\nNETWORK_STATUS_PORT=5000\n"
				"NETWORK_STATUS_PAGING=ON\n", false, 2, 1},
		{"host name", "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=listener.local\n"
			      "NETWORK_STATUS_PORT=5000\nNETWORK_STATUS_PAGING=ON\n", false, 2, 1},
		{"binary junk", std::string("\x01\x02=\xff\n\0\0=ON\n", 9), false, 0, 0},
	};
	for (const auto& c : cases) {
		NetworkReportingSettings s = ParseNetworkReportingConfig(c.text);
		EXPECT_EQ(s.enabled(), c.enabled) << c.what;
		EXPECT_EQ(s.eventMask, c.mask) << c.what;
		EXPECT_EQ(s.problems.size(), c.problems) << c.what;
	}
}

TEST_F(StatusReport, MissingFileIsCreatedWithTheDefaults)
{
	// SetUp writes no settings file, so this call has to create one.
	testing::internal::CaptureStdout();
	EXPECT_TRUE(sr_udp_init());
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "[STATUS-REPORT] enabled=NO ip= port=0 mask=0x0\n");
	EXPECT_EQ(root.read(kConfigPath), kDefaultNetworkReportingConfig);
	struct stat st {};
	ASSERT_EQ(stat(root.path(kConfigPath).c_str(), &st), 0);
	// The mask drops the file type from st_mode and leaves the permission bits.
	EXPECT_EQ(st.st_mode & 0777, 0664u);
	// A report held back by the settings still returns true. The result alone therefore does not
	// tell whether anything was sent, which is why g_sent is checked as well.
	EXPECT_TRUE(sr_report(1, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS));
	EXPECT_TRUE(g_sent.empty());
	// The MAC address file exists, yet the id stays empty while reporting is off.
	EXPECT_EQ(sr_device_id(), "");
}

TEST_F(StatusReport, SummaryLineAndMessages)
{
	// With reports off the summary blanks the address and the port, but the mask still shows the
	// selected events: 1 + 2 + 4 = 7.
	EXPECT_EQ(apply("NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=0\n"
			"NETWORK_STATUS_INTERCOM=ON\nNETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_CHECKIN=ON\n"),
		  "[STATUS-REPORT] enabled=NO ip= port=0 mask=0x7\n");
	EXPECT_EQ(apply("NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=5000\n"
			"NETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_CHECKIN=ON\n"),
		  "[STATUS-REPORT] enabled=YES ip=127.0.0.1 port=5000 mask=0x6\n");
	EXPECT_EQ(sr_device_id(), "001A2B3C4D5E");
	// The port is not cut to 16 bits (70000 would become 4464).
	std::string out = apply("NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\n"
				"NETWORK_STATUS_PORT=70000\nNETWORK_STATUS_PAGING=ON\n");
	// The output now holds an error line as well, so each part is searched for instead of
	// comparing the whole text.
	EXPECT_NE(out.find("[STATUS-REPORT] enabled=NO ip= port=0 mask=0x2\n"), std::string::npos) << out;
	EXPECT_NE(out.find("[STATUS-REPORT] Error: NETWORK_STATUS_PORT '70000' is not a UDP port"), std::string::npos)
		<< out;
	EXPECT_TRUE(sr_report(1, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS));
	EXPECT_TRUE(g_sent.empty());
}

TEST_F(StatusReport, SinglePortReportIsSentThreeTimes25msApart)
{
	apply("NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=5000\n"
	      "NETWORK_STATUS_PAGING=ON\nNETWORK_STATUS_CHECKIN=ON\n");
	// Intercom reports are not selected.
	EXPECT_TRUE(sr_report(2, SR_EVENT_INTERCOM, SR_STATE_PENDING));
	EXPECT_TRUE(g_sent.empty());
	// A report that is not selected must not cost its caller the pauses either.
	EXPECT_TRUE(clock.sleeps().empty());

	EXPECT_TRUE(sr_report(7, SR_EVENT_CHECKIN, SR_STATE_IN_PROGRESS));
	ASSERT_EQ(g_sent.size(), 3u);
	for (const auto& s : g_sent) {
		EXPECT_EQ(s.data, "{\"device\":\"001A2B3C4D5E\",\"port\":7,\"event\":\"CHECK-IN\",\"state\":\"IN_PROGRESS\"}");
		EXPECT_EQ(s.ip, "127.0.0.1");
		EXPECT_EQ(s.port, 5000u);
	}
	// The pauses lie between the copies: three sends make two sleeps, with none after the last.
	EXPECT_EQ(clock.sleeps(), (std::vector<platform::Clock::Duration>{25ms, 25ms}));
}

TEST_F(StatusReport, MultiPortReports)
{
	apply("NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=5000\n"
	      "NETWORK_STATUS_INTERCOM=ON\nNETWORK_STATUS_PAGING=ON\n");
	// Ports 0 and 30 are dropped while 3 and 5 keep the order given. The cases below narrow the
	// upper limit: 24 is kept and 25 is dropped.
	EXPECT_TRUE(sr_report(std::vector<unsigned>{3, 0, 30, 5}, SR_EVENT_PAGE, SR_STATE_TERMINATED));
	ASSERT_EQ(g_sent.size(), 3u);
	EXPECT_EQ(g_sent[0].data, "{\"device\":\"001A2B3C4D5E\",\"ports\":[3,5],\"event\":\"PAGE\",\"state\":\"TERMINATED\"}");
	EXPECT_EQ(g_sent[2].data, g_sent[0].data);
	g_sent.clear();

	// Only pages and check-ins have a multi-port form; check-ins are not selected.
	EXPECT_TRUE(sr_report(std::vector<unsigned>{1, 2}, SR_EVENT_INTERCOM, SR_STATE_IN_PROGRESS));
	// Nothing goes out for two different reasons: intercom is switched on but has no list form,
	// and check-in has one but is switched off here. Both still return true.
	EXPECT_TRUE(sr_report(std::vector<unsigned>{1, 2}, SR_EVENT_CHECKIN, SR_STATE_TERMINATED));
	EXPECT_TRUE(g_sent.empty());

	// Both ports are dropped, yet the report is still sent, with an empty list.
	EXPECT_TRUE(sr_report(std::vector<unsigned>{0, 25}, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS));
	ASSERT_FALSE(g_sent.empty());
	EXPECT_EQ(g_sent[0].data, "{\"device\":\"001A2B3C4D5E\",\"ports\":[],\"event\":\"PAGE\",\"state\":\"IN_PROGRESS\"}");
	g_sent.clear();

	// Duplicates stay, and a long list is never cut into broken JSON.
	std::vector<unsigned> many(300, 24);
	EXPECT_TRUE(sr_report(many, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS));
	ASSERT_FALSE(g_sent.empty());
	std::string expected = "{\"device\":\"001A2B3C4D5E\",\"ports\":[24";
	// Starts at 1 because the text above already holds the first 24. The list comes to 300 numbers
	// of two digits and 299 commas, 899 characters.
	for (int i = 1; i < 300; i++)
		expected += ",24";
	expected += "],\"event\":\"PAGE\",\"state\":\"IN_PROGRESS\"}";
	EXPECT_EQ(g_sent[0].data, expected);
}

TEST_F(StatusReport, SendErrorStopsTheSeriesAndTheNextReportTriesAgain)
{
	enableAll();
	// The first copy goes out and the second fails, so the third is not tried: two attempts with
	// one pause between them. The next report sends all three copies without the settings being
	// loaded again.
	g_failAt = 1;
	EXPECT_FALSE(sr_report(4, SR_EVENT_INTERCOM, SR_STATE_TERMINATED));
	EXPECT_EQ(g_sent.size(), 2u);
	EXPECT_EQ(clock.sleeps().size(), 1u);
	g_sent.clear();
	EXPECT_TRUE(sr_report(4, SR_EVENT_INTERCOM, SR_STATE_TERMINATED));
	EXPECT_EQ(g_sent.size(), 3u);

	// Without a socket every report fails.
	sr_shutdown();
	g_sent.clear();
	// The recording hook is still installed, but without a socket the report fails before reaching
	// it, so g_sent stays empty.
	EXPECT_FALSE(sr_report(4, SR_EVENT_INTERCOM, SR_STATE_TERMINATED));
	EXPECT_TRUE(g_sent.empty());
}

TEST_F(StatusReport, UnreadableMacGivesAnEmptyDevice)
{
	std::remove(root.path("/sys/class/net/eth0/address").c_str());
	enableAll();
	EXPECT_EQ(sr_device_id(), "");
	// A missing address file does not hold reports back: they go out with an empty device field
	// and count as successful.
	EXPECT_TRUE(sr_report(1, SR_EVENT_PAGE, SR_STATE_PENDING));
	ASSERT_FALSE(g_sent.empty());
	EXPECT_EQ(g_sent[0].data, "{\"device\":\"\",\"port\":1,\"event\":\"PAGE\",\"state\":\"PENDING\"}");
}

TEST_F(StatusReport, NameBasedEntry)
{
	enableAll();
	// Event and state names are matched without regard to case and have second spellings: "paging"
	// for page, "checkin" for check-in, "ended" for terminated, "inprogress" for in progress. An
	// unknown or null name returns false, unlike a report that the settings hold back. The json
	// field is null in the rows that send nothing and is read only when sent is true.
	struct Case {
		const char* event;
		const char* state;
		bool sent;
		const char* json;
	} cases[] = {
		{"paging", "ended", true, "{\"device\":\"001A2B3C4D5E\",\"port\":9,\"event\":\"PAGE\",\"state\":\"TERMINATED\"}"},
		{"Intercom", "inprogress", true,
		 "{\"device\":\"001A2B3C4D5E\",\"port\":9,\"event\":\"INTERCOM\",\"state\":\"IN_PROGRESS\"}"},
		{"checkin", "PENDING", true, "{\"device\":\"001A2B3C4D5E\",\"port\":9,\"event\":\"CHECK-IN\",\"state\":\"PENDING\"}"},
		{"CHECK-IN", "in_progress", true,
		 "{\"device\":\"001A2B3C4D5E\",\"port\":9,\"event\":\"CHECK-IN\",\"state\":\"IN_PROGRESS\"}"},
		{"call", "ended", false, nullptr},
		{"page", "done", false, nullptr},
		{nullptr, "ended", false, nullptr},
		{"page", nullptr, false, nullptr},
	};
	for (const auto& c : cases) {
		// Cleared for each row, or the count of 3 would include the copies of the row before.
		g_sent.clear();
		EXPECT_EQ(sr_udp_send_event(9, c.event, c.state), c.sent);
		if (c.sent) {
			ASSERT_EQ(g_sent.size(), 3u);
			EXPECT_EQ(g_sent[0].data, c.json);
		} else {
			EXPECT_TRUE(g_sent.empty());
		}
	}
	EXPECT_EQ(sr_udp_device_id(), "001A2B3C4D5E");
	EXPECT_FALSE(sr_udp_send_json("{}", 2));
}

TEST(StatusReportFormat, LabelsAndBits)
{
	EXPECT_EQ(sr_event_bit(SR_EVENT_INTERCOM), 0x1u);
	EXPECT_EQ(sr_event_bit(SR_EVENT_PAGE), 0x2u);
	EXPECT_EQ(sr_event_bit(SR_EVENT_CHECKIN), 0x4u);
	// A 32-bit mask has no bit 32, and shifting a 32-bit value that far is undefined in C++, so
	// such an event has to give 0.
	EXPECT_EQ(sr_event_bit(static_cast<sr_event_t>(32)), 0u);
	// The count value lies one past the last event, so it has no label of its own.
	EXPECT_STREQ(sr_event_label(SR_EVENT__COUNT), "UNKNOWN");
	EXPECT_STREQ(sr_state_label(static_cast<sr_state_t>(7)), "UNKNOWN");
	// The port is above 2147483647, the largest signed 32-bit value, so printing it as signed
	// would turn it negative.
	EXPECT_EQ(sr_format_single("AB", 4000000000u, static_cast<sr_event_t>(9), static_cast<sr_state_t>(9)),
		  "{\"device\":\"AB\",\"port\":4000000000,\"event\":\"UNKNOWN\",\"state\":\"UNKNOWN\"}");
}

TEST(KrvUtils, ReadDeviceTypeTakesTheFirstLineOfTheBoardName)
{
	TempRoot root;
	// The fresh root has no board-name file yet, which gives an empty string.
	EXPECT_EQ(KrvUtils::ReadDeviceType(), "");
	root.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "KRV-QD200\nsecond line\n");
	// The result ends before the line break, so it can be compared directly with a device name.
	EXPECT_EQ(KrvUtils::ReadDeviceType(), "KRV-QD200");
}
