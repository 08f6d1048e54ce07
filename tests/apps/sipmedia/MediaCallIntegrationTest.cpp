// A call between the layer and sipp: our G.722 goes out, sipp echoes it
// and what comes back plays through the bridge into the ALSA file sink.
#include "MediaTestSupport.h"
#include "SipUserAgent.h"
#include "media/CallMediaSession.h"
#include "media/MediaStack.h"
#include "media/RtpPacket.h"
#include "media/SoundPorts.h"
#include "media/WavPlayerPort.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <arpa/inet.h>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace mediatest;
using namespace std::chrono;

// The layer's callbacks write these while the test body polls them, so they are atomic. Here -1
// means no call is confirmed yet.
std::atomic<int> g_confirmed{-1};
std::atomic<int> g_sndOpened{0}, g_sndClosed{0};

sm_status_t onSoundDevice(int operation)
{
	// A nonzero operation counts as an opening of the sound device and zero as a closing.
	++(operation ? g_sndOpened : g_sndClosed);
	return SM_SUCCESS;
}
std::atomic<bool> g_disconnected{false};

void onCallState(sua_call_id id, SipEvent*)
{
	sua_call_info info;
	if (sua_call_get_info(id, &info) != SM_SUCCESS)
		return;
	// The id is kept rather than a flag, so the test can check that the confirmed call is the one
	// it placed.
	if (info.state == SUA_INV_STATE_CONFIRMED)
		g_confirmed = id;
	if (info.state == SUA_INV_STATE_DISCONNECTED)
		g_disconnected = true;
}

struct CallCase {
	const char* codec;     // our codec id, also its priority prefix
	const char* pt;        // what sipp answers
	const char* rtpmap;
	double level;          // what comes back of the 6000 sent
};

class MediaCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(MediaCall, CallCarriesAudioBothWaysThroughSipp)
{
	const CallCase& cc = GetParam();
	// The globals outlive each codec's run. Without the reset, an id or a disconnect left by the
	// previous case could end a wait at once.
	g_confirmed = -1;
	g_disconnected = false;
	if (access("/usr/bin/sipp", X_OK) != 0)
		GTEST_SKIP() << "sipp is not installed";
	testsupport::TempRoot root;
	const std::string sink = root.dir() + "/call.raw";
	{
		// The inner block closes the stream, so the whole config is on disk before ALSA is pointed
		// at it.
		std::ofstream conf(root.dir() + "/asound.conf");
		conf << "pcm.null { type null }\n"
		     << "pcm.sink { type file slave.pcm \"null\" file \"" << sink << "\" format \"raw\" }\n"
		     << "pcm.!default { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n";
	}
	// The last argument overwrites the path left by the previous case, whose temporary directory
	// was a different one.
	setenv("ALSA_CONFIG_PATH", (root.dir() + "/asound.conf").c_str(), 1);
	SetUpSoundPorts({});

	const int sippPort = testsupport::freePort(true);
	// The port is even, as is usual for RTP, and lies between 16000 and 17998. Process 4321 gets
	// 16000 + 2 * 321 = 16642, so test processes running side by side rarely collide.
	const int mediaPort = 16000 + 2 * (getpid() % 1000);
	// With -m 1 sipp exits after one call, which the wait for its exit status near the end relies
	// on; -timeout bounds a run where no call comes.
	testsupport::ChildProcess sipp({"/usr/bin/sipp", "-sf", std::string(SIPMEDIA_SCENARIOS) + "/media_echo_uas.xml",
					"-i", "127.0.0.1", "-p", std::to_string(sippPort), "-mp",
					std::to_string(mediaPort), "-rtp_echo", "-m", "1", "-nostdin",
					"-timeout", "20", "-key", "pt", cc.pt, "-key", "rtpmap", cc.rtpmap});

	ASSERT_EQ(sua_create(), SM_SUCCESS);
	sua_config cfg;
	sua_config_default(&cfg);
	cfg.cb.on_call_state = &onCallState;
	cfg.cb.on_snd_dev_operation = &onSoundDevice;
	g_sndOpened = g_sndClosed = 0;
	sua_logging_config log;
	sua_logging_config_default(&log);
	sua_media_config media;
	sua_media_config_default(&media);
	ASSERT_EQ(sua_init(&cfg, &log, &media), SM_SUCCESS);
	sua_transport_config tcfg;
	sua_transport_config_default(&tcfg);
	tcfg.port = 0;
	tcfg.bound_addr = "127.0.0.1";
	sua_transport_id tid;
	ASSERT_EQ(sua_transport_create(SUA_TRANSPORT_UDP, &tcfg, &tid), SM_SUCCESS);
	ASSERT_EQ(sua_start(), SM_SUCCESS);
	// Everything goes to zero before the chosen codec is raised to 255, so that one is preferred
	// in the negotiation. The codec id check after the call is confirmed proves it took effect.
	for (const char* c : {"opus", "g722", "pcmu", "pcma"})
		// What it did is checked, not its status.
		(void)sua_codec_set_priority(c, 0);
	(void)sua_codec_set_priority(cc.codec, 255);
	media_install_call_media();

	sua_acc_config acc;
	sua_acc_config_default(&acc);
	acc.id = "sip:media@127.0.0.1";
	acc.transport_id = tid;
	sua_acc_id accId;
	ASSERT_EQ(sua_acc_add(&acc, true, &accId), SM_SUCCESS);

	sua_call_setting setting;
	sua_call_setting_default(&setting);
	sua_call_id call = -1;
	ASSERT_EQ(sua_call_make_call(accId, "sip:echo@127.0.0.1:" + std::to_string(sippPort), &setting, nullptr,
				     &call),
		  SM_SUCCESS);
	ASSERT_TRUE(testsupport::waitUntil([&] { return g_confirmed.load() == call; }, seconds(5)))
		<< sipp.out() << sipp.err();

	sua_call_info info;
	ASSERT_EQ(sua_call_get_info(call, &info), SM_SUCCESS);
	// Searching backwards from position 0 can match only at the start, so this is a prefix test:
	// "g722" accepts "g722/16000".
	EXPECT_EQ(info.codec_id.rfind(cc.codec, 0), 0u) << info.codec_id;
	int callSlot = sua_call_get_conf_port(call);
	// Slot 0 is the sound device, which the call is connected to below, so a call's own slot must
	// be above it.
	ASSERT_GT(callSlot, 0);

	// 16000 samples at 16 kHz are one second, or 1000 whole cycles of the tone.
	writeWav(root.dir() + "/tone.wav", tone(1000, 16000, 16000, 6000), 16000);
	WavPlayerPort* wav = nullptr;
	ASSERT_EQ(WavPlayerPort::create(root.dir() + "/tone.wav", 20, true, &wav), SM_SUCCESS);
	// The test owns the player. It is taken off the bridge further down, before this pointer
	// deletes it at the end of the scope.
	std::unique_ptr<WavPlayerPort> wavOwner(wav);
	int wavSlot = -1;
	ASSERT_EQ(sm_conf_add_port(wav, &wavSlot), SM_SUCCESS);
	ASSERT_EQ(sm_conf_connect(wavSlot, callSlot), SM_SUCCESS);  // to the far end
	ASSERT_EQ(sm_conf_connect(callSlot, 0), SM_SUCCESS);        // the far end to the speaker
	EXPECT_EQ(g_sndOpened.load(), 1);  // the first route opened the sound device
	auto* session = dynamic_cast<CallMediaSession*>(sua_call_get_media(call));
	ASSERT_NE(session, nullptr);
	EXPECT_TRUE(testsupport::waitUntil([&] {
		MediaStreamStats now = session->mediaStream()->stats();
		// Fewer decoded than sent packets are asked for, since some are still on their way or were
		// sent before the echo began.
		return now.sent >= 80 && now.decoded >= 60;
	}, seconds(5)));
	MediaStreamStats st = session->mediaStream()->stats();
	EXPECT_GE(st.sent, 80u);
	EXPECT_GE(st.decoded, 60u);
	// The counters are unsigned, so a sum of zero means that each of them is zero.
	EXPECT_EQ(st.malformed + st.badPt + st.decodeErrors, 0u);

	// RTP from anywhere but the far end's address is not taken.
	int stranger = socket(AF_INET, SOCK_DGRAM, 0);
	// The port of the sending address stays 0, so bind picks a free one. Only the IP has to differ
	// from sipp's 127.0.0.1.
	sockaddr_in other{}, to{};
	other.sin_family = to.sin_family = AF_INET;
	inet_pton(AF_INET, "127.0.0.2", &other.sin_addr);
	inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
	to.sin_port = htons(session->localPort());
	ASSERT_EQ(bind(stranger, reinterpret_cast<sockaddr*>(&other), sizeof(other)), 0);
	std::vector<uint8_t> pkt(12 + 160, 0);
	// The packet gets a proper 12-byte header with the call's own payload type, so that it is
	// counted under wrongSource and not as malformed or as a bad type.
	rtp_write_header(pkt.data(), uint8_t(atoi(cc.pt)), false, 1, 0, 0x5eed);
	sendto(stranger, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
	close(stranger);
	EXPECT_TRUE(testsupport::waitUntil([&] { return session->mediaStream()->stats().wrongSource == 1; },
					   seconds(2)));

	// Nothing is left to do when it fails.
	(void)sm_conf_remove_port(wavSlot);
	(void)sua_call_hangup(call);
	EXPECT_TRUE(testsupport::waitUntil([] { return g_disconnected.load(); }, seconds(5)));
	EXPECT_EQ(sipp.wait(seconds(5)), 0) << sipp.out() << sipp.err();
	// The device is closed and counted before the layer is destroyed, so the one opening is
	// matched by this closing. It also comes before the sink file is read.
	sm_close_snd_dev();
	EXPECT_EQ(g_sndClosed.load(), 1);
	// Nothing is left to do when it fails.
	(void)sua_destroy();
	sm_media_shutdown();

	auto all = readRaw(sink);
	size_t first = 0;
	// Skips the silence recorded before the echo arrived. If nothing reaches 200, first ends at
	// all.size() and the length check below fails.
	while (first < all.size() && std::abs(all[first]) < 200)
		++first;
	ASSERT_GT(all.size(), first + 16000) << "too little audio came back";
	// Drops 0.2 s of start-up and measures the next 0.8 s. 3200 + 12800 = 16000, which is the
	// length the check above guarantees beyond first.
	const int16_t* p = all.data() + first + 3200;
	double a = toneAmplitude(p, 12800, 1000, 16000);
	// The margin is absolute: 5000 to 7000 passes for a level of 6000, and 3000 to 5000 for 4000.
	EXPECT_NEAR(a, cc.level, 1000);
	// A sine's RMS is its amplitude over the square root of two. At 6000 that is about 4243, so
	// the total RMS must stay below about 4714: the tone has to dominate whatever noise came
	// along.
	EXPECT_GT(a / std::sqrt(2.0), 0.9 * rms(p, 12800));
}

// G.722 is what the paging server's calls use; Opus and G.711 run at
// other clock rates than the bridge's.
INSTANTIATE_TEST_SUITE_P(Codecs, MediaCall,
			 ::testing::Values(CallCase{"g722", "9", "G722/8000", 6000},
					   CallCase{"opus", "96", "opus/48000/2", 6000},
					   // Down to 8 kHz and up again through librem's filters.
					   CallCase{"pcmu", "0", "PCMU/8000", 4000}),
			 [](const ::testing::TestParamInfo<CallCase>& i) { return std::string(i.param.codec); });

}  // namespace
