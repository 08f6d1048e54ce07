/*
 * Checks the state ChannelController and PortController keep, and the life of the sound port a
 * PortController makes for a codec. The controllers are driven directly and judged by their
 * getters, return codes and printed text. Sound ports open fake devices, whose shared record is
 * read and changed under its mutex, while MediaLog gathers what the media layer logs meanwhile. A
 * sound port goes through create, attach and disconnect in that order, and the last of these also
 * destroys it.
 */
#include "ChannelController.h"
#include "MediaTestSupport.h"
#include "PortController.h"
#include "SipLog.h"
#include "VolumeController.h"
#include "media/SoundPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

using namespace std::chrono_literals;

namespace {

// Stands in for a stream's port: it has a name and a format, and both frame calls succeed without
// touching the frame.
class NamedPort : public MediaPort {
public:
	NamedPort(const char* name, const MediaFormat& f) : MediaPort(name, f) {}
	sm_status_t getFrame(MediaFrame&) override { return SM_SUCCESS; }
	sm_status_t putFrame(const MediaFrame&) override { return SM_SUCCESS; }
};

// `spf` counts the samples of all channels together: 1920 at 48000 Hz in stereo is 960 per
// channel, which makes 20 ms.
MediaFormat format(unsigned rate, unsigned channels, unsigned spf)
{
	MediaFormat f;
	f.clockRate = rate;
	f.channelCount = channels;
	f.samplesPerFrame = spf;
	return f;
}

// Lines of the media layer's own log.
class MediaLog {
public:
	MediaLog()
	{
		// The writer captures `this`, so it must be taken out again before the object goes; the
		// destructor does that by setting an empty one.
		sm_log_set_writer([this](int, const std::string& line) {
			std::lock_guard lock(mutex_);
			lines_.push_back(line);
		});
	}
	~MediaLog() { sm_log_set_writer({}); }
	bool has(const std::string& part) const
	{
		std::lock_guard lock(mutex_);
		for (const auto& l : lines_)
			if (l.find(part) != std::string::npos)
				return true;
		return false;
	}
	size_t size() const
	{
		std::lock_guard lock(mutex_);
		return lines_.size();
	}

private:
	// Mutable so that the const readers can lock it too.
	mutable std::mutex mutex_;
	std::vector<std::string> lines_;
};

// Priority 99 is the idle value. Setting any other one in the table turns both the active and the
// processed flag on, and 99 turns both off, with no further call.
TEST(ChannelController, PriorityDecidesActivityAndProcessing)
{
	ChannelController c(3);
	EXPECT_EQ(c.GetChannelNumber(), 3u);
	EXPECT_EQ(c.GetPriority(), 99u);
	EXPECT_FALSE(c.IsChannelActive());
	EXPECT_FALSE(c.GetChannelProcessed());
	EXPECT_EQ(c.GetCallId(), -1);
	EXPECT_EQ(c.GetStreamPortName(), "NONE");
	EXPECT_TRUE(c.GetPortMap().empty());

	const struct {
		unsigned priority;
		bool active;
	} steps[] = {{2, true}, {99, false}, {1, true}, {99, false}};
	for (const auto& s : steps) {
		c.SetPriority(s.priority);
		EXPECT_EQ(c.IsChannelActive(), s.active) << s.priority;
		EXPECT_EQ(c.GetChannelProcessed(), s.active) << s.priority;
	}
}

TEST(ChannelController, KeepsItsCallStreamAndPortsAndShowsThem)
{
	ChannelController c(1);
	c.SetCallId(7);
	c.SetStreamPortName("strm1");
	// Deliberately unsorted: the map must come back, and be printed, in the order it was given.
	c.SetPortMap({4, 1, 12});
	EXPECT_EQ(c.GetCallId(), 7);
	EXPECT_EQ(c.GetStreamPortName(), "strm1");
	EXPECT_EQ(c.GetPortMap(), (std::vector<unsigned>{4, 1, 12}));

	testing::internal::CaptureStdout();
	c.ShowPortVector();
	c.ClearPortMap();
	c.ShowPortVector();
	NamedPort opus("opus", format(48000, 2, 1920));
	ChannelController::ShowStreamPortInfo(&opus);
	EXPECT_EQ(testing::internal::GetCapturedStdout(),
		  "ShowPortVector:  PORT VECTOR: 4 1 12 \n"
		  "ShowPortVector:  PORT VECTOR: \n"
		  "Clock Rate: 48000\nChannels: 2\nFrame Time (usec): 20000\nSPF:  1920 \n");
}

// The `vs` flag moves port 1 from CH1 to CH2, while port 3 has CH3 with it set. A number outside 1
// to 4 is reported on stderr but still gives a usable object, so the getters below are checked for
// those rows too.
TEST(PortController, PortNumberChoosesTheMixerElement)
{
	const struct {
		unsigned port;
		bool vs;
		const char* element;
		const char* err;
	} cases[] = {
		{1, true, "CH2", ""},  {1, false, "CH1", ""}, {2, false, "CH2", ""},
		{3, true, "CH3", ""},  {4, false, "CH4", ""},
		{5, false, "UNKNOWN", "HD_ASSERT: Unsupported port number...\n"},
		{0, true, "UNKNOWN", "HD_ASSERT: Unsupported port number...\n"},
	};
	for (const auto& c : cases) {
		// The capture has to start before the construction, because the constructor itself prints
		// the message.
		testing::internal::CaptureStderr();
		PortController p(c.port, -2, 0, c.vs);
		EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << c.port;
		EXPECT_EQ(p.GetVolumeController().GetElementName(), c.element) << c.port << c.vs;
		EXPECT_EQ(p.GetPriority(), 99u);
		EXPECT_EQ(p.GetCaptureDevice(), -2);
		EXPECT_EQ(p.GetPlaybackDevice(), 0);
		EXPECT_EQ(p.GetSoundPort(), nullptr);
		EXPECT_EQ(p.GetCodecType(), CODEC_NONE);
		p.SetBaseVolume(-12);
		EXPECT_EQ(p.GetBaseVolume(), -12);
	}
}

// SetPriority returns the stamp it stored and prints nothing; LogPriority prints from the values
// handed to it. With the fake clock moved by 5 s, the stamps differ by exactly 5,000,000,000, so
// `u64` counts nanoseconds.
TEST(PortController, PriorityChangesAreTimeStamped)
{
	platform::FakeClock clock;
	PortController p(2, -1, 0, false, clock);
	const PortTimestamp start = p.GetLastUpdateTime();
	clock.advance(5s);
	// The change is said by its owner once the owner's lock is let go.
	testing::internal::CaptureStdout();
	const PortTimestamp stamped = p.SetPriority(3);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	testing::internal::CaptureStdout();
	PortController::LogPriority(3, stamped);
	const std::string out = testing::internal::GetCapturedStdout();
	const PortTimestamp t = p.GetLastUpdateTime();
	EXPECT_EQ(t.u64, stamped.u64);
	EXPECT_EQ(p.GetPriority(), 3u);
	EXPECT_EQ(t.u64 - start.u64, 5'000'000'000u);
	EXPECT_EQ(out, "SetPriority: priority = 3   time = " + std::to_string(t.hi()) + "." + std::to_string(t.lo()) + "\n");
}

TEST(PortController, SoundPortTakesTheCodecsFormatOnThePlaybackDevice)
{
	const struct {
		CodecType codec;
		MediaFormat format;
		const char* line;
	} cases[] = {
		{CODEC_OPUS, format(48000, 2, 1920), "Creating OPUS SoundPort"},
		{CODEC_G722, format(16000, 1, 320), "Creating G722 SoundPort"},
		{CODEC_G711, format(8000, 1, 160), "Creating G711 SoundPort"},
	};
	mediatest::ScopedFakeDevices devices;
	for (const auto& c : cases) {
		SCOPED_TRACE(c.line);
		// Empties the record of opened devices, so that the check below sees this case's opening
		// alone.
		mediatest::resetFakeDevices();
		MediaLog log;
		PortController p(1, -2, 3, false);
		ASSERT_EQ(p.CreateSoundPort(c.codec), SM_SUCCESS);
		ASSERT_NE(p.GetSoundPort(), nullptr);
		EXPECT_EQ(p.GetSoundPort()->format(), c.format);
		EXPECT_EQ(p.GetSoundPort()->dir(), SM_MEDIA_DIR_DECODING);
		EXPECT_EQ(p.GetCodecType(), c.codec);
		EXPECT_TRUE(log.has(c.line));
		{
			// The block ends the lock before the next calls on the controller. One entry is
			// expected, for playback device 3: the capture number -2 opens nothing.
			std::lock_guard lock(mediatest::fakeDevices().mutex);
			EXPECT_EQ(mediatest::fakeDevices().opened, std::vector<std::string>{"play:korvane3"});
		}

		// A second create keeps the first port and its format.
		SoundPort* first = p.GetSoundPort();
		// Always a codec other than the case's own, so a port that was wrongly replaced would show
		// in the codec type.
		const CodecType other = c.codec == CODEC_G711 ? CODEC_OPUS : CODEC_G711;
		EXPECT_EQ(p.CreateSoundPort(other), SM_SUCCESS);
		EXPECT_TRUE(log.has("SoundPort already exists"));
		EXPECT_EQ(p.GetSoundPort(), first);
		EXPECT_EQ(p.GetCodecType(), c.codec);

		NamedPort stream("strm", c.format);
		EXPECT_EQ(p.SoundPortAttach(&stream), SM_SUCCESS);
		EXPECT_EQ(p.GetSoundPort()->connectedPort(), &stream);
		// Disconnecting also destroys the sound port and resets the codec, so `first` must not be
		// used from here on.
		EXPECT_EQ(p.SoundPortDisconnect(), SM_SUCCESS);
		EXPECT_EQ(p.GetSoundPort(), nullptr);
		EXPECT_EQ(p.GetCodecType(), CODEC_NONE);
		EXPECT_TRUE(log.has("  Disconnecting PJMEDIA Sound Port"));
		EXPECT_TRUE(log.has("  Destroying PJMEDIA Sound Port"));
	}
}

TEST(PortController, SoundPortFailuresAreReportedAndReturned)
{
	mediatest::ScopedFakeDevices devices;
	MediaLog log;
	PortController p(1, -2, 0, true);

	// Nothing to disconnect: success, and nothing said.
	EXPECT_EQ(p.SoundPortDisconnect(), SM_SUCCESS);
	EXPECT_EQ(log.size(), 0u);

	// Attaching without a sound port.
	NamedPort stream("strm", format(16000, 1, 320));
	// The stream itself is fine; the call fails because no sound port has been created yet.
	EXPECT_NE(p.SoundPortAttach(&stream), SM_SUCCESS);
	EXPECT_TRUE(log.has("Error: pjmedia_snd_port_connect failed"));

	// A codec the port does not know creates nothing.
	testing::internal::CaptureStderr();
	// An unknown codec still returns success, so the return code alone does not tell a caller that
	// a sound port exists.
	EXPECT_EQ(p.CreateSoundPort(CODEC_NONE), SM_SUCCESS);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "HD_ASSERT: Not a valid codec...\n");
	EXPECT_EQ(p.GetSoundPort(), nullptr);

	// A device that cannot be opened.
	{
		std::lock_guard lock(mediatest::fakeDevices().mutex);
		mediatest::fakeDevices().failOpen = true;
	}
	// Unlike the unknown codec, a failed opening hands the device's error back to the caller, and
	// the pointer stays null.
	EXPECT_EQ(p.CreateSoundPort(CODEC_G722), SM_MEDIA_EAUD_SYSERR);
	EXPECT_TRUE(log.has("Failed to create sound port"));
	EXPECT_EQ(p.GetSoundPort(), nullptr);
}

}  // namespace
