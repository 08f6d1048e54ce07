/*
 * Drives the sound port functions against fake audio devices and checks which devices open, what
 * gets connected and what is reported. The functions share one sound port slot, read through
 * media_stack_snd_port(), and a setup installed by SetUpSoundPorts() that picks devices, the
 * report target and whether streams pass through the mixer bridge. A typical path is create,
 * attach, disconnect, destroy, with g_strm_cpid holding the stream's bridge slot, or -1 when it
 * has none. Because this state is global, the fixture resets it around the tests.
 */
#include "MediaTestSupport.h"
#include "SipLog.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/SoundPorts.h"
#include "platform/Mixer.h"

#include <gtest/gtest.h>

namespace {

using namespace mediatest;

using ValuePort = SilentPort;

class MediaSoundPorts : public ::testing::Test {
protected:
	// A port left in the slot would be kept by the next create, so it is destroyed first. The
	// device record is cleared last, so that opened() starts out empty for the test.
	void SetUp() override
	{
		SetUpSoundPorts({});
		// Nothing is left to do when it fails.
		(void)SoundPortDestroy();
		resetFakeDevices();
	}
	// Disconnects before destroying, then puts the default setup back so that one test's devices
	// or bridge do not carry over. The busy flag is cleared too: left set, it would make later
	// destroys return with the port still in place.
	void TearDown() override
	{
		(void)SoundPortDisconnect();
		(void)SoundPortDestroy();
		sm_media_shutdown();
		SetUpSoundPorts({});
		g_snd_port_busy = false;
	}
	std::vector<std::string> opened()
	{
		// The list is copied under the lock, so callers can compare it without holding the mutex.
		std::lock_guard<std::mutex> lock(fakeDevices().mutex);
		return fakeDevices().opened;
	}
	// As a member it exists before SetUp and outlasts TearDown, so the ports closed there still
	// run against the fakes.
	ScopedFakeDevices fake_;
};

TEST_F(MediaSoundPorts, CreateOpensTheDevicesOfTheDirectionAndKeepsAnExistingPort)
{
	SoundPortSetup setup;
	// Capture device first, then playback: {2, 7} opens korvane7 for playback and korvane2 for
	// capture.
	setup.devices = {2, 7};
	SetUpSoundPorts(setup);
	ValuePort port("strm", 16000);
	ASSERT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_ENCODING_DECODING), SM_SUCCESS);
	SoundPort* first = media_stack_snd_port();
	ASSERT_NE(first, nullptr);
	EXPECT_EQ(first->format(), port.format());
	EXPECT_EQ(opened(), (std::vector<std::string>{"play:korvane7", "cap:korvane2"}));
	// A second create keeps the first port.
	EXPECT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_DECODING), SM_SUCCESS);
	EXPECT_EQ(media_stack_snd_port(), first);
	ASSERT_EQ(SoundPortDestroy(), SM_SUCCESS);
	EXPECT_EQ(media_stack_snd_port(), nullptr);

	resetFakeDevices();
	EXPECT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_ENCODING), SM_SUCCESS);
	EXPECT_EQ(opened(), std::vector<std::string>{"cap:korvane2"});
	(void)SoundPortDestroy();
	// No direction means no port, yet the call still reports success, so callers must check the
	// slot and not just the status.
	EXPECT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_NONE), SM_SUCCESS);
	EXPECT_EQ(media_stack_snd_port(), nullptr);
}

// A speaker-only call opens the bridge's playback device and no capture.
TEST_F(MediaSoundPorts, BridgeDeviceWithoutCaptureOpensThePlaybackAlone)
{
	ASSERT_EQ(sm_set_snd_dev(kNoSoundDevice, 1), SM_SUCCESS);
	EXPECT_EQ(opened(), std::vector<std::string>{"play:korvane1"});
	resetFakeDevices();
	// Both devices are opened again, although playback device 1 was already in use from the call
	// before.
	ASSERT_EQ(sm_set_snd_dev(0, 1), SM_SUCCESS);
	EXPECT_EQ(opened(), (std::vector<std::string>{"play:korvane1", "cap:korvane0"}));
	sm_close_snd_dev();
	EXPECT_EQ(media_stack_snd_port(), nullptr);
}

// The program's log takes the ports' lines word for word; without it they
// go to the layer's own log.
TEST_F(MediaSoundPorts, ReportLinesGoToTheProgramsLogElseToTheLayerLog)
{
	using Line = std::pair<int, std::string>;
	std::vector<Line> reported;
	SoundPortSetup setup;
	setup.devices = {-1, 0};
	setup.report = [&](int level, const std::string& text) { reported.emplace_back(level, text); };
	SetUpSoundPorts(setup);
	ValuePort port("strm", 16000);
	ASSERT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_DECODING), SM_SUCCESS);
	ASSERT_EQ(reported.size(), 2u);
	EXPECT_EQ(reported[0], (Line{3, "Creating playback sound port, play_dev = 0"}));
	EXPECT_EQ(reported[1].first, 3);
	// rfind with position 0 is a prefix test; the rest of the line is left open.
	EXPECT_EQ(reported[1].second.rfind("Stream Port strm: created sound port ", 0), 0u) << reported[1].second;
	(void)SoundPortDestroy();
	EXPECT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_NONE), SM_SUCCESS);
	EXPECT_EQ(reported.back(), (Line{2, "Unknown direction in SoundPortCreate"}));

	std::vector<std::string> logged;
	// The writer holds a reference to the local vector, so it has to be removed again before this
	// test ends.
	sm_log_set_writer([&](int, const std::string& line) { logged.push_back(line); });
	SetUpSoundPorts({});
	reported.clear();
	EXPECT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_NONE), SM_SUCCESS);
	sm_log_set_writer({});
	EXPECT_TRUE(reported.empty());
	ASSERT_EQ(logged.size(), 1u);
	EXPECT_NE(logged[0].find(" media          Unknown direction in SoundPortCreate"), std::string::npos)
		<< logged[0];
}

TEST_F(MediaSoundPorts, CreateFailureIsReturnedAndLeavesTheSlotEmpty)
{
	fakeDevices().failOpen = true;
	ValuePort port("strm", 16000);
	EXPECT_NE(SoundPortCreate(&port, SM_MEDIA_DIR_DECODING), SM_SUCCESS);
	EXPECT_EQ(media_stack_snd_port(), nullptr);
}

TEST_F(MediaSoundPorts, DestroyWhileADestroyRunsReturnsAtOnce)
{
	ValuePort port("strm", 16000);
	ASSERT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_DECODING), SM_SUCCESS);
	// Setting the flag by hand stands in for a destroy running elsewhere. The call then returns
	// success without emptying the slot, so success alone does not prove the port is gone.
	g_snd_port_busy = true;
	EXPECT_EQ(SoundPortDestroy(), SM_SUCCESS);
	EXPECT_NE(media_stack_snd_port(), nullptr);
	g_snd_port_busy = false;
	EXPECT_EQ(SoundPortDestroy(), SM_SUCCESS);
	EXPECT_EQ(media_stack_snd_port(), nullptr);
	EXPECT_FALSE(g_snd_port_busy.load());
	// Nothing to destroy or disconnect: success all the same.
	EXPECT_EQ(SoundPortDestroy(), SM_SUCCESS);
	EXPECT_EQ(SoundPortDisconnect(), SM_SUCCESS);
}

TEST_F(MediaSoundPorts, AttachConnectsDirectlyOrThroughTheMixerBridge)
{
	ValuePort port("strm", 16000);
	ASSERT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_DECODING), SM_SUCCESS);
	ASSERT_EQ(SoundPortAttach(&port, media_stack_snd_port()), SM_SUCCESS);
	EXPECT_EQ(media_stack_snd_port()->connectedPort(), &port);
	// -1 shows that the stream was connected directly and holds no bridge slot.
	EXPECT_EQ(g_strm_cpid.load(), -1);
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();

	SoundPortSetup mixer;
	mixer.mixesThroughBridge = true;
	SetUpSoundPorts(mixer);
	ASSERT_NE(sm_conf(), nullptr);
	ASSERT_EQ(SoundPortCreate(&port, SM_MEDIA_DIR_DECODING), SM_SUCCESS);
	ASSERT_EQ(SoundPortAttach(&port, media_stack_snd_port()), SM_SUCCESS);
	int slot = g_strm_cpid.load();
	// Slot 0 is the bridge's own end, which the stream is connected to below, so a stream's slot
	// has to be above 0. The sound port itself is connected to the bridge's master port, not to
	// the stream.
	ASSERT_GT(slot, 0);
	EXPECT_EQ(media_stack_snd_port()->connectedPort(), sm_conf()->masterPort());
	EXPECT_EQ(sm_conf()->portAt(slot), &port);
	EXPECT_TRUE(sm_conf()->connected(slot, 0));
	// Attaching again replaces the old slot.
	ASSERT_EQ(SoundPortAttach(&port, media_stack_snd_port()), SM_SUCCESS);
	ASSERT_GT(g_strm_cpid.load(), 0);
	EXPECT_EQ(sm_conf()->portAt(g_strm_cpid.load()), &port);
	(void)SoundPortDisconnect();
	EXPECT_EQ(g_strm_cpid.load(), -1);
	(void)SoundPortDestroy();

	// A stream of another clock rate goes straight to the sound port.
	ValuePort narrow("pcmu", 8000);
	// The 16000 Hz sound port had to be destroyed first: create would have kept it, and attaching
	// an 8000 Hz stream to it is refused.
	ASSERT_EQ(SoundPortCreate(&narrow, SM_MEDIA_DIR_DECODING), SM_SUCCESS);
	ASSERT_EQ(SoundPortAttach(&narrow, media_stack_snd_port()), SM_SUCCESS);
	EXPECT_EQ(media_stack_snd_port()->connectedPort(), &narrow);
	EXPECT_EQ(g_strm_cpid.load(), -1);
	// The media thread must not reach the port after it goes away.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
}

TEST_F(MediaSoundPorts, AttachFailureIsReturnedAndRecoverBuildsAFreshPort)
{
	ValuePort wide("strm", 16000), narrow("other", 8000);
	ASSERT_EQ(SoundPortCreate(&wide, SM_MEDIA_DIR_DECODING), SM_SUCCESS);
	SoundPort* old = media_stack_snd_port();
	// The sound port took its format from the 16000 Hz stream, so the 8000 Hz one does not match
	// it.
	EXPECT_EQ(SoundPortAttach(&narrow, old), SM_MEDIA_ECLOCKRATE);
	EXPECT_EQ(SoundPortAttach(&narrow, nullptr), SM_EINVAL);
	// Recover does the whole sequence in one call: afterwards a port in the new stream's format is
	// in the slot and already connected. The old pointer must not be used from here on.
	ASSERT_EQ(SoundPortRecover(&narrow, SM_MEDIA_DIR_DECODING), SM_SUCCESS);
	ASSERT_NE(media_stack_snd_port(), nullptr);
	EXPECT_EQ(media_stack_snd_port()->format().clockRate, 8000u);
	EXPECT_EQ(media_stack_snd_port()->connectedPort(), &narrow);
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
}

TEST_F(MediaSoundPorts, AmbientAverageChangesOncePerBlockOfLevels)
{
	// The averaging state is global, so it is set to its starting values by hand. The 49 levels 10
	// to 490 sum to 12250, and the 50th call returns 12250 / 50 = 245.
	g_level_index = 1;
	g_level_sum = 0;
	g_av_level = 0;
	unsigned sum = 0;
	for (unsigned i = 1; i <= 49; ++i) {
		EXPECT_EQ(GetAvgAmbientSoundLevel(i * 10), 0u) << i;
		sum += i * 10;
	}
	EXPECT_EQ(GetAvgAmbientSoundLevel(7), sum / 50);
	// The next average starts from the previous one.
	unsigned avg = sum / 50, next = avg + 7;
	for (unsigned i = 0; i < 48; ++i) {
		EXPECT_EQ(GetAvgAmbientSoundLevel(100), avg);
		next += 100;
	}
	EXPECT_EQ(GetAvgAmbientSoundLevel(0), next / 50);
}

TEST_F(MediaSoundPorts, AlsaOutputElementIsOpenOnTheMixerAndZeroElsewhere)
{
	platform::MemoryMixer mixer;
	mixer.addElement("hw:0", "PCM", 0, 255);
	// Declared after the mixer so that it is destroyed first and never refers to a mixer that is
	// gone.
	platform::ScopedMixer scoped(mixer);
	SoundPortSetup mixing;
	mixing.mixesThroughBridge = true;
	SetUpSoundPorts(mixing);
	InitializeAlsaSound("hw:0", "PCM");
	SetUpSoundPorts({});
	InitializeAlsaSound("hw:0", "PCM");
	using W = platform::MemoryMixer::Write;
	// The setup in force at the time of the call decides the value: the top of the 0 to 255 range
	// with the bridge, 0 without it.
	EXPECT_EQ(mixer.writes(), (std::vector<W>{{"hw:0", "PCM", platform::Mixer::AllChannels, 255},
						  {"hw:0", "PCM", platform::Mixer::AllChannels, 0}}));
	EXPECT_EQ(g_alsa_sound.card, "hw:0");
	EXPECT_EQ(g_alsa_sound.element, "PCM");
}

}  // namespace
