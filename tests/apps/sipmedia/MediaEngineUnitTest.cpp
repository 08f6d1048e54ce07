// What the media thread may still hold is freed only after its pass, and
// letting go of it never waits for that thread. The media thread is held
// inside a pass by a source of the test's, so each order is forced.
#include "MediaTestSupport.h"
#include "media/MediaEngine.h"
#include "media/MediaStream.h"
#include "media/SoundPort.h"
#include "support/PrivateNetwork.h"

#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A gate the media thread waits at inside a pass until the test opens it.
struct Gate {
	std::mutex m;
	std::condition_variable cv;
	bool inside = false;
	bool open = false;
	bool returned = false;
	bool destroyed = false;
	bool destroyedWhileInside = false;

	void enterAndWait()
	{
		std::unique_lock<std::mutex> lock(m);
		inside = true;
		cv.notify_all();
		cv.wait_for(lock, 30s, [&] { return open; });
		returned = true;
	}
	void release()
	{
		std::lock_guard<std::mutex> lock(m);
		open = true;
		cv.notify_all();
	}
	template <class Pred>
	bool waitFor(Pred p)
	{
		std::unique_lock<std::mutex> lock(m);
		return cv.wait_for(lock, 30s, [&] { return p(); });
	}
};

// A source that holds its pass at the gate; its state lives in the gate,
// so that it is read safely whenever the source is freed.
class GatedSource : public MediaEngineSource {
public:
	GatedSource(std::shared_ptr<Gate> gate, int fd) : gate_(std::move(gate)), fd_(fd) {}
	~GatedSource() override
	{
		std::lock_guard<std::mutex> lock(gate_->m);
		gate_->destroyed = true;
		gate_->destroyedWhileInside = gate_->inside && !gate_->returned;
		gate_->cv.notify_all();
	}
	void onReadable() override
	{
		uint64_t v;
		(void)!read(fd_, &v, sizeof v);
		std::shared_ptr<Gate> gate = gate_;
		gate->enterAndWait();
	}

private:
	std::shared_ptr<Gate> gate_;
	int fd_;
};

// Holds the media thread inside a pass until the returned gate opens.
struct HeldPass {
	std::shared_ptr<Gate> gate = std::make_shared<Gate>();
	int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	GatedSource* source = new GatedSource(gate, fd);

	HeldPass()
	{
		EXPECT_TRUE(MediaEngine::get().add(fd, source));
		uint64_t one = 1;
		(void)!write(fd, &one, sizeof one);
		EXPECT_TRUE(gate->waitFor([&] { return gate->inside; }));
	}
	~HeldPass()
	{
		gate->release();
		MediaEngine::get().remove(fd, source);
		MediaEngine::get().deleteSource(source);
		gate->waitFor([&] { return gate->destroyed; });
		close(fd);
	}
};

// Until the engine has freed everything retired so far.
bool retiredAllFreed()
{
	return testsupport::waitUntil([] { return MediaEngine::get().retiredPending() == 0; }, 10s);
}

TEST(MediaEngine, ASourceRemovedDuringItsPassIsFreedOnlyOnceThePassIsOver)
{
	auto gate = std::make_shared<Gate>();
	const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
	auto* source = new GatedSource(gate, fd);
	ASSERT_TRUE(MediaEngine::get().add(fd, source));
	uint64_t one = 1;
	ASSERT_EQ(write(fd, &one, sizeof one), ssize_t(sizeof one));
	ASSERT_TRUE(gate->waitFor([&] { return gate->inside; }));

	// The pass is under way inside the source: removing and freeing it
	// return at once and leave it alone.
	const auto asked = Clock::now();
	MediaEngine::get().remove(fd, source);
	MediaEngine::get().deleteSource(source);
	const auto took = Clock::now() - asked;
	{
		std::lock_guard<std::mutex> lock(gate->m);
		EXPECT_FALSE(gate->destroyed) << "freed while its pass was under way";
	}
	EXPECT_LT(took, 1s) << "the remove waited for the media thread";

	gate->release();
	ASSERT_TRUE(gate->waitFor([&] { return gate->destroyed; }));
	EXPECT_FALSE(gate->destroyedWhileInside);
	close(fd);
}

TEST(MediaEngine, DestroyingASoundPortNeverWaitsForTheMediaThread)
{
	SoundPort::Config cfg;
	cfg.dir = SM_MEDIA_DIR_DECODING;
	cfg.format.clockRate = 16000;
	cfg.format.channelCount = 1;
	cfg.format.samplesPerFrame = 320;
	cfg.format.bitsPerSample = 16;
	cfg.noDevice = true;
	SoundPort* port = nullptr;
	ASSERT_EQ(SoundPort::create(cfg, &port), SM_SUCCESS);

	HeldPass held;
	const auto asked = Clock::now();
	SoundPort::destroy(port);
	EXPECT_LT(Clock::now() - asked, 1s) << "the destroy waited for the media thread";
	// Freed only after the held pass.
	EXPECT_GE(MediaEngine::get().retiredPending(), 1u);
}

TEST(MediaEngine, AStreamFreedWhileASoundPortPlaysItIsLetGoOf)
{
	in_addr lo{};
	lo.s_addr = htonl(INADDR_LOOPBACK);
	std::unique_ptr<MediaTransport> tp;
	ASSERT_EQ(MediaTransport::createUnicast(lo, 0, tp), SM_SUCCESS);
	MediaStreamParams p;
	p.codec = media_find_codec("g722/16000");
	MediaStream* stream = nullptr;
	ASSERT_EQ(MediaStream::create(tp.get(), p, &stream), SM_SUCCESS);
	ASSERT_EQ(stream->start(), SM_SUCCESS);

	SoundPort::Config cfg;
	cfg.dir = SM_MEDIA_DIR_DECODING;
	cfg.format = stream->port()->format();
	cfg.noDevice = true;
	cfg.ownThread = false;
	SoundPort* raw = nullptr;
	ASSERT_EQ(SoundPort::create(cfg, &raw), SM_SUCCESS);
	std::unique_ptr<SoundPort> port(raw);
	ASSERT_EQ(port->connect(stream->port()), SM_SUCCESS);

	// Whoever forgot to disconnect it, the port does not read a freed
	// stream.
	ASSERT_EQ(media_stream_destroy(stream), SM_SUCCESS);
	ASSERT_EQ(media_transport_close(tp.release()), SM_SUCCESS);
	ASSERT_TRUE(retiredAllFreed());
	EXPECT_EQ(port->connectedPort(), nullptr);
	port->tick();
	EXPECT_EQ(port->stats().audioFrames, 0u);
}

}  // namespace
