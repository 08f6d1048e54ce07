// The speaker network amplifier (kr-zr25p2) on a test root: sipp as
// registrar and as the server's caller, ffmpeg pages into the ALSA file
// sink its output plays on.
#include <fstream>

#include "PagePeers.h"
#include "ZRFixture.h"
#include "ChipRoot.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace {

using namespace zrtest;

class ZR25 : public ZRUnit {
protected:
	void SetUp() override
	{
		ZRUnit::SetUp();
		if (access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
		// The autotransformer sense line and the DSP chip.
		root_.write("/sys/class/gpio/gpio64/value", "0\n");
		root_.write("/dev/dsp", "");
		// Pages and calls play on device 0.
		std::ofstream(sink_.configPath(), std::ios::app)
			<< "pcm.korvane0 { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n";
	}
};

// An emergency all-call keeps the output: the server's call is refused busy.
TEST_F(ZR25, CallDuringAnEmergencyAllCallIsBusy)
{
	runRegistered("kr-zr25p2", "");
	ChildProcess page = pagepeers::ffmpegPage("239.32.0.1", 5400, 1000, 8.0);
	ASSERT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	EXPECT_EQ(call("intercom_busy_uac.xml", ""), 0) << out();
	EXPECT_NE(out().find(" - ignoring this call"), std::string::npos) << out();
	EXPECT_EQ(page.wait(kBound), 0);
	EXPECT_FALSE(status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\"")) << status_.all();
}

// A call during a zone page takes the output; once the call has let the
// sound device go, the page's next packet brings it back.
TEST_F(ZR25, CallStopsAZonePageWhichComesBackAfterTheCall)
{
	runRegistered("kr-zr25p2", "");
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 25.0);
	ASSERT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	EXPECT_EQ(call("intercom_answered_uac.xml", "Alert-Info: intercom"), 0) << out();
	EXPECT_TRUE(status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\"")) << status_.all();
	EXPECT_NE(out().find("  Setting speaker only "), std::string::npos) << out();
	ASSERT_TRUE(waitUntil([&] { return status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s)) << out();
	// The call opened the sound device afresh: the page's tone is gone
	// until the page is attached again.
	ASSERT_TRUE(waitUntil([&] {
		return out().find("Communication ended, be sure to restart any comms in progress") != std::string::npos;
	}, 20s)) << out();
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	page.stop();
}

// After a call that interrupted a page, the page comes back once, when the
// call's sound device has closed: no sound port is made for it before.
TEST_F(ZR25, PageComesBackOnceTheCallsSoundDeviceHasClosed)
{
	runRegistered("kr-zr25p2", "");
	ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 25.0);
	ASSERT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	EXPECT_EQ(call("intercom_answered_uac.xml", "Alert-Info: intercom"), 0) << out();
	const std::string restart = "Communication ended, be sure to restart any comms in progress";
	ASSERT_TRUE(waitUntil([&] { return out().find(restart) != std::string::npos; }, 20s)) << out();
	EXPECT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
	page.stop();
	const std::string text = out();
	const size_t ended = text.find("Call State: DISCONNECTED");
	ASSERT_NE(ended, std::string::npos) << text;
	const std::string made = "Creating playback sound port";
	const size_t first = text.find(made, ended);
	EXPECT_GT(first, text.find(restart, ended)) << "a sound port before the call's device closed\n" << text;
	EXPECT_EQ(count(text.substr(ended), made), 1u) << text;
}

// The server's reboot closes output 1 before the reboot tool runs, also
// while a page plays: the chip's output gain is silent when the tool
// starts.
TEST_F(ZR25, RebootClosesTheOutputFirst)
{
	const struct {
		const char* type;
		uint16_t gain;
	} models[] = {{"kr-zr25p2", 151}, {"kr-zr45p3", 189}};
	for (const char* line : {"86", "88", "89"})
		root_.write(std::string("/sys/class/gpio/gpio") + line + "/value", "1\n");
	// The tool keeps the chip as it found it.
	const std::string kept = root_.path("/reboot-chip");
	root_.write("/usr/local/bin/reboot_now",
		    "#!/bin/sh\ncp '" + root_.path("/dev/dsp") + "' '" + kept + ".tmp' && mv '" + kept + ".tmp' '" + kept +
			    "'\n",
		    0755);
	for (const auto& m : models) {
		SCOPED_TRACE(m.type);
		std::remove(kept.c_str());
		root_.write("/dev/dsp", "");
		runRegistered(m.type, "");
		ChildProcess page = pagepeers::ffmpegPage("239.32.1.1", 5410, 1000, 20.0);
		ASSERT_TRUE(waitUntil([&] { return sink_.tone() == 1000; }, 20s)) << sink_.tone() << out();
		EXPECT_EQ(notify(textScenario(), "check-sync;reboot=true", 30), std::vector<int>{200});
		ASSERT_TRUE(waitUntil([&] { return access(kept.c_str(), R_OK) == 0; }, 20s)) << out();
		zeltadsp::SimulatedDspImage chip(kept);
		EXPECT_EQ(chip.word(m.gain), gainWord(-144, true)) << out();
		page.stop();
		app_.stop();
		// Its socket goes before the next start makes another.
		serviceManager_.reset();
	}
}

}  // namespace
