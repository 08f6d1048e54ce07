// Pages from real RTP senders (ffmpeg, and a small G.711 sender of ours)
// reach the hooks, decode and play through ALSA into a file sink.
#include "MediaTestSupport.h"
#include "media/AudioCodec.h"
#include "media/KorvaneMedia.h"
#include "media/MediaEngine.h"
#include "media/MediaStack.h"
#include "media/SoundPort.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <arpa/inet.h>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace mediatest;
using namespace std::chrono;
using Clock = steady_clock;

std::string g_sink;  // raw PCM that the default device writes

class MediaMulticast : public ::testing::Test {
protected:
	static void SetUpTestSuite()
	{
		static testsupport::TempRoot root;
		g_sink = root.dir() + "/default.raw";
		std::ofstream conf(root.dir() + "/asound.conf");
		conf << "pcm.null { type null }\n"
		     << "pcm.sink { type file slave.pcm \"null\" file \"" << g_sink << "\" format \"raw\" }\n"
		     << "pcm.!default { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n";
		for (int i = 0; i < 8; ++i)
			conf << "pcm.korvane" << i << " { type null }\n";
		conf.close();
		setenv("ALSA_CONFIG_PATH", (root.dir() + "/asound.conf").c_str(), 1);
	}

	void SetUp() override
	{
		if (access("/usr/bin/ffmpeg", X_OK) != 0)
			GTEST_SKIP() << "ffmpeg is not installed";
		SetUpSoundPorts({});
		resetPage();
		mc_callback = &MediaMulticast::onPacket;
		mcast_finished_callback = &MediaMulticast::onFinished;
	}

	void TearDown() override
	{
		mc_callback = nullptr;
		mcast_finished_callback = nullptr;
		// Nothing is left to do when it fails.
		(void)SoundPortDisconnect();
		(void)SoundPortDestroy();
		g_current_stream = KorvaneStreamInfo(nullptr, 99);
		for (MediaStream* s : streams_) {
			MediaTransport* tp = media_stream_get_transport(s);
			// Nothing is left to do when it fails.
			(void)media_stream_destroy(s);
			(void)media_transport_close(tp);
		}
		streams_.clear();
	}

	// What a personality does with the first packet of a page: play it.
	static int onPacket(MediaStream* stream)
	{
		MediaPort* port = nullptr;
		// What it did is checked, not its status.
		(void)media_stream_get_port(stream, &port);
		if (g_current_stream.stream_port_name.load() == port->name())
			return 0;
		{
			std::lock_guard<std::mutex> lock(page().mutex);
			page().names.push_back(port->name());
			page().firstPacket = Clock::now();
		}
		if (SoundPortCreate(port, SM_MEDIA_DIR_DECODING) == SM_SUCCESS)
			// What it did is checked, not its status.
			(void)SoundPortAttach(port, media_stack_snd_port());
		g_current_stream = KorvaneStreamInfo(port->name(), 4);
		return 0;
	}

	static int onFinished(unsigned channel)
	{
		std::lock_guard<std::mutex> lock(page().mutex);
		page().finishedChannel = int(channel);
		page().finished = Clock::now();
		return 0;
	}

	struct Page {
		std::mutex mutex;
		std::vector<std::string> names;
		Clock::time_point firstPacket{}, finished{};
		int finishedChannel = -1;
	};
	static Page& page()
	{
		static Page p;
		return p;
	}
	static void resetPage()
	{
		std::lock_guard<std::mutex> lock(page().mutex);
		page().names.clear();
		page().firstPacket = page().finished = {};
		page().finishedChannel = -1;
	}
	std::vector<std::string> names()
	{
		std::lock_guard<std::mutex> lock(page().mutex);
		return page().names;
	}

	MediaStream* open(const char* codec, const char* group, uint16_t port)
	{
		in_addr g{};
		inet_pton(AF_INET, group, &g);
		MediaStream* s = nullptr;
		EXPECT_EQ(create_stream(media_find_codec(codec), SM_MEDIA_DIR_DECODING, port, nullptr, true, &g, &s),
			  SM_SUCCESS);
		if (s)
			streams_.push_back(s);
		return s;
	}

	static testsupport::ChildProcess ffmpeg(const std::string& codec, int freq, const char* group, int port,
						double seconds)
	{
		bool opus = codec == "libopus";
		int rate = opus ? 48000 : 16000;
		std::string src = "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
				  ":samples_per_frame=" + std::to_string(rate / 50);
		std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re",
						 "-f", "lavfi", "-i", src, "-t", std::to_string(seconds), "-ac", "1",
						 "-c:a", codec};
		if (opus) {
			argv.insert(argv.end(), {"-b:a", "64k", "-frame_duration", "20"});
		}
		argv.insert(argv.end(), {"-f", "rtp",
					 std::string("rtp://") + group + ":" + std::to_string(port) +
						 "?ttl=0&localaddr=127.0.0.1"});
		return testsupport::ChildProcess(argv);
	}

	// The end-of-page check as the program arms it: first 1 s after the
	// page starts, then every second, ending the page after `timeoutMs`
	// without a packet of the playing stream.
	// The check runs once a second, so a page ends between its time-out and
	// one period later; a busy machine may run the check late, never early.
	static constexpr double kCheckPeriod = 1.0, kLateCheck = 1.0;

	static double runEndCheck(unsigned timeoutMs, Clock::time_point start, Clock::time_point lastSend)
	{
		auto next = start + seconds(1);
		while (Clock::now() < lastSend + seconds(6)) {
			std::this_thread::sleep_until(next);
			next += seconds(1);
			auto last = g_last_multicast_ts.load();
			auto elapsed = duration_cast<milliseconds>(platform::clock().now() - last).count();
			if (elapsed > timeoutMs) {
				mcast_finished_callback(0);
				auto lastPacket = Clock::time_point(last.time_since_epoch());
				return duration<double>(page().finished - lastPacket).count();
			}
		}
		return -1;
	}

	// The played part of the sink: samples between the leading and the
	// trailing silence. The port stays connected for however long a busy
	// machine takes the test past the sender's end, so the tail's length
	// says nothing about what was played.
	static std::vector<int16_t> played()
	{
		auto all = readRaw(g_sink);
		size_t first = 0;
		while (first < all.size() && std::abs(all[first]) < 200)
			++first;
		size_t end = all.size();
		while (end > first && std::abs(all[end - 1]) < 200)
			--end;
		return std::vector<int16_t>(all.begin() + long(first), all.begin() + long(end));
	}

	std::vector<MediaStream*> streams_;
};

// A tone at `freq` fills most of the samples, at about the sender's level.
void expectTone(const std::vector<int16_t>& s, size_t from, size_t count, double freq, unsigned rate,
		double level)
{
	ASSERT_GE(s.size(), from + count) << "too little audio played";
	const int16_t* p = s.data() + from;
	double a = toneAmplitude(p, count, freq, rate);
	EXPECT_NEAR(a, level, level * 0.25) << freq << " Hz";
	// Nearly all the energy is the tone.
	EXPECT_GT(a / std::sqrt(2.0), 0.9 * rms(p, count)) << freq << " Hz";
}

TEST_F(MediaMulticast, G722PagePlaysAndEndsAfterItsSenderStops)
{
	MediaStream* g722 = open("g722/16000", "239.10.1.1", 5004);
	MediaStream* other = open("opus/48000", "239.10.1.2", 5006);
	ASSERT_TRUE(g722 && other);
	auto sender = ffmpeg("g722", 1000, "239.10.1.1", 5004, 2.0);
	ASSERT_TRUE(testsupport::waitUntil([&] { return !names().empty(); }, seconds(5))) << sender.err();
	Clock::time_point start;
	{
		std::lock_guard<std::mutex> lock(page().mutex);
		start = page().firstPacket;
	}
	ASSERT_EQ(sender.wait(seconds(8)), 0) << sender.err();
	double after = runEndCheck(1600, start, Clock::now());
	EXPECT_GE(after, 1.6);
	EXPECT_LE(after, 1.6 + kCheckPeriod + kLateCheck);
	EXPECT_EQ(page().finishedChannel, 0);
	EXPECT_EQ(names(), std::vector<std::string>{g722->name()});
	EXPECT_EQ(other->stats().received, 0u);

	// Nothing is left to do when it fails.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
	auto s = played();
	// ffmpeg's sine is at 1/8 of full scale.
	expectTone(s, 3200, 16000, 1000, 16000, 4096);
	MediaStreamStats st = g722->stats();
	EXPECT_GE(st.decoded, 80u);
	EXPECT_EQ(st.malformed + st.badPt + st.decodeErrors, 0u);
}

TEST_F(MediaMulticast, OpusPagePlaysAndEndsAfterItsSenderStops)
{
	MediaStream* opus = open("opus/48000", "239.10.2.1", 5010);
	ASSERT_TRUE(opus);
	auto sender = ffmpeg("libopus", 600, "239.10.2.1", 5010, 2.0);
	ASSERT_TRUE(testsupport::waitUntil([&] { return !names().empty(); }, seconds(5))) << sender.err();
	Clock::time_point start;
	{
		std::lock_guard<std::mutex> lock(page().mutex);
		start = page().firstPacket;
	}
	ASSERT_EQ(sender.wait(seconds(8)), 0) << sender.err();
	double after = runEndCheck(2000, start, Clock::now());
	EXPECT_GE(after, 2.0);
	EXPECT_LE(after, 2.0 + kCheckPeriod + kLateCheck);
	EXPECT_EQ(names(), std::vector<std::string>{opus->name()});

	// Nothing is left to do when it fails.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
	auto s = played();
	expectTone(s, 9600, 48000, 600, 48000, 4096);
	EXPECT_EQ(opus->stats().decodeErrors, 0u);
}

std::string igmp()
{
	std::ifstream in("/proc/net/igmp");
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool joined(const char* group)
{
	in_addr g{};
	inet_pton(AF_INET, group, &g);
	char hex[16];
	snprintf(hex, sizeof(hex), "%08X", g.s_addr);
	return igmp().find(hex) != std::string::npos;
}

TEST_F(MediaMulticast, PauseLeavesTheGroupAndResumeJoinsItAgain)
{
	MediaStream* s = open("g722/16000", "239.10.3.1", 5020);
	ASSERT_TRUE(s);
	EXPECT_TRUE(joined("239.10.3.1"));
	auto sender = ffmpeg("g722", 1000, "239.10.3.1", 5020, 3.0);
	ASSERT_TRUE(testsupport::waitUntil([&] { return s->stats().received > 5; }, seconds(5))) << sender.err();

	// What it did is checked, not its status.
	(void)media_stream_pause(s, SM_MEDIA_DIR_DECODING);
	// Nothing is left to do when it fails.
	(void)media_transport_multicast_stop(media_stream_get_transport(s));
	EXPECT_FALSE(joined("239.10.3.1"));
	std::this_thread::sleep_for(milliseconds(200));
	uint64_t before = s->stats().received;
	std::this_thread::sleep_for(milliseconds(400));
	EXPECT_EQ(s->stats().received, before);

	// What it did is checked, not its status.
	(void)media_stream_resume(s, SM_MEDIA_DIR_DECODING);
	(void)media_transport_multicast_start(media_stream_get_transport(s));
	EXPECT_TRUE(joined("239.10.3.1"));
	EXPECT_TRUE(testsupport::waitUntil([&] { return s->stats().received > before + 5; }, seconds(2)));
	EXPECT_TRUE(testsupport::waitUntil([&] { return s->stats().decoded > 0 || !names().empty(); }, seconds(2)));
	sender.stop();
}

TEST_F(MediaMulticast, SecondSenderWithAnotherSsrcPlaysAfterTheFirst)
{
	MediaStream* s = open("g722/16000", "239.10.4.1", 5030);
	ASSERT_TRUE(s);
	auto a = ffmpeg("g722", 500, "239.10.4.1", 5030, 1.5);
	ASSERT_EQ(a.wait(seconds(6)), 0) << a.err();
	auto b = ffmpeg("g722", 1500, "239.10.4.1", 5030, 1.5);
	ASSERT_EQ(b.wait(seconds(6)), 0) << b.err();
	std::this_thread::sleep_for(milliseconds(200));
	// Nothing is left to do when it fails.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();

	EXPECT_EQ(s->stats().jb.ssrcChanges, 1u);
	EXPECT_EQ(names().size(), 1u);  // one stream port all along
	auto p = played();
	expectTone(p, 1600, 12000, 500, 16000, 4096);
	ASSERT_GT(p.size(), 24000u);
	expectTone(p, p.size() - 16000, 12000, 1500, 16000, 4096);
}

// A 20 ms G.711 sender: ffmpeg's PCMU packets are 3 ms.
class RtpSender {
public:
	RtpSender(const char* group, uint16_t port)
	{
		fd_ = socket(AF_INET, SOCK_DGRAM, 0);
		in_addr lo{};
		lo.s_addr = htonl(INADDR_LOOPBACK);
		setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo));
		to_.sin_family = AF_INET;
		to_.sin_port = htons(port);
		inet_pton(AF_INET, group, &to_.sin_addr);
	}
	~RtpSender() { close(fd_); }
	void send(const std::vector<uint8_t>& pkt)
	{
		sendto(fd_, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to_), sizeof(to_));
	}
	static std::vector<uint8_t> packet(uint8_t pt, uint16_t seq, uint32_t ts, uint32_t ssrc,
					   const std::vector<uint8_t>& payload)
	{
		std::vector<uint8_t> p(12);
		rtp_write_header(p.data(), pt, false, seq, ts, ssrc);
		p.insert(p.end(), payload.begin(), payload.end());
		return p;
	}

private:
	int fd_;
	sockaddr_in to_{};
};

TEST_F(MediaMulticast, G711PageFromA20msSenderPlays)
{
	MediaStream* s = open("pcmu/8000", "239.10.5.1", 5040);
	ASSERT_TRUE(s);
	auto enc = media_create_encoder(*media_find_codec("pcmu/8000"), 0);
	auto pcm = tone(800, 8000, 160 * 75, 6000);
	RtpSender tx("239.10.5.1", 5040);
	auto next = Clock::now();
	for (int i = 0; i < 75; ++i) {
		std::vector<uint8_t> payload(160);
		enc->encode(pcm.data() + i * 160, 160, payload.data(), payload.size());
		tx.send(RtpSender::packet(0, uint16_t(100 + i), uint32_t(i * 160), 0x1234, payload));
		next += milliseconds(20);
		std::this_thread::sleep_until(next);
	}
	std::this_thread::sleep_for(milliseconds(100));
	// Nothing is left to do when it fails.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
	auto p = played();
	expectTone(p, 800, 8000, 800, 8000, 6000);
	EXPECT_EQ(s->stats().jb.lost, 0u);
}

TEST_F(MediaMulticast, MalformedPacketsAreDroppedAndCounted)
{
	MediaStream* s = open("g722/16000", "239.10.6.1", 5050);
	ASSERT_TRUE(s);
	RtpSender tx("239.10.6.1", 5050);
	std::vector<uint8_t> payload(160, 0x55);
	auto good = [&](uint16_t seq, uint32_t ssrc) { return RtpSender::packet(9, seq, seq * 160u, ssrc, payload); };
	auto v1 = good(1, 7);
	v1[0] = 0x40;
	auto csrc = good(2, 7);
	csrc[0] = 0x8f;
	csrc.resize(30);
	const std::vector<std::vector<uint8_t>> bad = {
		{0x80, 9, 0, 1},  // short header
		v1,
		csrc,
		RtpSender::packet(0, 3, 480, 7, payload),    // PCMU on a G.722 stream
		RtpSender::packet(111, 4, 640, 7, payload),  // unknown dynamic type
	};
	for (const auto& p : bad)
		tx.send(p);
	// A flood of one sender, then of another.
	for (uint16_t i = 0; i < 30; ++i)
		tx.send(good(uint16_t(1000 + i), 0xaaaa));
	for (uint16_t i = 0; i < 30; ++i)
		tx.send(good(uint16_t(9000 + i), 0xbbbb));
	ASSERT_TRUE(testsupport::waitUntil([&] { return s->stats().received == bad.size() + 60; }, seconds(3)));
	MediaStreamStats st = s->stats();
	EXPECT_EQ(st.malformed, 3u);
	EXPECT_EQ(st.badPt, 2u);
	EXPECT_EQ(st.jb.foreignSsrc, JitterBuffer::kSsrcTakeover - 1);
	EXPECT_EQ(st.jb.ssrcChanges, 1u);
	// The hook saw only packets that were kept.
	EXPECT_EQ(names().size(), 1u);
}

TEST_F(MediaMulticast, TwoChannelsOnOneGroupAndPortBothBind)
{
	MediaStream* a = open("g722/16000", "239.10.7.1", 5060);
	MediaStream* b = open("g722/16000", "239.10.7.1", 5060);
	ASSERT_TRUE(a && b);
	EXPECT_STRNE(a->name(), b->name());
	RtpSender tx("239.10.7.1", 5060);
	tx.send(RtpSender::packet(9, 1, 0, 5, std::vector<uint8_t>(160, 1)));
	EXPECT_TRUE(testsupport::waitUntil(
		[&] { return a->stats().received == 1 && b->stats().received == 1; }, seconds(2)));
}

TEST_F(MediaMulticast, ChannelRecordFollowsTheStreamNamedForIt)
{
	MediaStream* s = open("g722/16000", "239.10.8.1", 5070);
	ASSERT_TRUE(s);
	mc_callback = nullptr;
	std::string copy = s->name();
	SetStreamPortName(2, copy.c_str());
	EXPECT_EQ(g_channel_info.multicast.ch2.stream_info.stream_port_name.load(), s->name());
	auto before = g_channel_info.multicast.ch2.last_ts.load();
	RtpSender tx("239.10.8.1", 5070);
	tx.send(RtpSender::packet(9, 1, 0, 5, std::vector<uint8_t>(160, 1)));
	EXPECT_TRUE(testsupport::waitUntil(
		[&] { return g_channel_info.multicast.ch2.last_ts.load() != before; }, seconds(2)));
	ClearStreamPortName(2);
}

// Between pages the sound port stops asking for frames, so the media thread
// has nothing to wake for; the next page's packets start it again.
TEST_F(MediaMulticast, SoundPortSleepsBetweenPagesAndTheNextPageWakesIt)
{
	MediaStream* s = open("pcmu/8000", "239.10.9.1", 5080);
	ASSERT_TRUE(s);
	auto enc = media_create_encoder(*media_find_codec("pcmu/8000"), 0);
	auto pcm = tone(800, 8000, 160 * 30, 6000);
	RtpSender tx("239.10.9.1", 5080);
	uint16_t seq = 100;
	auto page = [&] {
		auto next = Clock::now();
		for (int i = 0; i < 30; ++i, ++seq) {
			std::vector<uint8_t> payload(160);
			enc->encode(pcm.data() + i * 160, 160, payload.data(), payload.size());
			tx.send(RtpSender::packet(0, seq, uint32_t(seq) * 160, 0x4321, payload));
			next += milliseconds(20);
			std::this_thread::sleep_until(next);
		}
	};
	auto stats = [] {
		SoundPort* snd = media_stack_snd_port();
		return snd ? snd->stats() : SoundPortStats{};
	};

	page();
	ASSERT_TRUE(testsupport::waitUntil([&] { return stats().sleeps >= 1; }, seconds(20)));
	SoundPortStats first = stats();
	EXPECT_GE(first.audioFrames, 25u);
	SoundPort* snd = media_stack_snd_port();

	page();
	ASSERT_TRUE(testsupport::waitUntil([&] { return stats().sleeps > first.sleeps; }, seconds(20)));
	EXPECT_EQ(media_stack_snd_port(), snd);  // the same port played both
	EXPECT_GE(stats().audioFrames, first.audioFrames + 25);
	EXPECT_EQ(s->stats().jb.lost, 0u);
	EXPECT_EQ(stats().underruns, 0u);
}

// A stream that only receives lets its sound port sleep; one that sends (a
// call) keeps it going when it hears nothing, so the call sends on time.
TEST_F(MediaMulticast, OnlyASoundPortOfAReceiveOnlyStreamSleeps)
{
	ScopedFakeDevices fake;
	LoopbackReceiver peer;
	ASSERT_TRUE(peer.bound());
	struct Case {
		sm_media_dir streamDir;
		sm_media_dir portDir;
		bool sleeps;
	};
	for (Case c : {Case{SM_MEDIA_DIR_DECODING, SM_MEDIA_DIR_DECODING, true},
		       Case{SM_MEDIA_DIR_ENCODING_DECODING, SM_MEDIA_DIR_ENCODING_DECODING, false}}) {
		SCOPED_TRACE(c.streamDir);
		MediaStream* s = nullptr;
		ASSERT_EQ(create_unicast_stream(media_find_codec("pcmu/8000"), c.streamDir, 0, &peer.addr(), &s),
			  SM_SUCCESS);
		streams_.push_back(s);
		SoundPort::Config cfg;
		cfg.dir = c.portDir;
		cfg.format = s->port()->format();
		SoundPort* raw = nullptr;
		ASSERT_EQ(SoundPort::create(cfg, &raw), SM_SUCCESS);
		SoundPortPtr sp(raw);
		ASSERT_EQ(sp->connect(s->port()), SM_SUCCESS);
		if (c.sleeps) {
			ASSERT_TRUE(testsupport::waitUntil([&] { return sp->stats().sleeps >= 1; }, seconds(20)));
			EXPECT_GE(sp->stats().ticks, SoundPort::kIdleFrames);
		} else {
			ASSERT_TRUE(testsupport::waitUntil(
				[&] { return sp->stats().ticks > 3 * SoundPort::kIdleFrames; }, seconds(20)));
			EXPECT_EQ(sp->stats().sleeps, 0u);
			EXPECT_GT(s->stats().sent, 2 * SoundPort::kIdleFrames);
		}
	}
}

}  // namespace
