/*
 * Exercises GPIO lines kept as files under a test root, and driver lines that go through a
 * simulated DSP chip. A test first creates a line with its direction, value and edge, then builds
 * the object on it, and compares return codes with the text left in the files. For the file-based
 * setters 0 means changed, 1 unchanged and 2 refused. The polling tests cover lines that cannot
 * deliver edges as well as a wake-up from a second thread.
 */
#include "ChipRoot.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/GPIODriver.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class GpioTest : public ::testing::Test {
protected:
	ChipRoot r;
};

TEST_F(GpioTest, OutputLineWritesReadsBackAndRefusesLevelsAboveOne)
{
	r.line(60, "out", "0");
	GPIOOUT out(60);
	EXPECT_FALSE(out.mIsInput());

	EXPECT_EQ(out.mSetValue(static_cast<uint16_t>(1)), 0);
	EXPECT_EQ(r.lineFile(60, "value"), "1");
	EXPECT_EQ(out.mGetValueStr(), "HIGH");

	// The unchanged level is written again all the same.
	r.root.write("/sys/class/gpio/gpio60/value", "stale");
	// The 1 comes from comparing with the level the object remembers, not with the "stale" text in
	// the file, which is overwritten nevertheless.
	EXPECT_EQ(out.mSetValue(static_cast<uint16_t>(1)), 1);
	EXPECT_EQ(r.lineFile(60, "value"), "1");

	EXPECT_EQ(out.mSetValue(static_cast<uint16_t>(2)), 2);
	EXPECT_EQ(r.lineFile(60, "value"), "1");

	EXPECT_EQ(out.mSetValue(static_cast<uint16_t>(0)), 0);
	EXPECT_EQ(out.mGetValueStr(), "LOW");
}

TEST_F(GpioTest, TextSetterTakesExactWordsAndLeavesTheLevelToTheNumericSetter)
{
	r.line(61, "out", "0");
	GPIOOUT out(61);
	EXPECT_EQ(out.mSetValue(std::string("high")), 2);
	// The setup text ends in a newline while the setters write a bare digit, so "0\n" proves that
	// the refused call left the file alone.
	EXPECT_EQ(r.lineFile(61, "value"), "0\n");
	// A change is reported as a change: the text setter does not cache first.
	EXPECT_EQ(out.mSetValue(std::string("HIGH")), 0);
	EXPECT_EQ(r.lineFile(61, "value"), "1");
	EXPECT_EQ(out.mSetValue(std::string("HIGH")), 1);
	EXPECT_EQ(out.mSetValue(std::string("LOW")), 0);
	EXPECT_EQ(r.lineFile(61, "value"), "0");

	r.line(62, "in", "1");
	GPIO in(62);
	EXPECT_EQ(in.mSetValue(std::string("LOW")), 2);
	EXPECT_EQ(r.lineFile(62, "value"), "1\n");
	EXPECT_EQ(in.mGetValue(), 1);
}

TEST_F(GpioTest, InputLineRefusesWritesAndTakesEdges)
{
	r.line(63, "in", "0", "none");
	GPIO in(63);
	EXPECT_TRUE(in.mIsInput());
	EXPECT_EQ(in.mSetValue(static_cast<uint16_t>(0)), 2);
	EXPECT_EQ(in.mGetEdge(), 0);
	EXPECT_EQ(in.mSetEdge(3), 0);
	EXPECT_EQ(r.lineFile(63, "edge"), "both");
	EXPECT_EQ(in.mSetEdge(3), 1);
	// Codes run from 0 to 3, so 4 is refused and the edge file keeps "both".
	EXPECT_EQ(in.mSetEdge(4), 2);
	EXPECT_EQ(r.lineFile(63, "edge"), "both");
	EXPECT_EQ(in.mSetEdge(1), 0);
	EXPECT_EQ(r.lineFile(63, "edge"), "rising");

	r.line(64, "out", "0");
	GPIO out(64);
	EXPECT_EQ(out.mSetEdge(1), 2);
	EXPECT_EQ(r.lineFile(64, "edge"), "none\n");
}

TEST_F(GpioTest, EdgeWordsSetTheCodeAndAnUnknownWordKeepsIt)
{
	const struct {
		const char* word;
		uint16_t code;
	} cases[] = {{"none", 0}, {"rising", 1}, {"falling", 2}, {"both", 3}};
	for (const auto& c : cases) {
		r.line(65, "in", "0", c.word);
		GPIO in(65);
		EXPECT_EQ(in.mGetEdge(), c.code) << c.word;
		// The object has already read a valid word, so an unknown one must leave that code in
		// place instead of falling back to 0.
		r.root.write("/sys/class/gpio/gpio65/edge", "sideways\n");
		EXPECT_EQ(in.mGetEdge(), c.code) << c.word;
	}
}

TEST_F(GpioTest, ValueFileReadsAsLevels)
{
	r.line(66, "out", "1");
	GPIO out(66);
	EXPECT_EQ(out.mGetValue(), 1);
	// Unreadable text keeps the last level.
	r.root.write("/sys/class/gpio/gpio66/value", "");
	EXPECT_EQ(out.mGetValue(), 1);
	r.root.write("/sys/class/gpio/gpio66/value", "0\n");
	EXPECT_EQ(out.mGetValue(), 0);
}

TEST_F(GpioTest, InputLineReadsThroughItsDescriptorAndSetsBothEdges)
{
	r.line(67, "in", "1", "none");
	GPIOIN in(67);
	// Building a GPIOIN opens the value file and also changes the edge file from "none" to "both",
	// which makes the line ready for mPoll.
	EXPECT_GE(in.mGetFileDescriptor(), 0);
	EXPECT_EQ(r.lineFile(67, "edge"), "both");
	EXPECT_EQ(in.mGetValue(), 1);
	EXPECT_EQ(in.mGetValueStr(), "HIGH");
	r.root.write("/sys/class/gpio/gpio67/value", "0\n");
	EXPECT_EQ(in.mGetValue(), 0);
	// Anything but '0' is high.
	r.root.write("/sys/class/gpio/gpio67/value", "7\n");
	EXPECT_EQ(in.mGetValue(), 1);
	// An empty file brings no byte: the last level stays.
	r.root.write("/sys/class/gpio/gpio67/value", "");
	EXPECT_EQ(in.mGetValue(), 1);
}

TEST_F(GpioTest, MissingLineIsSilentExceptForTheInputRead)
{
	GPIO gone(90);
	EXPECT_EQ(gone.mGetValue(), 0);
	EXPECT_EQ(gone.mGetEdge(), 0);
	EXPECT_FALSE(gone.mIsInput());
	// The write must not create the missing value file, which the next check confirms.
	gone.mSetValue(static_cast<uint16_t>(1));
	EXPECT_FALSE(r.root.exists("/sys/class/gpio/gpio90/value"));
	EXPECT_EQ(gone.mSetEdge(3), 2);
	EXPECT_EQ(gone.mPoll(0), -2);

	GPIOIN goneIn(91);
	// Construction on a missing line does not throw; the failure shows as descriptor -1 and is
	// raised at the first read.
	EXPECT_EQ(goneIn.mGetFileDescriptor(), -1);
	try {
		goneIn.mGetValue();
		FAIL() << "no exception";
	} catch (const std::runtime_error& e) {
		// The file and the real cause, not the seek on no descriptor.
		EXPECT_STREQ(e.what(), "Error driving GPIO(91) input /sys/class/gpio/gpio91/value: No such file or directory");
	}
}

TEST_F(GpioTest, PollRefusesLinesWithoutEdgesAtOnce)
{
	r.line(68, "out", "0");
	GPIO out(68);
	// The one-minute timeout makes a wrong wait obvious: -2 has to come back without waiting,
	// whereas an idle line with edges enabled gives 0 on timeout.
	EXPECT_EQ(out.mPoll(60000), -2);
	r.line(69, "in", "0", "none");
	GPIO quiet(69);
	EXPECT_EQ(quiet.mPoll(60000), -2);
	r.line(70, "in", "0", "both");
	GPIO idle(70);
	EXPECT_EQ(idle.mPoll(0), 0);
}

TEST_F(GpioTest, WritingTheValueFileWakesAPollingInput)
{
	r.line(71, "in", "0", "none");
	GPIOIN in(71);
	// -100 marks that mPoll has not returned yet; the loop below stops writing once the waiter
	// replaces it.
	std::atomic<int> rc{-100};
	std::thread waiter([&] { rc = in.mPoll(10000); });
	// The watch starts inside mPoll, so keep making edges until it sees one.
	auto deadline = std::chrono::steady_clock::now() + testsupport::eventBound(std::chrono::seconds(10));
	int level = 0;
	while (rc.load() == -100 && std::chrono::steady_clock::now() < deadline) {
		level ^= 1;
		r.root.write("/sys/class/gpio/gpio71/value", std::to_string(level) + "\n");
		std::this_thread::yield();
	}
	// Joining before the final check means the result is in place even if the deadline ended the
	// loop first; the 10000 ms timeout of mPoll bounds the wait.
	waiter.join();
	EXPECT_EQ(rc.load(), 1);
}

TEST_F(GpioTest, DriverLinesGoThroughTheDspDevice)
{
	r.chip->setGpio(7, 1);
	GPIODriver line(7);
	EXPECT_EQ(line.mGetValue(), 1);
	// Here 0 means success and 1 a failed request, unlike the file-based setters, where 1 means an
	// unchanged level.
	EXPECT_EQ(line.mSetValue(0), 0);
	EXPECT_EQ(r.chip->gpio(7), 0);
	EXPECT_EQ(line.mGetValue(), 0);

	EXPECT_EQ(GPIODriver(600).mGetValue(), -1);

	// A failed request reads as high and is reported by mSetValue.
	r.chip->failNext(zeltadsp::DspRequest::GetGpio, 1);
	EXPECT_EQ(line.mGetValue(), 1);
	r.chip->failNext(zeltadsp::DspRequest::SetGpio, 1);
	EXPECT_EQ(line.mSetValue(1), 1);
	// The chip still holds 0 from the earlier write, so the failed request changed nothing.
	EXPECT_EQ(r.chip->gpio(7), 0);
}

}  // namespace
