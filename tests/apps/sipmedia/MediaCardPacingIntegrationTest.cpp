// Sound ports on the media thread against a device with a clock of its own:
// a fake card that says through an eventfd when it has room, as a real
// card does through its poll descriptors.
#include "media/SoundPort.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using namespace std::chrono;

class FakeCard : public SoundDevice {
public:
	FakeCard() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}
	~FakeCard() override { close(fd_); }

	SoundIo write(const int16_t*, unsigned frames) override
	{
		std::lock_guard<std::mutex> lock(mutex_);
		if (room_ < frames) {
			++overfull_;
			return SoundIo::Full;
		}
		room_ -= frames;
		written_ += frames;
		if (room_ < frames)
			drain();
		return SoundIo::Ok;
	}
	SoundIo read(int16_t*, unsigned) override { return SoundIo::Ok; }
	void stop() override
	{
		std::lock_guard<std::mutex> lock(mutex_);
		++stops_;
	}
	int pollDescriptors(pollfd* fds, int max) override
	{
		if (max < 1)
			return 0;
		fds[0] = pollfd{fd_, POLLIN, 0};
		return 1;
	}
	unsigned short pollEvents(pollfd* fds, int) override
	{
		return (fds[0].revents & POLLIN) ? POLLOUT : 0;
	}
	long writable() override
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return long(room_);
	}

	// The card played `frames` more: that much room, and it says so.
	void give(unsigned frames)
	{
		std::lock_guard<std::mutex> lock(mutex_);
		room_ += frames;
		uint64_t one = 1;
		(void)!::write(fd_, &one, sizeof(one));
	}
	unsigned written()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return written_;
	}
	unsigned overfull()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return overfull_;
	}
	unsigned stops()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return stops_;
	}

private:
	void drain()
	{
		uint64_t v;
		(void)!::read(fd_, &v, sizeof(v));
	}

	int fd_;
	std::mutex mutex_;
	unsigned room_ = 0, written_ = 0, overfull_ = 0, stops_ = 0;
};

FakeCard* g_card = nullptr;

std::unique_ptr<SoundDevice> openCard(const char*, bool, const MediaFormat&, sm_status_t& st)
{
	auto card = std::make_unique<FakeCard>();
	g_card = card.get();
	st = SM_SUCCESS;
	return card;
}

// Always audio, or (quiet) a receive-only source with nothing to play.
class Source : public MediaPort {
public:
	Source(const MediaFormat& f, bool quiet) : MediaPort("src", f), quiet_(quiet) {}
	sm_status_t getFrame(MediaFrame& frame) override
	{
		if (quiet_)
			return SM_SUCCESS;
		frame.type = MediaFrameType::Audio;
		frame.size = format_.frameBytes();
		return SM_SUCCESS;
	}
	sm_status_t putFrame(const MediaFrame&) override { return SM_SUCCESS; }
	bool mayIdle() const override { return quiet_; }

private:
	bool quiet_;
};

class MediaCardPacing : public ::testing::Test {
protected:
	void SetUp() override
	{
		media_set_sound_device_opener(&openCard);
		SoundPort::Config cfg;
		cfg.dir = SM_MEDIA_DIR_DECODING;
		SoundPort* raw = nullptr;
		ASSERT_EQ(SoundPort::create(cfg, &raw), SM_SUCCESS);
		port_.reset(raw);
		card_ = g_card;
	}
	void TearDown() override
	{
		port_.reset();
		media_set_sound_device_opener(nullptr);
	}
	Source& source(bool quiet)
	{
		sources_.push_back(std::make_unique<Source>(port_->format(), quiet));
		return *sources_.back();
	}
	static constexpr unsigned kFrame = 320;
	// Declared first: the port goes before the sources it may be playing.
	std::vector<std::unique_ptr<Source>> sources_;
	SoundPortPtr port_;
	FakeCard* card_ = nullptr;
};

TEST_F(MediaCardPacing, FramesAreWrittenOnlyAsTheCardMakesRoom)
{
	ASSERT_EQ(port_->connect(&source(false)), SM_SUCCESS);
	for (unsigned total : {3u, 5u, 9u}) {
		card_->give((total - card_->written() / kFrame) * kFrame);
		ASSERT_TRUE(testsupport::waitUntil([&] { return card_->written() == total * kFrame; }, seconds(20)))
			<< card_->written() / kFrame << " of " << total;
		// A frame is made only when it can be written: none dropped.
		EXPECT_EQ(port_->stats().ticks, total);
		EXPECT_EQ(card_->overfull(), 0u);
	}
}

TEST_F(MediaCardPacing, QuietPortStopsTheCardAndStopsListeningToIt)
{
	ASSERT_EQ(port_->connect(&source(true)), SM_SUCCESS);
	card_->give((SoundPort::kIdleFrames + 10) * kFrame);
	ASSERT_TRUE(testsupport::waitUntil([&] { return port_->stats().sleeps >= 1; }, seconds(20)));
	EXPECT_EQ(port_->stats().ticks, SoundPort::kIdleFrames);
	EXPECT_EQ(card_->stops(), 1u);
	// The card still has room and says so, but a sleeping port does not
	// listen: only new work wakes it, for one frame that finds nothing.
	ASSERT_EQ(port_->connect(&source(true)), SM_SUCCESS);
	ASSERT_TRUE(testsupport::waitUntil([&] { return port_->stats().sleeps >= 2; }, seconds(20)));
	EXPECT_EQ(port_->stats().ticks, SoundPort::kIdleFrames + 1);
	EXPECT_EQ(port_->stats().sleeps, 2u);
}

}  // namespace
