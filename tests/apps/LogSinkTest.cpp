// Every output of the program, whoever writes it, arrives at the one seam
// with its module's topic and the text as it would have been printed.
#include "DisplaySettingsText.h"
#include "hexboot.h"
#include "ConfigFile.h"
#include "KorvaneAppliance.h"
#include "KorvaneEntry.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "LogSink.h"
#include "MQTTManagerCore.h"
#include "SipLog.h"
#include "zeltadsp/CLog.h"

#include <gtest/gtest.h>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// An owned copy of one LogRecord. The strings are copied so that a test can still compare them
// after the logging call has returned.
struct Seen {
	std::string topic;
	LogStream stream;
	std::string text;
};

// Collects what reaches the sink in `seen`, in order of arrival, so a test logs first and then
// checks what taken() hands back.
class LogSinkTest : public testing::Test {
protected:
	void SetUp() override
	{
		RouteLogsIntoSink();
		LogSink::SetCapture([this](const LogRecord& r) {
			// The capture runs for lines logged by several threads at once in
			// LinesOfThreadsStayWhole, so the vector needs a lock.
			std::lock_guard lock(mutex);
			seen.push_back({std::string(r.topic), r.stream, std::string(r.text)});
		});
	}
	void TearDown() override
	{
		// The capture holds `this` and has to go before the fixture does. The writers and the
		// logger outlive a test too, and LogSinkStreams counts on finding no capture set.
		LogSink::SetCapture({});
		sm_log_set_writer({});
		sm_print_set_writer({});
		CLog::SetWriter(nullptr);
		HD::SetConfigLineWriter({});
		LoggerManager::getInstance()->setLogger(nullptr);
	}

	std::vector<Seen> taken()
	{
		std::lock_guard lock(mutex);
		// Leaves `seen` empty, so a second call returns only the records that came after the
		// first.
		return std::exchange(seen, {});
	}

	std::mutex mutex;
	std::vector<Seen> seen;
};

TEST_F(LogSinkTest, EveryChannelArrivesWithItsTopicAndText)
{
	LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	// STREAM is switched on for the "stream 2 open" line; PTT stays off, which is why the later
	// PTT line leaves no record.
	LoggerManager::getInstance()->setLogCategory(KorvaneLogCategory::STREAM, true);
	LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "Volume out of range");
	LoggerManager::getInstance()->log(KorvaneLogCategory::STREAM, "stream 2 open");
	sm_log(1, "sip.reg", "Registration failed: %d", 408);
	sm_print("Closed socket\n");
	CLog::Write(5, "Block %s at 0x%04x\n", "EQ", 0x1a2);
	EXPECT_EQ(DisplayBrightnessFromText("dazzling"), eDisBriMed);
	// This one call gives two records, the path and then "Failed to open".
	EXPECT_TRUE(hexboot("/nonexistent/switch.hex", {}).bootHexFile().empty());
	KorvaneErrorLine("Cannot open /dev/dsp");
	std::string value;
	// No file was loaded into this ConfigFile, so the message names UNINITIALIZED as the file.
	HD::ConfigFile().getValue("LOG_ALL", value);
	{
		// Without a version file the link never starts, and says so.
		MQTTManagerCore link("127.0.0.1");
	}
	EXPECT_EQ(WritePathFD("/nonexistent/relay", "1"), 1);
	const ModuleLog hbx{"HBX"};
	hbx.log(KorvaneLogLevel::INFO, "Channel 2 free");
	hbx.log(KorvaneLogCategory::PTT, "not shown: category off");
	// With the logger gone, the next call yields "No logger set!" on Err in place of its own text.
	LoggerManager::getInstance()->setLogger(nullptr);
	LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, "dropped");

	const std::vector<Seen> got = taken();
	// Thirteen calls give one record each and hexboot gives two, less one for the muted PTT line:
	// 14. It must be an ASSERT, because the loop below indexes `want` by the size of `got`.
	ASSERT_EQ(got.size(), 14u);
	// Rows stand in call order and are matched by index, so a new logging call above needs its row
	// at the same place. A null text skips the comparison: the sm_log line carries a time stamp
	// and is matched by the pattern after the loop.
	struct Want {
		const char* topic;
		LogStream stream;
		const char* text;
	} want[] = {
		{"log", LogStream::Out, " [WARNING] Volume out of range\n"},
		{"log", LogStream::Out, " [STEAM] stream 2 open\n"},
		{"sipmedia", LogStream::Out, nullptr},
		{"sipmedia", LogStream::Out, "Closed socket\n"},
		{"dsp", LogStream::Out, "Block EQ at 0x01a2\n"},
		{"CAN", LogStream::Out, "No match found for display brightness dazzling\n"},
		{"CAN", LogStream::Out, "/nonexistent/switch.hex\n"},
		{"CAN", LogStream::Out, "Failed to open\n"},
		{"exit", LogStream::Out, " [ERROR] Cannot open /dev/dsp\n"},
		{"config", LogStream::Err, "Could not read key: LOG_ALL in file: UNINITIALIZED\n"},
		{"MQTT", LogStream::Err, "[MQTT] Error: No version file, not starting MQTTManagerCore\n"},
		{"personality", LogStream::Err, "Error opening file: No such file or directory\n"},
		{"HBX", LogStream::Out, " [INFO] Channel 2 free\n"},
		{"log", LogStream::Err, "No logger set!\n"},
	};
	for (size_t i = 0; i < got.size(); ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(got[i].topic, want[i].topic);
		EXPECT_EQ(got[i].stream, want[i].stream);
		if (want[i].text) {
			EXPECT_EQ(got[i].text, want[i].text);
		}
	}
	// The SIP layer's own line: time stamp, sender padded to 14, text.
	EXPECT_TRUE(std::regex_match(got[2].text,
				     std::regex(R"(\d\d:\d\d:\d\d\.\d\d\d sip\.reg        Registration failed: 408\n)")))
		<< got[2].text;
}

// CLog prints nothing of its own: partial lines stay as they were formatted,
// and a text longer than any fixed buffer arrives whole.
TEST_F(LogSinkTest, LibraryTextIsPassedAsFormatted)
{
	const std::string longText(3000, 'x');
	CLog::Write(5, "gain=");
	CLog::Write(5, "%d dB\n", -12);
	CLog::Write(5, "%s|\n", longText.c_str());
	// Level 0 is dropped, so four writes leave three records. "gain=" and "-12 dB" remain two,
	// since pieces of a line are not joined.
	CLog::Write(0, "below the threshold\n");
	const std::vector<Seen> got = taken();
	ASSERT_EQ(got.size(), 3u);
	EXPECT_EQ(got[0].text, "gain=");
	EXPECT_EQ(got[1].text, "-12 dB\n");
	EXPECT_EQ(got[2].text, longText + "|\n");
}

// Lines of several threads arrive whole, one record each.
TEST_F(LogSinkTest, LinesOfThreadsStayWhole)
{
	const ModuleLog log{"CAN"};
	std::vector<std::thread> threads;
	for (int t = 0; t < 4; ++t)
		threads.emplace_back([&log, t] {
			// Each statement must give one record, ended by its std::endl. The counter is in hex,
			// so the last line of a thread ends in c7 for 199.
			for (int i = 0; i < 200; ++i)
				log.out() << "thread " << t << " line " << std::hex << i << std::endl;
		});
	for (std::thread& th : threads)
		th.join();
	// Taken only after the joins, when all 4 x 200 = 800 records are in.
	const std::vector<Seen> got = taken();
	ASSERT_EQ(got.size(), 800u);
	// The pattern has to match the whole text, so two lines run together or a line cut short would
	// fail even if the count were right.
	for (const Seen& s : got)
		EXPECT_TRUE(std::regex_match(s.text, std::regex(R"(thread [0-3] line [0-9a-f]+\n)"))) << s.text;
}

// Without a capture the text leaves on the stream it names, unchanged.
TEST(LogSinkStreams, WithoutCaptureTextGoesToItsStream)
{
	// A plain TEST without the fixture, so no capture is set and the text goes on to the real
	// streams.
	const ModuleLog log{"CAN"};
	CaptureStdout();
	CaptureStderr();
	log.out() << "SOCKET_BEACON FD: " << 7 << std::endl;
	log.err() << "CAN: configuration text does not parse" << std::endl;
	log.printf("No match found for flasher brightness %s\n", "dim");
	// Both captures end before the checks, so that a failure message is printed on the real stdout
	// and not swallowed.
	const std::string err = GetCapturedStderr();
	const std::string out = GetCapturedStdout();
	// printf() shares stdout with out(), and the two lines keep their call order.
	EXPECT_EQ(out, "SOCKET_BEACON FD: 7\nNo match found for flasher brightness dim\n");
	EXPECT_EQ(err, "CAN: configuration text does not parse\n");
}

}  // namespace
