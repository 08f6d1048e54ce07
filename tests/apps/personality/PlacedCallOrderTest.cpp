// A call the unit places, answered before the placement has returned to
// the run loop: the far end (sipp) answers at once and echoes what it
// hears, and the status report "pending" that the placement sends before
// it returns is held until the call's media is reported, so the answer and
// the media state always come first. The call holds the output and is the
// controller's record from before its INVITE: its audio is connected both
// ways (the microphone's tone comes back from the far end into the
// speaker's sink) and the answer moves the record to in progress.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "CallController.h"
#include "KorvaneShared.h"
#include "PageOutput.h"
#include "PersonalityCalls.h"
#include "SipUserAgent.h"
#include "StatusReport.h"
#include "StatusReportSeam.h"
#include "media/CallMediaSession.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/SoundPorts.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"
#include "support/Tone.h"

using namespace std::chrono_literals;

namespace {

constexpr int kMicTone = 1000;
constexpr int kRate = 16000;

class QuietOwner : public PageOutputOwner {
public:
	void SetPageVolume(int, unsigned) override {}
	void PostPageWork(std::function<void()>) override {}
};

const PagePolicy kPolicy = [] {
	PagePolicy p{};
	p.sender = "test";
	p.errorPrefix = "";
	p.finishedText = "finished ";
	return p;
}();

// What the SIP thread saw of the call, and the report it holds back.
struct Seen {
	std::mutex m;
	std::condition_variable cv;
	bool media = false;
	// Whether the call was the controller's record when it was answered,
	// and whether its audio was connected when its media became active.
	bool recordedAtAnswer = false;
	bool connectedAtMedia = false;
	std::vector<std::string> reports;
	bool heldPending = false;
};
Seen g_seen;
CallController* g_calls = nullptr;
PageOutput* g_pages = nullptr;

void onCallState(sua_call_id id, SipEvent*)
{
	sua_call_info info;
	if (sua_call_get_info(id, &info) != SM_SUCCESS || info.state != SUA_INV_STATE_CONFIRMED)
		return;
	std::lock_guard<std::mutex> lock(g_seen.m);
	g_seen.recordedAtAnswer = g_calls->EndReported(id);
	g_calls->ProgressCall();
}

void onCallMediaState(sua_call_id id)
{
	const int slot = personality::ConnectCallAudio(*g_pages, id, nullptr);
	if (slot >= 0)
		personality::ConnectMicrophone(slot, false);
	std::lock_guard<std::mutex> lock(g_seen.m);
	g_seen.connectedAtMedia = slot >= 0;
	g_seen.media = true;
	g_seen.cv.notify_all();
}

// The run loop's "pending" waits until the media state has been seen.
ssize_t holdPending(int, const void* data, size_t len, const sockaddr_in&)
{
	const std::string text(static_cast<const char*>(data), len);
	std::unique_lock<std::mutex> lock(g_seen.m);
	if (text.find("\"PENDING\"") != std::string::npos && !g_seen.heldPending) {
		g_seen.heldPending = true;
		g_seen.cv.wait_for(lock, testsupport::eventBound(10s), [] { return g_seen.media; });
	}
	g_seen.reports.push_back(text);
	return static_cast<ssize_t>(len);
}

class PlacedCallOrder : public ::testing::Test {
protected:
	void SetUp() override
	{
		if (access("/usr/bin/sipp", X_OK) != 0)
			GTEST_SKIP() << "sipp is not installed";
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:30\n");
		root_.write("/etc/korvane/network_reporting.config",
			    "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=5099\n"
			    "NETWORK_STATUS_INTERCOM=ON\n");
		sr_seam::setSendFunction(holdPending);
		ASSERT_TRUE(sr_udp_init());

		testsupport::writeRawTone(root_.path("/mic.raw"), kMicTone, kRate, 60);
		{
			std::ofstream conf(root_.path("/asound.conf"));
			conf << "pcm.null { type null }\n"
			     << "pcm.!default { type asym playback.pcm { type file slave.pcm \"null\" file \"" << sink()
			     << "\" format \"raw\" } capture.pcm { type file slave.pcm \"null\" file \"/dev/null\" infile \""
			     << root_.path("/mic.raw") << "\" format \"raw\" } }\n";
		}
		setenv("ALSA_CONFIG_PATH", root_.path("/asound.conf").c_str(), 1);
		SetUpSoundPorts({});

		ASSERT_EQ(sua_create(), SM_SUCCESS);
		sua_config cfg;
		sua_config_default(&cfg);
		cfg.cb.on_call_state = &onCallState;
		cfg.cb.on_call_media_state = &onCallMediaState;
		sua_logging_config log;
		sua_logging_config_default(&log);
		sua_media_config media;
		sua_media_config_default(&media);
		ASSERT_EQ(sua_init(&cfg, &log, &media), SM_SUCCESS);
		sua_transport_config tc;
		sua_transport_config_default(&tc);
		tc.port = 0;
		tc.bound_addr = "127.0.0.1";
		sua_transport_id tp;
		ASSERT_EQ(sua_transport_create(SUA_TRANSPORT_UDP, &tc, &tp), SM_SUCCESS);
		ASSERT_EQ(sua_start(), SM_SUCCESS);
		for (const char* c : {"opus", "g722", "pcma"})
			// What it did is checked, not its status.
			(void)sua_codec_set_priority(c, 0);
		(void)sua_codec_set_priority("pcmu", 255);
		media_install_call_media();
		sua_acc_config acc;
		sua_acc_config_default(&acc);
		acc.id = "sip:401@127.0.0.1";
		acc.transport_id = tp;
		acc.register_on_acc_add = false;
		ASSERT_EQ(sua_acc_add(&acc, true, &acc_), SM_SUCCESS);
	}
	void TearDown() override
	{
		if (sua_is_created())
			// Nothing is left to do when it fails.
			(void)sua_destroy();
		sm_close_snd_dev();
		sm_media_shutdown();
		sr_seam::setSendFunction(nullptr);
		root_.write("/etc/korvane/network_reporting.config", "NETWORK_STATUS_REPORTING=OFF\n");
		(void)sr_udp_init();
		g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
		g_calls = nullptr;
		g_pages = nullptr;
	}

	std::string sink() const { return root_.path("/speaker.raw"); }

	testsupport::TempRoot root_;
	sua_acc_id acc_ = SUA_INVALID_ID;
};

TEST_F(PlacedCallOrder, AnAnswerBeforeThePlacementReturnsFindsTheCall)
{
	const int sippPort = testsupport::freePort(true);
	testsupport::ChildProcess sipp({"/usr/bin/sipp", "-sf", std::string(SIPMEDIA_SCENARIOS) + "/media_echo_uas.xml",
					"-i", "127.0.0.1", "-p", std::to_string(sippPort), "-mp",
					std::to_string(testsupport::freePort(true)), "-rtp_echo", "-m", "1", "-nostdin",
					"-timeout", "60", "-key", "pt", "0", "-key", "rtpmap", "PCMU/8000"});
	ASSERT_TRUE(testsupport::waitUntil([&] { return testsupport::udpPortTaken(sippPort); }, 10s)) << sipp.err();

	CallController calls;
	QuietOwner owner;
	PageOutput pages(kPolicy, owner, calls);
	g_calls = &calls;
	g_pages = &pages;
	personality::CallPlacing how;
	const personality::CallPlacement placement =
		personality::PlaceCall(calls, pages, how, [&](sua_call_id* id, const CallController::Placed& placed) {
			return calls.Call(acc_, id, "echo", "sip:127.0.0.1:" + std::to_string(sippPort), false, 1, placed);
		});
	ASSERT_EQ(placement.status, SM_SUCCESS);
	{
		std::lock_guard<std::mutex> lock(g_seen.m);
		ASSERT_TRUE(g_seen.heldPending) << "the placement sent no pending report";
		ASSERT_TRUE(g_seen.media) << "no media state came while the placement was held";
		EXPECT_TRUE(g_seen.recordedAtAnswer) << "the answer did not find the call recorded";
		EXPECT_TRUE(g_seen.connectedAtMedia) << "the media state did not connect the call's audio";
	}
	EXPECT_EQ(calls.GetCallId(), placement.id);
	EXPECT_EQ(calls.GetCallState(), CallController::CALL_STATE_OUTGOING_IN_PROGRESS);
	EXPECT_TRUE(pages.CallHolds(placement.id));

	// The microphone reaches the far end, which sends it back to the
	// speaker.
	EXPECT_TRUE(testsupport::waitUntil(
		[&] { return testsupport::isTone(testsupport::lastTone(testsupport::readRawSamples(sink()), kRate),
						 kMicTone); },
		10s))
		<< "the speaker did not play the far end";

	sua_call_id id = placement.id;
	(void)sua_call_hangup(id);
	EXPECT_EQ(sipp.wait(10s), 0) << sipp.err();
}

}  // namespace
