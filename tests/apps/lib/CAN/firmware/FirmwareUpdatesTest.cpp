#include "FirmwareUpdates.h"

#include "DeviceFactoryLite.h"
#include "DeviceRegistry.h"
#include "KorvaneLogger.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Call {
	uint16_t hid;
	uint8_t devNum;
	std::string path;
	bool operator==(const Call&) const = default;
};

class NullHost : public DeviceEventHost {
public:
	void switchGen1_handle_discovery(KorvaneMsgFrame&) override {}
	void switchGen1_handle_boot(KorvaneMsgFrame&) override {}
	void switchGen2_handle_discovery(KorvaneMsgFrame&) override {}
	void switchGen2_handle_boot(KorvaneMsgFrame&) override {}
	void display_handle_discovery(KorvaneMsgFrame&) override {}
	void display_handle_boot(KorvaneMsgFrame&) override {}
	void volumectrl_handle_discovery(KorvaneMsgFrame&) override {}
	void volumectrl_handle_boot(KorvaneMsgFrame&) override {}
	void displayxl_handle_discovery(KorvaneMsgFrame&) override {}
	void displayxl_handle_boot(KorvaneMsgFrame&) override {}
	void strobe_handle_discovery(KorvaneMsgFrame&) override {}
	void strobe_handle_boot(KorvaneMsgFrame&) override {}
	void route_non_exclusive(KorvaneMsgFrame&) override {}
};

class Updates : public ::testing::Test {
protected:
	void SetUp() override { root.mkdir("/run/lock"); }

	// A boot-done report of a peripheral.
	static KorvaneMsgFrame bootDone(uint16_t hid, uint8_t msg, uint8_t match, uint8_t devNum)
	{
		KorvaneMsgFrame f;
		f.m_msgHeader.can_id = 0;
		f.m_msgHeader.hid = hid;
		f.m_msgHeader.msg_id = msg;
		f.m_msgHeader.req = 1;
		f.m_msgData.can_data = 0;
		f.m_msgData.msg_bootdone.reqV2.fw_match = match;
		f.m_msgData.msg_bootdone.reqV2.dev_num = devNum;
		return f;
	}
	std::vector<Call> calls()
	{
		std::lock_guard l(mu);
		return made;
	}
	void settle() { ASSERT_TRUE(updates.WaitIdle(30s)); }

	testsupport::TempRoot root;
	platform::FakeClock clock;
	platform::ScopedClock clockGuard{clock};
	std::mutex mu;
	std::vector<Call> made;
	std::atomic<int> failuresLeft{0};
	std::atomic<int> dcsSent{0};
	FirmwareUpdates updates{[this] { ++dcsSent; },
				[this](uint16_t hid, uint8_t dev, const std::string& path) {
					std::lock_guard l(mu);
					made.push_back({hid, dev, path});
					return failuresLeft-- <= 0;
				},
				0ms};
};

}  // namespace

// One start per minimum interval: 16 s for a DSPIC switch, 26 s for the
// others; a report inside the interval is ignored.
TEST_F(Updates, ReportsStartUpdatesOncePerInterval)
{
	struct Case {
		void (FirmwareUpdates::*handler)(KorvaneMsgFrame&);
		uint8_t msg, devNum, updateDev;
		int interval;
		const char* image;
	} cases[] = {
		{&FirmwareUpdates::switchGen1_handle_boot, 244, 0, 1, 16, "/lib/firmware/J6040.hex"},
		{&FirmwareUpdates::switchGen2_handle_boot, 246, 2, 2, 26, "/lib/firmware/scs.hex"},
		{&FirmwareUpdates::display_handle_boot, 246, 3, 3, 26, "/lib/firmware/sd.hex"},
		{&FirmwareUpdates::displayxl_handle_boot, 246, 7, 7, 26, "/lib/firmware/sdxl.hex"},
		{&FirmwareUpdates::volumectrl_handle_boot, 246, 6, 6, 26, "/lib/firmware/vlctrl.hex"},
		{&FirmwareUpdates::strobe_handle_boot, 246, 8, 8, 26, "/lib/firmware/strobe.hex"},
	};
	uint16_t hid = 0x100;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.image);
		made.clear();
		++hid;
		KorvaneMsgFrame f = bootDone(hid, c.msg, 0, c.devNum);
		(updates.*c.handler)(f);
		settle();
		clock.advance(std::chrono::seconds(c.interval - 1));
		(updates.*c.handler)(f);
		settle();
		EXPECT_EQ(calls(), std::vector<Call>({{hid, c.updateDev, c.image}}));
		clock.advance(1s);
		(updates.*c.handler)(f);
		settle();
		EXPECT_EQ(calls().size(), 2u);
		// Another device type's report, and a report that is not from a
		// peripheral, start nothing.
		KorvaneMsgFrame other = bootDone(hid, c.msg, 0, static_cast<uint8_t>(c.devNum + 1));
		clock.advance(60s);
		if (c.msg == 246) {
			(updates.*c.handler)(other);
			settle();
			EXPECT_EQ(calls().size(), 2u);
		}
		f.m_msgHeader.req = 0;
		(updates.*c.handler)(f);
		settle();
		EXPECT_EQ(calls().size(), 2u);
	}
}

TEST_F(Updates, AMatchClearsTheEntrySoTheNextMismatchStartsAtOnce)
{
	KorvaneMsgFrame mismatch = bootDone(0x1234, 246, 0, 6);
	KorvaneMsgFrame match = bootDone(0x1234, 246, 1, 6);
	updates.volumectrl_handle_boot(mismatch);
	settle();
	updates.volumectrl_handle_boot(match);
	EXPECT_EQ(dcsSent.load(), 1);
	clock.advance(1s);
	updates.volumectrl_handle_boot(mismatch);
	settle();
	EXPECT_EQ(calls().size(), 2u);
}

TEST_F(Updates, FailedRunsAreRetriedThreeTimesWithBackoff)
{
	failuresLeft = 10;
	KorvaneMsgFrame f = bootDone(0x55, 246, 0, 2);
	updates.switchGen2_handle_boot(f);
	settle();
	EXPECT_EQ(calls().size(), 4u);
	auto sleeps = clock.sleeps();
	ASSERT_EQ(sleeps.size(), 3u);
	for (auto s : sleeps) {
		EXPECT_GE(s, 500ms);
		EXPECT_LT(s, 700ms);
	}
	EXPECT_FALSE(updates.InFlight(0x55));
}

// An update waits while canflash holds the lock file, then runs.
TEST_F(Updates, UpdateWaitsForTheLockFile)
{
	int held = open(root.path("/run/lock/korvane-can-fw.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	updates.launch_boot(0x77, 6, "/lib/firmware/vlctrl.hex");
	EXPECT_TRUE(updates.InFlight(0x77));
	updates.launch_boot(0x77, 6, "/lib/firmware/vlctrl.hex");  // already in flight
	EXPECT_TRUE(calls().empty());
	close(held);
	settle();
	EXPECT_EQ(calls(), std::vector<Call>({{0x77, 6, "/lib/firmware/vlctrl.hex"}}));
}

TEST_F(Updates, ForcedUpdateFromTheEnvironment)
{
	NullHost host;
	DeviceFactoryLite factory(host);
	DeviceRegistry registry;
	struct Case {
		const char* hid;
		const char* hex;
		bool starts;
	} cases[] = {
		{"4660", "vlctrl", true},
		{"0x1234", "vlctrl", false},
		{"70000", "vlctrl", false},
		{"4660", "../../tmp/x", false},
		{"4660", nullptr, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.hid) + " " + (c.hex ? c.hex : "(none)"));
		made.clear();
		setenv("SUPER_SECRET_HID", c.hid, 1);
		if (c.hex)
			setenv("SUPER_SECRET_HEX", c.hex, 1);
		else
			unsetenv("SUPER_SECRET_HEX");
		updates.ForcedUpdate(registry, factory);
		settle();
		if (c.starts) {
			EXPECT_EQ(calls(), std::vector<Call>({{0x1234, 6, "/lib/firmware/vlctrl.hex"}}));
			EXPECT_NE(registry.find(0x1234), nullptr);
		} else {
			EXPECT_TRUE(calls().empty());
		}
	}
	unsetenv("SUPER_SECRET_HID");
	unsetenv("SUPER_SECRET_HEX");
}

// The worker belongs to the updates: stopping drops what is queued, lets the
// running update end and only then returns; nothing starts afterwards.
TEST_F(Updates, StopWaitsForTheRunningUpdateAndDropsTheQueue)
{
	std::mutex gate;
	std::condition_variable gateCv;
	bool release = false, running = false, finished = false;
	FirmwareUpdates held{{}, [&](uint16_t hid, uint8_t dev, const std::string& path) {
				     {
					     std::lock_guard l(mu);
					     made.push_back({hid, dev, path});
				     }
				     std::unique_lock l(gate);
				     running = true;
				     gateCv.notify_all();
				     gateCv.wait(l, [&] { return release; });
				     finished = true;
				     return true;
			     }};
	held.launch_boot(0x21, 2, "/lib/firmware/scs.hex");
	held.launch_boot(0x22, 2, "/lib/firmware/scs.hex");
	{
		std::unique_lock l(gate);
		ASSERT_TRUE(gateCv.wait_for(l, testsupport::eventBound(1s), [&] { return running; }));
	}
	std::thread stopper([&] { held.Stop(); });
	ASSERT_TRUE(testsupport::waitUntil([&] { return !held.InFlight(0x22); }, 1s));
	{
		std::lock_guard l(gate);
		release = true;
	}
	gateCv.notify_all();
	stopper.join();
	{
		std::lock_guard l(gate);
		EXPECT_TRUE(finished) << "Stop returned while the update still ran";
	}
	held.launch_boot(0x23, 2, "/lib/firmware/scs.hex");
	EXPECT_FALSE(held.InFlight(0x23));
	EXPECT_EQ(calls(), std::vector<Call>({{0x21, 2, "/lib/firmware/scs.hex"}}));
}

// The way out ends every update of the process at its next page, waiting
// for none: the running one ends (neither finished nor tried again), the
// one waiting behind it for the lock starts no attempt, and later reports
// start nothing.
TEST_F(Updates, TheWayOutEndsEveryUpdateAtItsNextPage)
{
	constexpr int kPages = 100000;
	std::atomic<int> attempts{0}, pages{0};
	std::unique_ptr<FirmwareUpdates> units[2];
	for (auto& unit : units)
		unit = std::make_unique<FirmwareUpdates>(
			std::function<void()>{},
			[&](uint16_t, uint8_t, const std::string&) {
				++attempts;
				for (int p = 0; p < kPages; ++p) {
					if (unit->StopAsked())
						return false;
					++pages;
					std::this_thread::sleep_for(1ms);
				}
				return true;
			},
			0ms);
	units[0]->launch_boot(0x31, 2, "/lib/firmware/scs.hex");
	units[1]->launch_boot(0x32, 2, "/lib/firmware/scs.hex");
	ASSERT_TRUE(testsupport::waitUntil([&] { return pages.load() > 3; }, 10s));
	EXPECT_TRUE(FirmwareUpdates::AnyRunning());
	FirmwareUpdates::BeginStopEverywhere();
	EXPECT_TRUE(testsupport::waitUntil([] { return !FirmwareUpdates::AnyRunning(); }, 10s));
	EXPECT_EQ(attempts.load(), 1);
	EXPECT_LT(pages.load(), kPages);
	units[0]->launch_boot(0x33, 2, "/lib/firmware/scs.hex");
	EXPECT_FALSE(units[0]->InFlight(0x33));
}

// A restart lets the running update finish, its retries included, and
// holds the lock file until its end; the queued one and later reports
// start nothing.
TEST_F(Updates, ARestartLetsTheRunningUpdateFinish)
{
	std::mutex gate;
	std::condition_variable gateCv;
	bool release = false, running = false;
	int attempts = 0;  // under gate
	FirmwareUpdates held{{}, [&](uint16_t hid, uint8_t dev, const std::string& path) {
				     {
					     std::lock_guard l(mu);
					     made.push_back({hid, dev, path});
				     }
				     std::unique_lock l(gate);
				     running = true;
				     gateCv.notify_all();
				     gateCv.wait(l, [&] { return release; });
				     // The first attempt fails: the peripheral waits in its
				     // bootloader for the retry.
				     return ++attempts > 1;
			     },
			     0ms};
	held.launch_boot(0x41, 2, "/lib/firmware/scs.hex");
	held.launch_boot(0x42, 2, "/lib/firmware/scs.hex");
	{
		std::unique_lock l(gate);
		ASSERT_TRUE(gateCv.wait_for(l, testsupport::eventBound(1s), [&] { return running; }));
	}
	FirmwareUpdates::StartNoMoreEverywhere();
	EXPECT_FALSE(held.InFlight(0x42));
	EXPECT_TRUE(held.InFlight(0x41));
	held.launch_boot(0x43, 2, "/lib/firmware/scs.hex");
	EXPECT_FALSE(held.InFlight(0x43));
	int fd = open(root.path("/run/lock/korvane-can-fw.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0);
	EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0) << "the running update let go of the lock";
	{
		std::lock_guard l(gate);
		release = true;
	}
	gateCv.notify_all();
	ASSERT_TRUE(held.WaitIdle(testsupport::eventBound(5s)));
	EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
	close(fd);
	{
		std::lock_guard l(gate);
		EXPECT_EQ(attempts, 2);
	}
	EXPECT_EQ(calls(), std::vector<Call>({{0x41, 2, "/lib/firmware/scs.hex"}, {0x41, 2, "/lib/firmware/scs.hex"}}));
}

// An update still waiting for canflash's lock when a restart comes has not
// begun: it gives up and starts no attempt.
TEST_F(Updates, ARestartEndsTheWaitForTheLockFile)
{
	int busy = open(root.path("/run/lock/korvane-can-fw.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_EQ(flock(busy, LOCK_EX), 0);
	updates.launch_boot(0x79, 6, "/lib/firmware/vlctrl.hex");
	updates.StartNoMore();
	EXPECT_TRUE(updates.WaitIdle(testsupport::eventBound(1s)));
	close(busy);
	EXPECT_TRUE(calls().empty());
}

// An update waiting for canflash's lock does not hold up a stop.
TEST_F(Updates, StopEndsTheWaitForTheLockFile)
{
	int held = open(root.path("/run/lock/korvane-can-fw.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	updates.launch_boot(0x78, 6, "/lib/firmware/vlctrl.hex");
	std::atomic<bool> stopped{false};
	std::thread stopper([&] {
		updates.Stop();
		stopped = true;
	});
	EXPECT_TRUE(testsupport::waitUntil([&] { return stopped.load(); }, 1s));
	close(held);
	stopper.join();
	EXPECT_TRUE(calls().empty());
	EXPECT_FALSE(updates.InFlight(0x78));
}

namespace {

// Keeps the log lines of the updates.
class Lines : public IKorvaneLogger {
public:
	void log(KorvaneLogLevel level, const std::string& m) override { add(level, m); }
	void log(KorvaneLogCategory, const std::string& m) override { add(KorvaneLogLevel::INFO, m); }
	void setLogLevel(KorvaneLogLevel) override {}
	void setLogCategory(KorvaneLogCategory, bool) override {}
	int count(KorvaneLogLevel level, const std::string& start)
	{
		std::lock_guard l(mu_);
		int n = 0;
		for (const auto& [lvl, line] : lines_)
			n += lvl == level && line.rfind(start, 0) == 0;
		return n;
	}

private:
	void add(KorvaneLogLevel level, const std::string& m)
	{
		std::lock_guard l(mu_);
		lines_.emplace_back(level, m);
	}
	std::mutex mu_;
	std::vector<std::pair<KorvaneLogLevel, std::string>> lines_;
};

class LoggedUpdates : public Updates {
protected:
	LoggedUpdates()
	{
		auto owned = std::make_unique<Lines>();
		lines = owned.get();
		LoggerManager::getInstance()->setLogger(std::move(owned));
	}
	~LoggedUpdates() override
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
	}
	Lines* lines;
};

}  // namespace

// A boot-done report from a HID the bus manager does not know starts
// nothing: a frame is no proof that the peripheral exists.
TEST_F(Updates, OnlyKnownPeripheralsAreUpdated)
{
	updates.setKnown([](uint16_t hid) { return hid == 0x0101; });
	for (uint16_t hid : {0x0100, 0x0101, 0x0102}) {
		KorvaneMsgFrame f = bootDone(hid, 246, 0, 2);
		updates.switchGen2_handle_boot(f);
	}
	settle();
	EXPECT_EQ(calls(), std::vector<Call>({{0x0101, 2, "/lib/firmware/scs.hex"}}));
}

// After a failed update a HID waits before it is tried again, and says so
// once; the wait doubles with each further failure.
TEST_F(LoggedUpdates, AFailedHidIsNotRetriedAtOnce)
{
	failuresLeft = 100;
	KorvaneMsgFrame f = bootDone(0x66, 246, 0, 2);
	updates.switchGen2_handle_boot(f);
	settle();
	ASSERT_EQ(calls().size(), 4u) << "one run and three retries";
	for (int i = 0; i < 3; ++i) {
		clock.advance(30s);
		updates.switchGen2_handle_boot(f);
		settle();
	}
	EXPECT_EQ(calls().size(), 4u) << "tried again during the back-off";
	EXPECT_EQ(lines->count(KorvaneLogLevel::INFO, "CANBOOT: HID=0x66 failed its last update; next try in "), 1);
	clock.advance(FirmwareUpdates::kFirstBackoff);
	updates.switchGen2_handle_boot(f);
	settle();
	EXPECT_EQ(calls().size(), 8u);
	clock.advance(FirmwareUpdates::kFirstBackoff + 30s);
	updates.switchGen2_handle_boot(f);
	settle();
	EXPECT_EQ(calls().size(), 8u) << "the second wait is twice the first";
	clock.advance(FirmwareUpdates::kFirstBackoff);
	updates.switchGen2_handle_boot(f);
	settle();
	EXPECT_EQ(calls().size(), 12u);
}

// Updates wait in a bounded queue behind the running one; excess reports
// are dropped with a warning, and no thread is made per report.
TEST_F(LoggedUpdates, TheQueueIsBounded)
{
	int held = open(root.path("/run/lock/korvane-can-fw.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_EQ(flock(held, LOCK_EX), 0);
	const int reports = static_cast<int>(FirmwareUpdates::kMaxQueued) + 10;
	for (int i = 0; i < reports; ++i)
		updates.launch_boot(static_cast<uint16_t>(0x200 + i), 2, "/lib/firmware/scs.hex");
	int queued = 0;
	for (int i = 0; i < reports; ++i)
		queued += updates.InFlight(static_cast<uint16_t>(0x200 + i));
	// The first may already be taken off the queue by the worker.
	EXPECT_GE(queued, static_cast<int>(FirmwareUpdates::kMaxQueued));
	EXPECT_LE(queued, static_cast<int>(FirmwareUpdates::kMaxQueued) + 1);
	EXPECT_EQ(lines->count(KorvaneLogLevel::WARNING, "CANBOOT: Update queue full, dropping HID=0x"), reports - queued);
	updates.Stop();
	close(held);
	EXPECT_TRUE(calls().empty());
}

// Between two updates the lock file stays free for a while, so a restart
// or canflash waiting for it gets it after the update in flight, not after
// the whole queue.
TEST_F(Updates, AWaiterForTheLockGetsItBetweenTwoUpdates)
{
	std::mutex gate;
	std::condition_variable gateCv;
	bool release = false, running = false;
	FirmwareUpdates gapped{{},
			       [&](uint16_t hid, uint8_t dev, const std::string& path) {
				       {
					       std::lock_guard l(mu);
					       made.push_back({hid, dev, path});
				       }
				       std::unique_lock l(gate);
				       running = true;
				       gateCv.notify_all();
				       gateCv.wait(l, [&] { return release; });
				       return true;
			       },
			       FirmwareUpdates::kLockGap};
	gapped.launch_boot(0x31, 2, "/lib/firmware/scs.hex");
	gapped.launch_boot(0x32, 2, "/lib/firmware/scs.hex");
	{
		std::unique_lock l(gate);
		ASSERT_TRUE(gateCv.wait_for(l, testsupport::eventBound(1s), [&] { return running; }));
	}
	std::atomic<size_t> seenAtLock{0};
	std::thread restart([&] {
		int fd = open(root.path("/run/lock/korvane-can-fw.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
		ASSERT_EQ(flock(fd, LOCK_EX), 0);
		seenAtLock = calls().size();
		close(fd);
	});
	{
		std::lock_guard l(gate);
		release = true;
	}
	gateCv.notify_all();
	restart.join();
	EXPECT_EQ(seenAtLock.load(), 1u) << "the second update took the lock first";
	ASSERT_TRUE(gapped.WaitIdle(testsupport::eventBound(5s)));
	EXPECT_EQ(calls().size(), 2u);
}
