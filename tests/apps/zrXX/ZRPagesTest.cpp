// Pages on the network amplifier's one output: ffmpeg sends a G.722 tone
// to the zone group; the output's sound device is a file sink.
#include "ZRFixture.h"

#include "PagePeers.h"

namespace {

using namespace zrtest;

class ZRPages : public ZRUnit {
protected:
	void SetUp() override
	{
		ZRUnit::SetUp();
		if (access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
	}
	std::string relay() const { return testsupport::readFile(root_.path("/sys/class/gpio/gpio44/value")); }
	std::string talkback() const { return testsupport::readFile(root_.path("/sys/class/gpio/gpio46/value")); }
};

// A zone page is heard, switches the external relay on and the talkback
// relay (active low) off for its length and is reported from start to end.
TEST_F(ZRPages, ZonePageIsHeardWithTheRelayOnUntilItEnds)
{
	runRegistered("kr-zr12p", "PORT_TYPE = Speaker-Only\nEXTERNAL_RELAY_TRIGGER = ENABLED\n");
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 4.0);
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"PAGE\"", "\"IN_PROGRESS\""); }, 20s)) << out();
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	EXPECT_TRUE(waitUntil([&] { return relay().rfind("1", 0) == 0; }, 20s)) << relay();
	EXPECT_TRUE(waitUntil([&] { return talkback().rfind("1", 0) == 0; }, 20s)) << talkback();
	EXPECT_NE(out().find("  G722 Channel - Setting volume to Zone Level"), std::string::npos) << out();
	EXPECT_EQ(page.wait(kBound), 0);
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"PAGE\"", "\"TERMINATED\""); }, kBound)) << out();
	EXPECT_NE(out().find("MulticastFinished: priority 4"), std::string::npos) << out();
	EXPECT_TRUE(waitUntil([&] { return relay().rfind("0", 0) == 0; }, 20s)) << relay();
	EXPECT_TRUE(waitUntil([&] { return talkback().rfind("0", 0) == 0; }, 20s)) << talkback();
}

// The relays that decide what the page is heard through move with the
// page's connect: by the time its first audio reaches the output, page
// after page.
TEST_F(ZRPages, RelaysHaveMovedWhenThePagesFirstAudioIsPlayed)
{
	runRegistered("kr-zr12p", "PORT_TYPE = Speaker-Only\nEXTERNAL_RELAY_TRIGGER = ENABLED\n");
	for (int n = 1; n <= 3; ++n) {
		SCOPED_TRACE(n);
		// The talkback relay is off (1) from the start until a page ends.
		ASSERT_TRUE(waitUntil([&] { return relay().rfind("0", 0) == 0 && (n == 1 || talkback().rfind("0", 0) == 0); },
				      kBound))
			<< relay() << talkback() << out();
		sink_.clear();
		ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 1.0);
		EXPECT_TRUE(movedByFirstAudio([&] {
			return relay().rfind("1", 0) == 0 && talkback().rfind("1", 0) == 0;
		})) << out();
		EXPECT_EQ(page.wait(kBound), 0);
		ASSERT_TRUE(waitUntil([&] { return count(out(), "MulticastFinished: priority 4") >= size_t(n); }, kBound))
			<< out();
	}
}

// A push-to-talk microphone pages others and plays no page itself.
TEST_F(ZRPages, PushToTalkMicrophonePlaysNoPage)
{
	runRegistered("kr-zr12p", "PORT_TYPE = Push-To-Talk-Microphone\nPTT_TYPE = Zone-Page\nPTT_ZONES = 12\n");
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 3.0);
	EXPECT_EQ(page.wait(kBound), 0);
	EXPECT_FALSE(status_.seen("\"PAGE\"", "\"IN_PROGRESS\"")) << out();
	EXPECT_EQ(sink_.tone(), 0);
}

// MUTE for another extension changes nothing; MUTE for the unit's own
// holds pages back, twice as once, until UNMUTE.
TEST_F(ZRPages, OwnExtensionMutesPagesUntilUnmute)
{
	runRegistered("kr-zr12p", "PORT_TYPE = Speaker-Only\n");
	EXPECT_EQ(notify(textScenario(), "mute", 10, "127.0.0.1", "999"), std::vector<int>{200});
	EXPECT_NE(out().find("Muting pages: no port has extension 999; ignored"), std::string::npos) << out();
	EXPECT_EQ(notify(textScenario(), "mute", 12), std::vector<int>{200});
	EXPECT_EQ(notify(textScenario(), "mute", 14), std::vector<int>{200});
	ChildProcess muted = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 2.0);
	EXPECT_EQ(muted.wait(kBound), 0);
	EXPECT_FALSE(status_.seen("\"PAGE\"", "\"IN_PROGRESS\"")) << out();

	EXPECT_EQ(notify(textScenario(), "unmute", 16), std::vector<int>{200});
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 4.0);
	EXPECT_TRUE(waitUntil([&] { return status_.seen("\"PAGE\"", "\"IN_PROGRESS\""); }, 20s)) << out();
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone();
	page.wait(kBound);
}

}  // namespace
