// The multi-channel page output of a two-channel, two-port unit on real
// (unicast) streams of the channel table and fake sound devices: which
// page plays on which channel and port, what the end of one page does to
// the other, a call's hand-over, and the mute list.
#include "ChannelChoice.h"
#include "KorvaneShared.h"
#include "MediaTestSupport.h"
#include "MultiChannelPageOutput.h"
#include "PortController.h"
#include "SipTimer.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStream.h"
#include "media/MediaTransport.h"
#include "media/MulticastTable.h"
#include "media/StreamSetup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned kIdle = LOWEST_PRIORITY;

constexpr MultiChannelPagePolicy kPolicy = {
	.sender = "test",
	.channels = 2,
	.outputs = 2,
	.pageFadeMs = 250,
	.reroutedFadeMs = 50,
	.intercomText = "Intercom call on channel",
	.finishedText = "finished ",
	.priorityResetText = "idle ",
};

// A unit whose port writes are lines of `log`; channel c plays on path
// c - 1, its page's work runs at once.
class FakeUnit : public MultiChannelPageOwner {
public:
	FakeUnit()
	{
		for (unsigned k = 0; k < paths.size(); ++k)
			paths[k] = std::make_unique<PortController>(k + 1, kNoSoundDevice, static_cast<int>(k), false);
	}

	void PostPageWork(std::function<void()> work) override { work(); }
	unsigned FreeChannel(unsigned priority) override
	{
		return channelchoice::TwoChannelFree({out->Channels().Priority(1), out->Channels().Priority(2)}, priority);
	}
	std::optional<PagePortTakeover> PortTakeover(const std::vector<unsigned>& ports, unsigned priority) override
	{
		return out->TwoPortTakeover(ports, priority);
	}
	unsigned PortPriority(unsigned port) override { return ports.at(port); }
	void SetPortPriority(unsigned port, unsigned priority) override { ports.at(port) = priority; }
	unsigned SoundPathOf(unsigned channel, const std::vector<unsigned>&) override { return channel - 1; }
	PortController* SoundPath(unsigned path) override { return path < paths.size() ? paths[path].get() : nullptr; }
	unsigned SoundPathCount() const override { return static_cast<unsigned>(paths.size()); }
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
	void ReleasePort(unsigned channel, unsigned port) override
	{
		log.push_back("release " + std::to_string(channel) + ">" + std::to_string(port));
	}

	bool logged(const std::string& line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

	MultiChannelPageOutput* out = nullptr;
	std::array<unsigned, 3> ports{kIdle, kIdle, kIdle};
	std::array<std::unique_ptr<PortController>, 2> paths;
	std::vector<std::string> log;
};

class MultiChannelPageOutputTest : public ::testing::Test {
protected:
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
		g_krv_mc_cfg.assign(4, s_multicast_channel_cfg{});
		g_max_index = 3;
	}
	void TearDown() override
	{
		pages_.ReleaseSoundPorts();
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
		testing::internal::GetCapturedStderr();
		testing::internal::GetCapturedStdout();
	}

	// A G.722 page of `priority` (4 to 6) for `ports` at -10 dB.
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
		row.st = ZONE_PAGE_G722;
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
	size_t opened() const
	{
		std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
		return mediatest::fakeDevices().opened.size();
	}

	mediatest::ScopedFakeDevices devices_;
	FakeUnit unit_;
	MultiChannelPageOutput pages_{kPolicy, unit_};
	std::vector<MediaStream*> streams_;
};

// Each page takes a channel and its port; the end of one frees only its
// own channel, port and sound port: the other page plays on untouched.
TEST_F(MultiChannelPageOutputTest, TheEndOfAPageFreesOnlyItsOwnChannel)
{
	MediaStream* first = page(4, {1});
	MediaStream* second = page(5, {2});
	pages_.OnPacket(first);
	pages_.OnPacket(second);
	EXPECT_EQ(pages_.Channels().Priority(1), 4u);
	EXPECT_EQ(pages_.Channels().Priority(2), 5u);
	EXPECT_TRUE(unit_.logged("route 1>1")) << testing::PrintToString(unit_.log);
	EXPECT_TRUE(unit_.logged("route 2>2"));
	EXPECT_TRUE(unit_.logged("level 1 -10 250"));
	EXPECT_EQ(unit_.ports[1], 4u);
	EXPECT_EQ(unit_.ports[2], 5u);
	const size_t opens = opened();
	unit_.log.clear();

	pages_.Finished(2);
	EXPECT_EQ(unit_.log, std::vector<std::string>{"release 2>2"});
	EXPECT_EQ(pages_.Channels().Priority(2), kIdle);
	EXPECT_EQ(unit_.ports[2], kIdle);
	EXPECT_EQ(unit_.paths[1]->GetSoundPort(), nullptr);
	// The first page is still connected and playing.
	EXPECT_TRUE(connected(first));
	EXPECT_TRUE(pages_.Channels()[1].GetChannelProcessed());
	EXPECT_NE(unit_.paths[0]->GetSoundPort(), nullptr);
	EXPECT_EQ(unit_.ports[1], 4u);
	pages_.OnPacket(first);
	EXPECT_TRUE(unit_.log.size() == 1 && opened() == opens) << testing::PrintToString(unit_.log);
}

// A more urgent page takes a port of a page for both ports; when it ends,
// the first page is routed to that port again at its next packet, on the
// sound port it kept.
TEST_F(MultiChannelPageOutputTest, APageGetsBackThePortAMoreUrgentPageTook)
{
	MediaStream* both = page(5, {1, 2});
	MediaStream* urgent = page(4, {1});
	pages_.OnPacket(both);
	pages_.OnPacket(urgent);
	EXPECT_EQ(pages_.Channels().Priority(2), 4u) << "the idle channel";
	EXPECT_TRUE(unit_.logged("route 2>1"));
	EXPECT_EQ(unit_.ports[1], 4u);
	EXPECT_EQ(unit_.ports[2], 5u);
	SoundPort* kept = unit_.paths[0]->GetSoundPort();
	unit_.log.clear();

	pages_.Finished(2);
	EXPECT_FALSE(connected(both)) << "its next packet routes it again";
	pages_.OnPacket(both);
	EXPECT_EQ(unit_.log, (std::vector<std::string>{"release 2>1", "quiet 1 again", "route 1>1", "level 1 -10 50"}));
	EXPECT_EQ(unit_.ports[1], 5u);
	EXPECT_EQ(unit_.paths[0]->GetSoundPort(), kept);
	EXPECT_TRUE(connected(both));
}

// A one-port page more urgent than the page only its port plays takes
// that page's channel over; a page of equal rank is refused.
TEST_F(MultiChannelPageOutputTest, AOnePortPageTakesOverTheChannelOfItsPortsLesserPage)
{
	MediaStream* lesser = page(6, {1});
	MediaStream* other = page(5, {2});
	MediaStream* urgent = page(4, {1});
	pages_.OnPacket(lesser);
	pages_.OnPacket(other);
	pages_.OnPacket(urgent);
	EXPECT_EQ(pages_.Channels().Priority(1), 4u);
	EXPECT_EQ(pages_.Channels().Priority(2), 5u);
	EXPECT_FALSE(connected(lesser));
	EXPECT_TRUE(connected(other));
	EXPECT_EQ(unit_.ports[1], 4u);
}

// A call takes the channel of a page: the page lets go of its sound port
// and of its other port; once the call has ended the page comes back.
TEST_F(MultiChannelPageOutputTest, ACallTakesAPagesChannelAndGivesItBack)
{
	MediaStream* both = page(5, {1, 2});
	pages_.OnPacket(both);
	unit_.log.clear();

	pages_.GiveChannelToCall(1, {1});
	EXPECT_EQ(unit_.log, std::vector<std::string>{"release 1>2"});
	EXPECT_EQ(unit_.paths[0]->GetSoundPort(), nullptr);
	EXPECT_FALSE(connected(both));
	pages_.Channels()[1].SetPriority(NORM_INTERCOM_PRIORITY);
	pages_.Channels()[1].SetCallId(7);
	unit_.ports[1] = NORM_INTERCOM_PRIORITY;

	// During the call the page plays on the other channel, where it can.
	pages_.OnPacket(both);
	EXPECT_EQ(pages_.Channels().Priority(2), 5u);
	EXPECT_EQ(unit_.ports[1], unsigned(NORM_INTERCOM_PRIORITY));
	EXPECT_EQ(unit_.ports[2], 5u);
	EXPECT_TRUE(pages_.IntercomCallInProgress());
	unit_.log.clear();

	unit_.ports[1] = kIdle;
	pages_.CallEnded(1, {1}, NORM_INTERCOM_PRIORITY);
	EXPECT_EQ(pages_.Channels().Priority(1), kIdle);
	EXPECT_EQ(pages_.Channels()[1].GetCallId(), -1);
	pages_.OnPacket(both);
	EXPECT_TRUE(unit_.logged("route 2>1")) << testing::PrintToString(unit_.log);
	EXPECT_EQ(unit_.ports[1], 5u);
}

// A MUTE for an extension no account has mutes nothing; a muted port is
// left out of pages; with every port muted pages are let pass unheard.
TEST_F(MultiChannelPageOutputTest, MutesLeaveOutTheirPortsAndUnknownOnesNothing)
{
	MediaStream* both = page(5, {1, 2});
	MediaStream* other = page(4, {1, 2});
	pages_.MutePages("999", 0, true);
	EXPECT_EQ(pages_.Muted().Size(), 0u);
	pages_.MutePages("402", 2, true);
	pages_.MutePages("402", 2, true);
	EXPECT_EQ(pages_.Muted().Size(), 1u);
	pages_.OnPacket(both);
	EXPECT_EQ(unit_.ports[1], 5u);
	EXPECT_EQ(unit_.ports[2], kIdle);
	EXPECT_EQ(pages_.Channels()[1].GetPortMap(), std::vector<unsigned>{1});

	pages_.MutePages("401", 1, true);
	EXPECT_TRUE(pages_.Muted().AllMuted());
	pages_.OnPacket(other);
	EXPECT_FALSE(connected(other));
	pages_.MutePages("401", 1, false);
	pages_.OnPacket(other);
	EXPECT_TRUE(connected(other));
}

}  // namespace
