// Masking against pages, in process: the four-channel core on a test root
// with the simulated chip, its run loop stepped by the test.
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

#include "FakeSystem.h"
#include "KorvaneShared.h"
#include "MaskingTestSupport.h"
#include "QD.h"
#include "platform/Clock.h"
#include "TwinAmpChip.h"

namespace {

using namespace twinamptest;

// The four-channel core; the test makes masking ports and steps its run loop.
class MaskingCore : public TwinAmp {
public:
	MaskingCore() : TwinAmp(QD::kTraits, {1, 2, 3, 4}, {0, 1, 2, 3}, false) {}
	void makeMaskingPort(unsigned port) { portType_[port - 1] = PORT_TYPE_SOUND_MASKING; }
	void running() { applicationRunState_ = APPLICATION_RUN_STATE_RUNNING; }
	using TwinAmp::PauseMaskingForPage;
	using TwinAmp::ResumeMaskingAfterPage;
};

class MaskingPages : public ::testing::Test {
protected:
	void SetUp() override
	{
		g_device_type = "KR-QD050-G2";
		root.write("/sys/class/gpio/gpio45/value", "1\n");
		root.write("/sys/class/gpio/gpio23/value", "1\n");
		root.write("/etc/korvane/standalone.config", "SIP_ENABLED = 0\n");
		root.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		root.write("/dev/dsp", "");
		ASSERT_TRUE(zeltadsp::SimulatedDspImage::createAtDevicePath());
	}
	void TearDown() override { g_device_type.clear(); }

	FakeSystemRoot root;
	maskingtest::MaskingRoot tools{root};
	platform::FakeClock clock;
	platform::ScopedClock scopedClock{clock};
};

// The page connect (a media thread) asks for the pause; the masking state
// and the strip are the run loop's, which pauses the port at its next pass.
TEST_F(MaskingPages, APageConnectPausesMaskingOnTheRunLoop)
{
	MaskingCore amp;
	amp.SetClock(&clock);
	amp.makeMaskingPort(2);
	amp.Masking()->SetEndRampGain(-20, 2);
	amp.EnableSoundMasking(2);
	ASSERT_EQ(stripMode(2), 3);
	ASSERT_TRUE(levelIs(2, -20));

	std::thread page([&] { amp.PauseMaskingForPage(2); });
	page.join();
	EXPECT_EQ(stripMode(2), 3);
	EXPECT_FALSE(amp.IsPaused(2));

	amp.running();
	testing::internal::CaptureStdout();
	amp.RunStep();
	EXPECT_EQ(stripMode(2), 1);
	EXPECT_TRUE(levelIs(2, -144));
	EXPECT_TRUE(amp.IsPaused(2));

	// The page ends: masking comes back 10 dB down. The next page connects
	// while the run loop is in its pass (the thread sanitizer sees any
	// state the two touch unguarded).
	amp.ResumeMaskingAfterPage(2);
	EXPECT_EQ(stripMode(2), 3);
	EXPECT_TRUE(levelIs(2, -30));
	std::atomic<bool> go{false};
	std::thread next([&] {
		while (!go)
			std::this_thread::yield();
		amp.PauseMaskingForPage(2);
	});
	go = true;
	amp.RunStep();
	next.join();
	amp.RunStep();
	testing::internal::GetCapturedStdout();
	EXPECT_EQ(stripMode(2), 1);
	EXPECT_TRUE(levelIs(2, -144));
	EXPECT_TRUE(amp.IsPaused(2));
}

}  // namespace
