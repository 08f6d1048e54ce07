#pragma once
// A two-channel, two-port unit for the multi-channel page output's tests:
// its port writes are lines of `log`, its page work runs at once, channel
// c plays on path c - 1 (the output's own records, made on fake sound
// devices); and a fixture with real (unicast) streams of the channel
// table.
#include "KorvaneShared.h"
#include "MediaTestSupport.h"
#include "MultiChannelPageOutput.h"
#include "PortController.h"
#include "SipTimer.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace pagingtest {

constexpr unsigned kIdle = LOWEST_PRIORITY;

class FakeUnit : public MultiChannelPageOwner {
public:
	explicit FakeUnit(unsigned pathCount = 2) : pathCount(pathCount) {}

	void PostPageWork(std::function<void()> work) override { work(); }
	bool PausesLessUrgentPages() const override { return pausesLessUrgent; }
	unsigned SoundPathOf(unsigned channel, const std::vector<unsigned>&) override { return channel - 1; }
	void QuietPort(unsigned port, bool rerouted) override
	{
		log.push_back("quiet " + std::to_string(port) + (rerouted ? " again" : ""));
	}
	void RoutePort(unsigned channel, unsigned port) override
	{
		log.push_back("route " + std::to_string(channel) + ">" + std::to_string(port));
	}
	void SetPortLevel(unsigned port, int volume, unsigned fadeMs) override
	{
		log.push_back("level " + std::to_string(port) + " " + std::to_string(volume) + " " + std::to_string(fadeMs));
	}
	void PortLeft(unsigned channel, unsigned port) override
	{
		log.push_back("left " + std::to_string(channel) + ">" + std::to_string(port));
	}
	// The unit's own device on a path it holds: the bridge's, playing
	// alone on the path's playback device; and the path's returns to it.
	sm_status_t OpenHeldDevice(unsigned path) override
	{
		const PortController* sound = out ? out->SoundPath(path) : nullptr;
		return sound ? sm_set_snd_dev(kNoSoundDevice, sound->GetPlaybackDevice()) : SM_EINVAL;
	}
	void CloseHeldDevice(unsigned) override { sm_close_snd_dev(); }
	void HeldPathBack(unsigned path, bool opened) override
	{
		log.push_back("back " + std::to_string(path) + (opened ? " open" : " closed"));
	}

	bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

	MultiChannelPageOutput* out = nullptr;
	const unsigned pathCount;
	// A unit whose page or call pauses every less urgent page.
	bool pausesLessUrgent = false;
	std::vector<std::string> log;
};

constexpr MultiChannelPagePolicy kPolicy = {
	.sender = "test",
	.channels = 2,
	.outputs = 2,
	.pageFadeMs = 250,
	.reroutedFadeMs = 50,
	.finishedText = "finished ",
	.priorityResetText = "idle ",
};

// The page output of `Unit` (a FakeUnit) on pages of the channel table.
template <class Unit>
class MultiChannelTest : public ::testing::Test {
protected:
	// `running`: the channels the unit runs (none: both).
	explicit MultiChannelTest(std::vector<unsigned> running = {}) : pages_{kPolicy, unit_, std::move(running)} {}

	void SetUp() override
	{
		// A page start arms its channel's end check; nobody polls it here.
		if (!g_timer) {
			ASSERT_EQ(sm_timer_heap_create(4, &g_timer), SM_SUCCESS);
		}
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		pages_.SetUpEndChecks("test");
		unit_.out = &pages_;
		std::vector<SoundPathDevice> paths;
		for (unsigned k = 0; k < unit_.pathCount; ++k)
			paths.push_back({k + 1, kNoSoundDevice, static_cast<int>(k)});
		pages_.MakeSoundPaths(paths);
		g_krv_mc_cfg.assign(4, s_multicast_channel_cfg{});
		g_max_index = 3;
	}
	void TearDown() override
	{
		pages_.ReleasePaths();
		for (unsigned c = 1; c <= 2; ++c)
			if (KorvaneChannelRecord* rec = media_channel_record(c); rec && rec->end_timer)
				sm_timer_heap_cancel(g_timer, rec->end_timer);
		g_krv_mc_cfg.clear();
		g_max_index = 0;
		for (MediaStream* s : streams_) {
			MediaTransport* tp = media_stream_get_transport(s);
			// Nothing is left to do when it fails.
			(void)media_stream_destroy(s);
			(void)media_transport_close(tp);
		}
		const std::string err = testing::internal::GetCapturedStderr();
		const std::string out = testing::internal::GetCapturedStdout();
		// The failures' own lines are among what was captured.
		if (HasFailure())
			std::cout << out << err;
	}

	// A G.722 page of `priority` (2 or 4 to 6) for `ports` at -10 dB.
	MediaStream* page(unsigned priority, std::vector<unsigned> ports)
	{
		MediaStream* stream = nullptr;
		EXPECT_EQ(create_stream(media_find_codec("g722"), SM_MEDIA_DIR_DECODING, 0, nullptr, false, nullptr,
					&stream),
			  SM_SUCCESS);
		MediaPort* port = nullptr;
		EXPECT_EQ(media_stream_get_port(stream, &port), SM_SUCCESS);
		s_multicast_channel_cfg& row = g_krv_mc_cfg[static_cast<size_t>(GetIndexFromPriority(int(priority)))];
		row.volume = -10;
		row.st = priority == static_cast<unsigned>(E_ALL_CALL_PRIORITY) ? E_ALL_CALL_G722 : ZONE_PAGE_G722;
		row.port_list = std::move(ports);
		row.stream_config.stream_info = KorvaneStreamInfo(port->name(), priority);
		row.stream_config.stream = stream;
		streams_.push_back(stream);
		return stream;
	}
	static const char* name(MediaStream* stream)
	{
		MediaPort* port = nullptr;
		// What it did is checked, not its status.
		(void)media_stream_get_port(stream, &port);
		return port->name();
	}
	bool connected(MediaStream* stream) const { return pages_.Channels().IsConnected(name(stream)); }
	// What output `p` plays; sound path `k`.
	unsigned port(unsigned p) const { return pages_.PortPriority(p); }
	PortController* path(unsigned k) const { return pages_.SoundPath(k); }
	size_t opened() const
	{
		std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
		return mediatest::fakeDevices().opened.size();
	}

	mediatest::ScopedFakeDevices devices_;
	Unit unit_;
	MultiChannelPageOutput pages_;
	std::vector<MediaStream*> streams_;
};

}  // namespace pagingtest
