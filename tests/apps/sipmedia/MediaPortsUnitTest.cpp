/*
 * Drives sound ports, the conference bridge and the WAV player one frame at a time on the test's
 * own thread, so frame counts and sample values are exact. Small ports defined here play known
 * values or tones and keep what they are handed. Sound ports run against fake devices, whose
 * shared record of opened names and played samples is read under its mutex. The bridge is driven
 * through its master port: putFrame hands in the microphone's frame, getFrame takes the mix of
 * what is connected to slot 0. Hooks and flags are globals, so the tests that use them set them
 * first and restore them at the end.
 */
#include "MediaTestSupport.h"
#include "SipLoop.h"
#include "media/ConferenceBridge.h"
#include "media/KorvaneMedia.h"
#include "media/SoundPort.h"
#include "media/WavPlayerPort.h"
#include "support/TempRoot.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace {

using namespace mediatest;

// The common format of these tests: 320 samples at 16000 Hz are 20 ms. Tests vary one property of
// it at a time.
MediaFormat mono16k()
{
	MediaFormat f;
	f.clockRate = 16000;
	f.channelCount = 1;
	f.samplesPerFrame = 320;
	return f;
}

// A port that plays a fixed value (or nothing) and keeps what it is given.
class ValuePort : public MediaPort {
public:
	ValuePort(const char* name, const MediaFormat& f, int16_t value, bool audio = true)
		: MediaPort(name, f), value_(value), audio_(audio)
	{
	}
	sm_status_t getFrame(MediaFrame& frame) override
	{
		++gets;
		// Success without touching the frame: the type stays what the caller set, so a silent
		// source is told apart by the type, not the status.
		if (!audio_)
			return SM_SUCCESS;
		auto* p = static_cast<int16_t*>(frame.buf);
		for (unsigned i = 0; i < format_.samplesPerFrame; ++i)
			p[i] = value_;
		frame.type = MediaFrameType::Audio;
		frame.size = format_.frameBytes();
		return SM_SUCCESS;
	}
	sm_status_t putFrame(const MediaFrame& frame) override
	{
		++puts;
		lastType = frame.type;
		// The buffer is read only for audio, so lastValue keeps the last audible sample when
		// silence follows; lastType tells the two apart.
		if (frame.type == MediaFrameType::Audio)
			lastValue = static_cast<const int16_t*>(frame.buf)[0];
		return SM_SUCCESS;
	}
	int16_t value_;
	bool audio_;
	int gets = 0, puts = 0;
	MediaFrameType lastType = MediaFrameType::None;
	int16_t lastValue = 0;
};

// Makes a port without a thread of its own, so that each tick() the test calls moves one frame.
// The caller owns the result. A failed create is only recorded here, since ASSERT cannot be used
// in a function that returns a value.
std::unique_ptr<SoundPort> manualPort(sm_media_dir dir, const MediaFormat& f)
{
	SoundPort::Config cfg;
	cfg.dir = dir;
	cfg.format = f;
	cfg.ownThread = false;
	SoundPort* sp = nullptr;
	EXPECT_EQ(SoundPort::create(cfg, &sp), SM_SUCCESS);
	return std::unique_ptr<SoundPort>(sp);
}

TEST(MediaSoundPort, PlaysTheConnectedPortFrameByFrame)
{
	ScopedFakeDevices fake;
	auto sp = manualPort(SM_MEDIA_DIR_DECODING, mono16k());
	ValuePort src("src", mono16k(), 1234);
	sp->tick();  // nothing connected: silence
	ASSERT_EQ(sp->connect(&src), SM_SUCCESS);
	sp->tick();
	sp->tick();
	std::lock_guard<std::mutex> lock(fakeDevices().mutex);
	EXPECT_EQ(fakeDevices().opened, std::vector<std::string>{"play:default"});
	// Three ticks of 320 samples: the silent one fills 0 to 319, so index 320 is the first sample
	// from the source. Silence is written to the device too, but does not count in audioFrames.
	ASSERT_EQ(fakeDevices().played.size(), 3u * 320);
	EXPECT_EQ(fakeDevices().played[0], 0);
	EXPECT_EQ(fakeDevices().played[320], 1234);
	EXPECT_EQ(sp->stats().audioFrames, 2u);
	EXPECT_NE(sp->stats().firstAudioNs, 0);
}

TEST(MediaSoundPort, MonoPortFeedsEveryChannelOfAStereoDevice)
{
	ScopedFakeDevices fake;
	MediaFormat stereo = mono16k();
	stereo.channelCount = 2;
	// samplesPerFrame counts the samples of both channels together: 2 x 320 = 640 is still 20 ms.
	stereo.samplesPerFrame = 640;
	auto sp = manualPort(SM_MEDIA_DIR_DECODING, stereo);
	ValuePort src("src", mono16k(), -500);
	ASSERT_EQ(sp->connect(&src), SM_SUCCESS);
	sp->tick();
	std::lock_guard<std::mutex> lock(fakeDevices().mutex);
	ASSERT_EQ(fakeDevices().played.size(), 640u);
	EXPECT_EQ(fakeDevices().played[0], -500);
	EXPECT_EQ(fakeDevices().played[1], -500);
	EXPECT_EQ(fakeDevices().played[639], -500);
}

TEST(MediaSoundPort, RefusesPortsOfAnotherClockOrFrameLength)
{
	ScopedFakeDevices fake;
	auto sp = manualPort(SM_MEDIA_DIR_DECODING, mono16k());
	MediaFormat f8 = mono16k();
	f8.clockRate = 8000;
	// 160 samples at 8000 Hz are also 20 ms, so only the clock rate can be the reason for the
	// refusal.
	f8.samplesPerFrame = 160;
	ValuePort slow("slow", f8, 1);
	EXPECT_EQ(sp->connect(&slow), SM_MEDIA_ECLOCKRATE);
	MediaFormat f10ms = mono16k();
	// Here the clock agrees but 160 samples are only 10 ms, which gives a different error.
	f10ms.samplesPerFrame = 160;
	ValuePort shortFrames("short", f10ms, 1);
	EXPECT_EQ(sp->connect(&shortFrames), SM_EINVAL);
	EXPECT_EQ(sp->connectedPort(), nullptr);
}

TEST(MediaSoundPort, UnknownDeviceIndexIsRefused)
{
	ScopedFakeDevices fake;
	SoundPort::Config cfg;
	cfg.playbackDev = 42;
	cfg.format = mono16k();
	cfg.ownThread = false;
	SoundPort* sp = nullptr;
	EXPECT_EQ(SoundPort::create(cfg, &sp), SM_MEDIA_EAUD_INVDEV);
	EXPECT_STREQ(media_sound_device_name(7), "korvane7");
	EXPECT_STREQ(media_sound_device_name(-1), "default");
}

TEST(MediaSoundPort, UnderrunsAreCountedAndFailureAsksForASoundReset)
{
	ScopedFakeDevices fake;
	static std::atomic<int> resets{0};
	resets = 0;
	sound_reset_callback = [] { ++resets; };
	g_talkback_bail = 0;
	// The global counter carries over from other tests, so only its growth is checked.
	unsigned before = g_num_underflows.load();
	auto sp = manualPort(SM_MEDIA_DIR_DECODING, mono16k());
	{
		std::lock_guard<std::mutex> lock(fakeDevices().mutex);
		fakeDevices().nextWrite = SoundIo::Underrun;
	}
	// Two ticks but one underrun: the fake's nextWrite result applies to a single write.
	sp->tick();
	sp->tick();
	EXPECT_EQ(g_num_underflows.load(), before + 1);
	EXPECT_EQ(sp->stats().underruns, 1u);
	{
		std::lock_guard<std::mutex> lock(fakeDevices().mutex);
		fakeDevices().failWrites = true;
	}
	sp->tick();
	sp->tick();
	EXPECT_TRUE(sp->stats().failed);
	EXPECT_EQ(g_talkback_bail.load(), 1u);
	// The reset is posted to the SIP loop; what was posted before runs first.
	SipLoop::get().runSync([] {});
	EXPECT_EQ(resets.load(), 1);
	sound_reset_callback = nullptr;
	g_talkback_bail = 0;
}

TEST(MediaSoundPort, TalkbackHookSeesPlayedAndCapturedFramesOfAFullDuplexPort)
{
	ScopedFakeDevices fake;
	static int calls = 0;
	static int16_t played = 0, captured = 0;
	static size_t samples = 0;
	calls = 0;
	// The hook captures nothing and so reports through statics, which are set anew above in case
	// the test runs more than once.
	talkback_callback = [](MediaFrame* out, size_t n, const MediaFrame* in) {
		++calls;
		samples = n;
		played = static_cast<int16_t*>(out->buf)[0];
		captured = static_cast<const int16_t*>(in->buf)[0];
	};
	g_talkback_bail = 0;
	auto duplex = manualPort(SM_MEDIA_DIR_ENCODING_DECODING, mono16k());
	auto playOnly = manualPort(SM_MEDIA_DIR_DECODING, mono16k());
	ValuePort src("src", mono16k(), 77);
	// What it did is checked, not its status.
	(void)duplex->connect(&src);
	(void)playOnly->connect(&src);
	fakeDevices().captureValue = 55;
	duplex->tick();
	playOnly->tick();
	// Both ports ticked, yet one call came: the play-only port does not reach the hook.
	EXPECT_EQ(calls, 1);
	EXPECT_EQ(samples, 320u);
	EXPECT_EQ(played, 77);
	EXPECT_EQ(captured, 55);
	EXPECT_EQ(src.lastValue, 55);  // the recording went to the port
	// A nonzero bail flag keeps the hook from being called, so the count stays at one after
	// another tick.
	g_talkback_bail = 1;
	duplex->tick();
	EXPECT_EQ(calls, 1);
	g_talkback_bail = 0;
	talkback_callback = nullptr;
}

TEST(MediaBridge, MixesSourcesIntoSlotZeroAndFeedsSinks)
{
	ConferenceBridge* raw = nullptr;
	ASSERT_EQ(ConferenceBridge::create(4, mono16k(), &raw), SM_SUCCESS);
	std::unique_ptr<ConferenceBridge> bridge(raw);
	ValuePort a("a", mono16k(), 1000), b("b", mono16k(), 30000), call("call", mono16k(), 7);
	int sa, sb, sc;
	ASSERT_EQ(bridge->addPort(&a, &sa), SM_SUCCESS);
	ASSERT_EQ(bridge->addPort(&b, &sb), SM_SUCCESS);
	ASSERT_EQ(bridge->addPort(&call, &sc), SM_SUCCESS);
	int none;
	ValuePort extra("x", mono16k(), 1);
	// Slot 0 belongs to the master port, so a bridge of four slots takes three ports and refuses
	// the next.
	EXPECT_EQ(bridge->addPort(&extra, &none), SM_ETOOMANY);
	// What it did is checked, not its status.
	(void)bridge->connect(sa, 0);
	(void)bridge->connect(sb, 0);
	(void)bridge->connect(0, sc);  // the microphone to the call

	std::vector<int16_t> buf(320);
	MediaFrame f;
	f.buf = buf.data();
	f.size = 640;
	MediaFrame mic;
	std::vector<int16_t> micBuf(320, 222);
	mic.type = MediaFrameType::Audio;
	mic.buf = micBuf.data();
	mic.size = 640;
	// The microphone's frame goes in before the mix is taken out. The sink is checked after both
	// calls, so the test does not fix which of them delivers the frame.
	bridge->masterPort()->putFrame(mic);
	bridge->masterPort()->getFrame(f);
	EXPECT_EQ(f.type, MediaFrameType::Audio);
	// 1000 + 30000 = 31000 still fits in 16 bits. The call's 7 is missing because nothing connects
	// its slot to slot 0.
	EXPECT_EQ(buf[0], 31000);  // a + b
	EXPECT_EQ(call.lastType, MediaFrameType::Audio);
	EXPECT_EQ(call.lastValue, 222);
	EXPECT_EQ(call.gets, 0);  // feeds nobody: not asked

	// Saturation instead of wrap-around.
	ValuePort c("c", mono16k(), 30000);
	// Nothing is left to do when it fails.
	(void)bridge->removePort(sc);
	int s3;
	// This fits only because removing the call gave its slot back.
	ASSERT_EQ(bridge->addPort(&c, &s3), SM_SUCCESS);
	// What it did is checked, not its status.
	(void)bridge->connect(s3, 0);
	bridge->masterPort()->getFrame(f);
	// 1000 + 30000 + 30000 = 61000 is held at 32767; wrapped to 16 bits it would have been -4536.
	EXPECT_EQ(buf[0], 32767);

	// Nothing is left to do when it fails.
	(void)bridge->disconnect(sa, 0);
	(void)bridge->disconnect(sb, 0);
	(void)bridge->disconnect(s3, 0);
	// Set to audio beforehand, so that None afterwards must have been written by the bridge.
	f.type = MediaFrameType::Audio;
	bridge->masterPort()->getFrame(f);
	EXPECT_EQ(f.type, MediaFrameType::None);
	EXPECT_FALSE(bridge->connected(sa, 0));
	// Nothing is left to do when it fails.
	(void)bridge->removePort(s3);
	EXPECT_EQ(bridge->connect(s3, 0), SM_EINVAL);  // removed slot
}

// A port that plays a tone.
class TonePort : public MediaPort {
public:
	TonePort(const MediaFormat& f, double freq) : MediaPort("tone", f), freq_(freq) {}
	sm_status_t getFrame(MediaFrame& frame) override
	{
		auto* p = static_cast<int16_t*>(frame.buf);
		// n_ runs on from frame to frame, so the sine has no break at frame edges that would
		// disturb the amplitude measured later.
		for (unsigned i = 0; i < format_.samplesPerFrame; ++i, ++n_)
			p[i] = int16_t(8000 * std::sin(2 * M_PI * freq_ * double(n_) / format_.clockRate));
		frame.type = MediaFrameType::Audio;
		frame.size = format_.frameBytes();
		return SM_SUCCESS;
	}
	sm_status_t putFrame(const MediaFrame& frame) override
	{
		if (frame.type == MediaFrameType::Audio)
			heard.insert(heard.end(), static_cast<const int16_t*>(frame.buf),
				     static_cast<const int16_t*>(frame.buf) + format_.samplesPerFrame);
		return SM_SUCCESS;
	}
	std::vector<int16_t> heard;

private:
	double freq_;
	uint64_t n_ = 0;
};

TEST(MediaBridge, ResamplesPortsOfAnotherClockRateBothWays)
{
	for (unsigned rate : {48000u, 8000u}) {
		ConferenceBridge* raw = nullptr;
		ASSERT_EQ(ConferenceBridge::create(4, mono16k(), &raw), SM_SUCCESS);
		std::unique_ptr<ConferenceBridge> bridge(raw);
		MediaFormat f = mono16k();
		f.clockRate = rate;
		// A fiftieth of a second at either rate: 960 samples at 48000 Hz, 160 at 8000 Hz. The
		// length in time matches the bridge's 320 at 16000 Hz, as it must.
		f.samplesPerFrame = rate / 50;
		TonePort other(f, 1000);
		int slot = -1;
		ASSERT_EQ(bridge->addPort(&other, &slot), SM_SUCCESS);
		EXPECT_EQ(bridge->portAt(slot), &other);
		// What it did is checked, not its status.
		(void)bridge->connect(slot, 0);
		(void)bridge->connect(0, slot);
		std::vector<int16_t> out;
		std::vector<int16_t> buf(320);
		// One second of 500 Hz goes out while the port plays 1000 Hz in, so the two directions
		// cannot be mistaken for each other.
		auto mic = tone(500, 16000, 320 * 50, 8000);
		for (int i = 0; i < 50; ++i) {
			MediaFrame in;
			in.type = MediaFrameType::Audio;
			in.buf = mic.data() + i * 320;
			in.size = 640;
			bridge->masterPort()->putFrame(in);
			MediaFrame fr;
			fr.buf = buf.data();
			bridge->masterPort()->getFrame(fr);
			ASSERT_EQ(fr.type, MediaFrameType::Audio) << rate;
			out.insert(out.end(), buf.begin(), buf.end());
		}
		// librem's 2x filter takes about 2 dB off at 1 kHz.
		EXPECT_NEAR(toneAmplitude(out.data() + 3200, 12800, 1000, 16000), 8000, 2000) << rate;
		const size_t frame = rate / 50;
		// Forty of the fifty frames are enough: the first ten are skipped as the resampler's start
		// and the next thirty measured.
		ASSERT_GE(other.heard.size(), frame * 40) << rate;
		EXPECT_NEAR(toneAmplitude(other.heard.data() + frame * 10, frame * 30, 500, rate), 8000, 1500) << rate;
	}
}

TEST(MediaBridge, RefusesPortsItCannotCarry)
{
	ConferenceBridge* raw = nullptr;
	ASSERT_EQ(ConferenceBridge::create(4, mono16k(), &raw), SM_SUCCESS);
	std::unique_ptr<ConferenceBridge> bridge(raw);
	int slot = -1;
	MediaFormat stereo = mono16k();
	stereo.channelCount = 2;
	stereo.samplesPerFrame = 640;
	ValuePort st("stereo", stereo, 1);
	EXPECT_EQ(bridge->addPort(&st, &slot), SM_EINVAL);
	MediaFormat f10 = mono16k();
	f10.samplesPerFrame = 160;
	ValuePort shortFrames("10ms", f10, 1);
	EXPECT_EQ(bridge->addPort(&shortFrames, &slot), SM_EINVAL);
	MediaFormat f44 = mono16k();
	f44.clockRate = 44000;
	// 880 samples at 44000 Hz are exactly 20 ms, so the frame length is fine and the rate itself
	// is refused.
	f44.samplesPerFrame = 880;
	ValuePort odd("44k", f44, 1);
	EXPECT_EQ(bridge->addPort(&odd, &slot), SM_MEDIA_ECLOCKRATE);
}

// A port that may fall silent for long (a receive-only stream).
class QuietPort : public ValuePort {
public:
	QuietPort(const char* name, const MediaFormat& f) : ValuePort(name, f, 0, false) {}
	bool mayIdle() const override { return true; }
};

// The bridge's clock may sleep only while every port in it may: a tone,
// a WAV file or a call in a slot keeps it going.
TEST(MediaBridge, MayIdleOnlyWhileEverySlotMay)
{
	ConferenceBridge* raw = nullptr;
	ASSERT_EQ(ConferenceBridge::create(4, mono16k(), &raw), SM_SUCCESS);
	std::unique_ptr<ConferenceBridge> bridge(raw);
	MediaPort* master = bridge->masterPort();
	EXPECT_TRUE(master->mayIdle());  // nothing in it

	MediaFormat f8 = mono16k();
	f8.clockRate = 8000;
	f8.samplesPerFrame = 160;
	QuietPort quiet("quiet", mono16k()), quiet8k("quiet8k", f8);
	// ValuePort does not override mayIdle, so this port keeps the default answer, which holds the
	// bridge awake.
	ValuePort tone("tone", mono16k(), 100);
	int a = -1, b = -1, c = -1;
	ASSERT_EQ(bridge->addPort(&quiet, &a), SM_SUCCESS);
	// The bridge must ask the port behind the resampler, not answer for the resampler itself.
	ASSERT_EQ(bridge->addPort(&quiet8k, &b), SM_SUCCESS);  // through the resampler
	EXPECT_TRUE(master->mayIdle());
	ASSERT_EQ(bridge->addPort(&tone, &c), SM_SUCCESS);
	EXPECT_FALSE(master->mayIdle());
	ASSERT_EQ(bridge->removePort(c), SM_SUCCESS);
	EXPECT_TRUE(master->mayIdle());
}

TEST(MediaWavPlayer, PlaysTheFileAndReportsItsEndOnce)
{
	testsupport::TempRoot root;
	std::vector<int16_t> samples(500);
	// Each sample holds its position plus one, so a value read back shows where in the file it
	// came from.
	for (size_t i = 0; i < samples.size(); ++i)
		samples[i] = int16_t(i + 1);
	std::string path = root.dir() + "/tone.wav";
	writeWav(path, samples, 16000);
	WavPlayerPort* raw = nullptr;
	ASSERT_EQ(WavPlayerPort::create(path, 20, false, &raw), SM_SUCCESS);
	std::unique_ptr<WavPlayerPort> wav(raw);
	EXPECT_EQ(wav->format().clockRate, 16000u);
	EXPECT_EQ(wav->format().samplesPerFrame, 320u);
	static int ends = 0;
	ends = 0;
	wav->setEofCallback([](WavPlayerPort*, void*) { ++ends; }, nullptr);
	std::vector<int16_t> buf(320);
	MediaFrame f;
	f.buf = buf.data();
	wav->getFrame(f);
	EXPECT_EQ(f.type, MediaFrameType::Audio);
	EXPECT_EQ(buf[0], 1);
	EXPECT_EQ(ends, 0);
	wav->getFrame(f);
	EXPECT_EQ(buf[0], 321);
	// The second frame holds the last 180 samples, 321 to 500, at indexes 0 to 179; the other 140
	// are filled with zeros. The end is reported with this frame, not with the empty one after it.
	EXPECT_EQ(buf[179], 500);
	EXPECT_EQ(buf[180], 0);
	EXPECT_EQ(ends, 1);
	EXPECT_TRUE(wav->finished());
	EXPECT_EQ(wav->getFrame(f), SM_EEOF);
	EXPECT_EQ(f.type, MediaFrameType::None);
	EXPECT_EQ(ends, 1);
}

TEST(MediaWavPlayer, LoopsAndRefusesWhatItCannotPlay)
{
	testsupport::TempRoot root;
	std::string path = root.dir() + "/short.wav";
	// 100 samples do not fill a frame of 160, so the last 60 must come from the file's start
	// again; without the loop index 159 would be 0.
	writeWav(path, std::vector<int16_t>(100, 9), 8000);
	WavPlayerPort* raw = nullptr;
	ASSERT_EQ(WavPlayerPort::create(path, 20, true, &raw), SM_SUCCESS);
	std::unique_ptr<WavPlayerPort> wav(raw);
	std::vector<int16_t> buf(160);
	MediaFrame f;
	f.buf = buf.data();
	wav->getFrame(f);
	EXPECT_EQ(buf[159], 9);  // wrapped around into the file again

	// The temporary stream closes at the end of the statement, so the text is on disk before the
	// player opens the file.
	std::ofstream(root.dir() + "/junk.wav") << "not a wave file at all";
	EXPECT_EQ(WavPlayerPort::create(root.dir() + "/junk.wav", 20, false, &raw), SM_MEDIA_ENOTVALIDWAVE);
	EXPECT_EQ(WavPlayerPort::create(root.dir() + "/missing.wav", 20, false, &raw), SM_ENOTFOUND);
}

}  // namespace
