// Display coordination on the in-process host bus: a reader socket sees
// what the display drivers send; discovery responses go to a fake sender.
#include "DisplayCoordinator.h"
#include "DisplayTestSupport.h"
#include "KorvaneShared.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include <cstring>
#include "platform/RecordingCommandRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <filesystem>
#include <gtest/gtest.h>

#include <functional>
#include <utility>

using namespace displaytest;
using namespace std::chrono_literals;

namespace {

serialno_t serial(uint16_t seq)
{
	serialno_t sn{};
	sn.SN.u8Year = 21;
	sn.SN.u8Week = 3;
	sn.SN.sType[0] = 'D';
	sn.SN.sType[1] = 'X';
	sn.SN.u16Sequence = seq;
	return sn;
}

// A V2 discovery as the receive thread hands it over (already parsed).
KorvaneMsgFrame discovery(const serialno_t& sn, eDevTypes type)
{
	KorvaneMsgFrame fr;
	fr.m_msgHeader.msg_id = KorvaneMsgFrame::KRV_DISCOVERYV2;
	fr.m_msgHeader.req = 1;
	fr.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_EXCLUSIVE;
	// The hardware id is the hash of the serial number, so a test can work out which id a response
	// has to carry.
	fr.m_msgHeader.hid = HashSerialNumberV2(sn);
	fr.m_devType = type;
	std::memcpy(fr.m_msgData.u8SN, sn.u8SN, 8);
	return fr;
}

std::string line(const std::string& id, int prio, const std::string& text, const std::string& pattern = "no-change")
{
	return R"({"id":")" + id + R"(","priority":")" + std::to_string(prio) +
	       R"(","expires":"0000-00-00 00:00:00","text":")" + text + R"(","flasher_pattern":")" + pattern +
	       R"(","flasher_color":"amber","flasher_num_pattern_cycles":"2"})" + "\n";
}

class Coordination : public testing::Test {
protected:
	Coordination()
	{
		setenv("KORVANE_CAN", "host", 1);
		reader = platform::openCanSocket("can0");
		commands.answerWith([this](const platform::RecordingCommandRunner::Call& c) { return answer(c); });
	}
	~Coordination() override { unsetenv("KORVANE_CAN"); }

	platform::CommandResult answer(const platform::RecordingCommandRunner::Call& c)
	{
		platform::CommandResult r{true, 0, ""};
		const std::string& first = c.argv[0];
		// The copy is done before the hook runs, so a set written by the hook arrives after the
		// previous one was copied. The hook is taken out before it is called and so runs once,
		// even if it leads to another copy.
		if (copyLikeCp(c)) {
			if (duringTakeIn)
				std::exchange(duringTakeIn, nullptr)();
			return r;
		}
		// A prefix match, so arguments in the same string do not matter. Of the two addresses the
		// tests expect the second on the display.
		if (first.rfind("ifconfig", 0) == 0) {
			r.output = "aa:bb:cc:dd:ee:ff\n00:11:22:33:44:55\n";
		} else if (first == "/usr/local/bin/validateIP") {
			r.output = validateIP;
		}
		return r;
	}

	// Everything the drivers sent so far, date frames of the wall
	// display's clock thread left out.
	std::vector<Sent> drain(bool keepDates = false)
	{
		// A timeout of 0 empties the queue without waiting. Tests also call drain to throw earlier
		// frames away, so that the next call shows what came after. Dates come from another thread
		// and would make exact comparisons depend on timing.
		std::vector<Sent> out;
		can_frame f{};
		while (reader->receive(f, 0) == 1) {
			Sent s = decode(f);
			if (keepDates || s.msgId != eCanMsgDis_NTCRequest)
				out.push_back(s);
		}
		return out;
	}

	static std::vector<Sent> withId(const std::vector<Sent>& all, uint8_t id)
	{
		std::vector<Sent> out;
		for (const auto& s : all)
			if (s.msgId == id)
				out.push_back(s);
		return out;
	}

	// Order counts: `coord` is declared last and destroyed first, while the fake clock, the
	// command runner and the reader are still in place.
	testsupport::TempRoot root;
	platform::FakeClock clock;
	platform::ScopedClock scopedClock{clock};
	platform::RecordingCommandRunner commands;
	platform::ScopedCommandRunner scopedCommands{commands};
	std::unique_ptr<platform::CanSocket> reader;
	std::vector<KorvaneMsgFrame> responses;
	std::string validateIP = "eth0:10.1.2.3\n";
	// A writer that writes the next set while one is taken in.
	std::function<void()> duringTakeIn;
	DisplayCoordinator coord{[this](KorvaneMsgFrame& fr) {
		responses.push_back(fr);
		return 0;
	}};
};

// The table's rules: the highest priority is shown; priorities 2 and 1 together use both lanes in
// dual mode; priority 6 takes the screen from the clock; a single text with position
// eDISMODE_CLOCK puts the clock on top. An empty set blanks lane 0 and leaves the clock, or blanks
// both lanes if the clock is off.
TEST_F(Coordination, LargeDisplayDeliveryFollowsPriorityAndClockRules)
{
	struct Case {
		std::string file;
		bool clock;
		eDISMODE position;
		std::string lane0, lane1;  // "-": nothing sent on that lane
		eDISMODE mode;
	} cases[] = {
		{line("a", 3, "three") + line("b", 5, "five") + line("c", 3, "again"), true, eDISMODE_MSG_CLOCK_BOTTOM,
		 "FIVE", "-", eDISMODE_MSG_CLOCK_BOTTOM},
		{line("a", 2, "two") + line("b", 1, "one"), true, eDISMODE_CLOCK, "TWO", "ONE", eDISMODE_MSG_DUAL},
		{line("a", 6, "full"), true, eDISMODE_MSG_CLOCK_BOTTOM, "FULL", "-", eDISMODE_MSG},
		{line("a", 1, "single"), true, eDISMODE_CLOCK, "SINGLE", "-", eDISMODE_MSG_CLOCK_TOP},
		{line("a", 1, "single"), false, eDISMODE_CLOCK, "SINGLE", "-", eDISMODE_MSG},
		{"", true, eDISMODE_CLOCK, " ", "-", eDISMODE_CLOCK},
		{"", false, eDISMODE_CLOCK, " ", " ", eDISMODE_MSG},
	};
	uint16_t seq = 1;
	for (const auto& c : cases) {
		coord.setRKTParams(eTIMEFORMAT_12HR, eDisBriHigh, eFlashBriHigh, true, c.clock, c.position, 3);
		// A new display each time: the driver remembers what it showed.
		KorvaneMsgFrame fr = discovery(serial(seq++), eDevTypeDisplayXL);
		coord.displayxl_handle_discovery(fr);
		// Written as the kept set, which DisplayMessageReady delivers from. The drain after it
		// drops the frames that the discovery caused.
		root.write(backupMessagePath, c.file);
		drain();
		ASSERT_TRUE(coord.DisplayMessageReady());
		auto frames = drain();
		auto starts = withId(frames, eCanMsgDis_MsgStartWPriority);
		std::string lanes[2] = {"-", "-"};
		// Texts follow their start frame; read them back per lane.
		std::string text;
		// -1 means that no start frame has been seen. A text is stored when the next start frame
		// arrives, and the last one after the loop, since nothing follows it.
		int lane = -1;
		for (const auto& s : frames) {
			if (s.msgId == eCanMsgDis_MsgStartWPriority) {
				if (lane >= 0)
					lanes[lane] = text.c_str();
				// Byte 3 of the start frame is the lane; it indexes `lanes`, so it must be 0 or 1.
				lane = s.data[3];
				text.clear();
			} else if (s.msgId == eCanMsgDis_MsgData) {
				text.append(s.data.begin(), s.data.end());
			}
		}
		if (lane >= 0)
			lanes[lane] = text.c_str();
		EXPECT_EQ(lanes[0], c.lane0) << c.file;
		EXPECT_EQ(lanes[1], c.lane1) << c.file;
		auto modes = withId(frames, eCanMsgDis_ModeRequest);
		ASSERT_FALSE(modes.empty()) << c.file;
		EXPECT_EQ(modes.back().data[0], c.mode) << c.file;
	}
}

TEST_F(Coordination, DiscoveryAnswersAndTheLastKindOfDisplayWins)
{
	// Set before the discovery because the response carries these values: 0xCAFE as crc and the 7
	// in byte 0, followed by port 25 and the 0x2D set below.
	coord.setFirmwareInfo(eDevTypeDisplay, {0xCAFE, 3, 7});
	coord.setDISPCOS(0x2D);
	KorvaneMsgFrame wall = discovery(serial(50), eDevTypeDisplay);
	coord.display_handle_discovery(wall);
	ASSERT_EQ(responses.size(), 1u);
	EXPECT_EQ(responses[0].m_msgData.u8SN[0], 7);
	EXPECT_EQ(responses[0].m_msgData.u8SN[1], 25);
	EXPECT_EQ(responses[0].m_msgData.u8SN[2], 0x2D);
	EXPECT_EQ(responses[0].m_msgData.msg_discovery.res.crc, 0xCAFEu);
	EXPECT_TRUE(coord.displayDetected());
	EXPECT_TRUE(coord.getDisplayDetected());

	KorvaneMsgFrame xl = discovery(serial(51), eDevTypeDisplayXL);
	coord.displayxl_handle_discovery(xl);
	// A wall display and a large display exclude each other: the newer discovery removes the older
	// kind, so display() is null here.
	EXPECT_FALSE(coord.displayDetected());
	EXPECT_TRUE(coord.displayXLDetected());
	EXPECT_EQ(coord.display(), nullptr);

	KorvaneMsgFrame wall2 = discovery(serial(52), eDevTypeDisplay);
	coord.display_handle_discovery(wall2);
	EXPECT_TRUE(coord.displayDetected());
	EXPECT_FALSE(coord.displayXLDetected());

	KorvaneMsgFrame strobe = discovery(serial(53), eDevTypeStrobe);
	coord.strobe_handle_discovery(strobe);
	EXPECT_TRUE(coord.strobeDetected());
	EXPECT_EQ(responses.back().m_msgHeader.hid, HashSerialNumberV2(serial(53)));

	// Collects the commands of kind Run in order. The wall display's marker appears twice because
	// that kind is installed again after the large display had replaced it.
	std::vector<std::vector<std::string>> runs;
	for (const auto& c : commands.calls())
		if (c.kind == platform::RecordingCommandRunner::Call::Run)
			runs.push_back(c.argv);
	EXPECT_EQ(runs, (std::vector<std::vector<std::string>>{{"touch", platform::path("/etc/korvane/plxdetected")},
								{"touch", platform::path("/etc/korvane/rktdetected")},
								{"touch", platform::path("/etc/korvane/plxdetected")},
								{"touch", platform::path("/etc/korvane/strobedetected")}}))
		<< "a marker whenever its kind of display is installed anew";
}

TEST_F(Coordination, ANewMessageSetIsTakenInDeliveredAndKept)
{
	KorvaneMsgFrame wall = discovery(serial(60), eDevTypeDisplay);
	coord.display_handle_discovery(wall);
	drain();
	// Text and strobe come from different messages: m2 has priority 4 and is shown, while its
	// "no-change" leaves the strobe to m1's slow pattern with 2 cycles.
	const std::string set = line("m1", 2, "Lunch", "slow") + line("m2", 4, "Fire drill");
	root.write(incomingMessagePath, set);
	root.write(backupMessagePath, "old\n");
	coord.Process();
	EXPECT_FALSE(root.exists(incomingMessagePath));
	EXPECT_EQ(root.read(backupMessagePath), set);
	auto frames = drain();
	auto strobe = withId(frames, eCanMsgDis_MsgStrobe);
	ASSERT_EQ(strobe.size(), 1u);
	EXPECT_EQ(strobe[0].data, (std::vector<uint8_t>{eColorAmber, eFlashBriHigh, eFP_SLOW, 2, 0}));
	EXPECT_EQ(textOf(frames).c_str(), std::string("Fire drill"));

	// Nothing new and nothing expired: nothing is sent again.
	coord.Process();
	EXPECT_TRUE(drain().empty());
}

// A set written while the previous one is being taken in and delivered is
// not deleted unread: the next pass delivers it.
TEST_F(Coordination, ASetWrittenDuringDeliveryIsDeliveredNext)
{
	KorvaneMsgFrame wall = discovery(serial(61), eDevTypeDisplay);
	coord.display_handle_discovery(wall);
	drain();
	const std::string first = line("m1", 2, "Lunch");
	const std::string second = line("m2", 4, "Fire drill");
	bool written = false;
	// Fires during the first pass's copy. That pass must still deliver "Lunch" and leave the newly
	// written file in place for the second pass.
	duringTakeIn = [&] {
		root.write(incomingMessagePath, second);
		written = true;
	};
	root.write(incomingMessagePath, first);
	coord.Process();
	EXPECT_EQ(textOf(drain()).c_str(), std::string("Lunch"));
	// If no copy command ran, the hook did not fire; the second set is then written between the
	// passes, so the rest of the test still holds.
	if (!written)
		root.write(incomingMessagePath, second);
	coord.Process();
	EXPECT_EQ(textOf(drain()).c_str(), std::string("Fire drill"));
	EXPECT_EQ(root.read(backupMessagePath), second);
	EXPECT_FALSE(root.exists(incomingMessagePath));
}

TEST_F(Coordination, AMessageThatExpiresWhileShownMakesWayForTheNext)
{
	// The expiry is read as local time, so the zone is pinned to make 12:00:30 fall 30 seconds
	// after the wall time set below.
	setenv("TZ", "UTC", 1);
	tzset();
	clock.setWall(std::chrono::system_clock::from_time_t(1780315200));  // 2026-06-01 12:00:00
	KorvaneMsgFrame wall = discovery(serial(65), eDevTypeDisplay);
	coord.display_handle_discovery(wall);
	// Priority 5 hides "Long" until the message expires. At 12:00:30 it is still valid; at
	// 12:00:31 "Long" takes over without a new file being written.
	root.write(incomingMessagePath,
		   std::string(R"({"id":"s","priority":"5","expires":"2026-06-01 12:00:30","text":"Short"})") + "\n" +
			   line("l", 1, "Long"));
	coord.Process();
	EXPECT_EQ(textOf(drain()).c_str(), std::string("Short"));
	clock.advance(30s);
	coord.Process();
	EXPECT_TRUE(drain().empty()) << "expiring exactly now still shows";
	clock.advance(1s);
	coord.Process();
	EXPECT_EQ(textOf(drain()).c_str(), std::string("Long"));
}

TEST_F(Coordination, RegistrationBringsTheDisplayUpOrShowsTheFailure)
{
	KorvaneMsgFrame wall = discovery(serial(70), eDevTypeDisplay);
	coord.display_handle_discovery(wall);
	root.write(backupMessagePath, line("k", 1, "kept"));
	drain();

	// Becoming registered sends the time first and ends in clock mode. The kept set is copied back
	// as the incoming file, so a later pass delivers it the normal way. drain(true) is needed
	// because the date frame is checked here.
	coord.setRegistration(true);
	auto up = drain(true);
	ASSERT_GE(up.size(), 4u);
	EXPECT_EQ(up[0].msgId, eCanMsgDis_NTCRequest);
	EXPECT_EQ(withId(up, eCanMsgDis_ModeRequest).back().data[0], eDISMODE_CLOCK);
	EXPECT_EQ(root.read(incomingMessagePath), root.read(backupMessagePath)) << "kept set handed back for the pump";

	coord.setRegistration(true);
	EXPECT_TRUE(drain().empty()) << "no change, no action";

	coord.setRegistration(false);
	EXPECT_EQ(textOf(drain()).c_str(), std::string("UnRegistered"));
	coord.sendRestartMessage();
	EXPECT_EQ(textOf(drain()).c_str(), std::string("Restarting"));
}

TEST_F(Coordination, AddressTextOnTheWallDisplay)
{
	coord.displayIPandMAC();
	EXPECT_TRUE(commands.calls().empty()) << "no wall display: nothing to do";

	KorvaneMsgFrame wall = discovery(serial(80), eDevTypeDisplay);
	coord.display_handle_discovery(wall);
	// Three forms of the tool's answer: no valid address, an address with interface prefix and
	// newline, which are both stripped, and a bare address used as it stands.
	struct Case {
		std::string answer, shown;
	} cases[] = {
		{"NOT_VALID\n", "NO VALID IP ADDRESS MAC:00:11:22:33:44:55"},
		{"eth0:10.1.2.3\n", "IP:10.1.2.3 MAC:00:11:22:33:44:55"},
		{"10.9.8.7", "IP:10.9.8.7 MAC:00:11:22:33:44:55"},
	};
	for (const auto& c : cases) {
		drain();
		validateIP = c.answer;
		coord.displayIPandMAC();
		EXPECT_EQ(textOf(drain()).c_str(), c.shown);
		EXPECT_FALSE(coord.displayDiscovered());
	}
}

TEST_F(Coordination, LargeDisplaySettingsAndClockSync)
{
	// The last argument selects the clock colour: 25 ends as red here, 12 as cyan below.
	coord.setRKTParams(eTIMEFORMAT_24HR, eDisBriLow, eFlashBriLow, true, true, eDISMODE_MSG_CLOCK_TOP, 25);
	EXPECT_EQ(coord.xlParams().clockColor, eClockColor_Red);
	KorvaneMsgFrame xl = discovery(serial(90), eDevTypeDisplayXL);
	coord.displayxl_handle_discovery(xl);
	drain();

	coord.setRKTParams(eTIMEFORMAT_24HR, eDisBriMed, eFlashBriLow, true, true, eDISMODE_MSG_CLOCK_TOP, 12);
	coord.pushRKTParamsToDisplayXL();
	auto pushed = drain(true);
	ASSERT_GE(pushed.size(), 4u);
	EXPECT_EQ(pushed[0].msgId, eCanMsgDis_MsgSetBrightenss);
	EXPECT_EQ(pushed[0].data[0], eDisBriMed);
	EXPECT_EQ(pushed[1].msgId, eCanMsgDis_MsgClockColor);
	EXPECT_EQ(pushed[1].data[0], eClockColor_Cyan);
	EXPECT_EQ(pushed[2].msgId, eCanMsgDis_NTCRequest);
	EXPECT_EQ(pushed[2].data[6], eTIMEFORMAT_24HR);
	EXPECT_EQ(pushed[3].msgId, eCanMsgDis_ModeRequest);
	EXPECT_EQ(pushed[3].data[0], eDISMODE_MSG_CLOCK_TOP);

	coord.Process();
	EXPECT_TRUE(withId(drain(true), eCanMsgDis_NTCRequest).empty());
	// Right after the push no date is due; 5 minutes later a single pass sends exactly one.
	clock.advance(5min);
	coord.Process();
	EXPECT_EQ(withId(drain(true), eCanMsgDis_NTCRequest).size(), 1u);
}

}  // namespace

namespace {

// Holds every frame a large display is sent until the test opens it, so a
// caller that waited on the display would still be inside its call. A frame
// sent on the caller's own thread, or a hold that ran out, is the fault.
class DisplayGate {
public:
	// `caller` is the thread under test. held_ starts at 0 for each shut, while faults_ adds up
	// over the whole test, so one fault fails the later checks too.
	void shut(std::thread::id caller)
	{
		std::lock_guard lk(m_);
		open_ = false;
		caller_ = caller;
		held_ = 0;
	}
	void open()
	{
		{
			std::lock_guard lk(m_);
			open_ = true;
		}
		cv_.notify_all();
	}
	void pass()
	{
		std::unique_lock lk(m_);
		// The caller must not wait here: it is the thread that opens the gate later, so it would
		// block itself until the time limit. It is counted and let through instead.
		if (std::this_thread::get_id() == caller_ && !open_) {
			++faults_;
			return;
		}
		// Counted before waiting; the notify wakes waitHeld, which shares the condition variable
		// with the frames being held.
		++held_;
		cv_.notify_all();
		// wait_for tests open_ first, so with the gate open a frame passes at once. While it waits
		// the lock is free, which lets open() in. A hold past the limit counts as a fault.
		if (!cv_.wait_for(lk, testsupport::eventBound(10s), [this] { return open_; }))
			++faults_;
	}
	bool waitHeld()
	{
		std::unique_lock lk(m_);
		// A fault ends the wait too and returns true; the failure is then reported through
		// faults().
		return cv_.wait_for(lk, testsupport::eventBound(10s), [this] { return held_ > 0 || faults_ > 0; });
	}
	int faults()
	{
		std::lock_guard lk(m_);
		return faults_;
	}

private:
	// Guards the fields below, which the test thread and the worker both use. open_ starts true,
	// so frames sent before the first shut pass freely.
	std::mutex m_;
	std::condition_variable cv_;
	bool open_ = true;
	std::thread::id caller_;
	int held_ = 0;
	int faults_ = 0;
};

// A large display's socket: it takes `accept` frames (all when negative),
// then reports a full queue for good; each frame waits at the gate first.
class SlowDisplaySocket : public platform::CanSocket {
public:
	SlowDisplaySocket(int accept, DisplayGate& gate) : left_(accept), gate_(gate) {}
	int setFilters(const std::vector<can_filter>&) override { return 0; }
	int send(const can_frame&) override
	{
		// The gate comes before the count, so a refused frame is held too and waitHeld also works
		// for a display that takes nothing.
		gate_.pass();
		// With accept = 10, ten frames return 0 and later ones ENOBUFS, since left_ stays at 0. A
		// negative value is not counted down and so does not run out.
		if (left_ == 0)
			return ENOBUFS;
		if (left_ > 0)
			--left_;
		return 0;
	}
	int receive(can_frame&, int) override { return 0; }
	int fd() const override { return -1; }
	int interfaceIndex() const override { return 1; }

private:
	std::atomic<int> left_;
	DisplayGate& gate_;
};

// The display side as the bus manager runs it: a worker of its own, the
// real clock, and large displays that are slow to take frames or take
// none (unplugged).
class DisplayWorker : public testing::Test {
protected:
	DisplayWorker()
	{
		commands.answerWith([](const platform::RecordingCommandRunner::Call& c) {
			copyLikeCp(c);
			return platform::CommandResult{true, 0, ""};
		});
		coord.setWatchdogPet([this] { ++pets; });
	}

	// Runs `call` with the display's frames held: the call must return
	// before any frame goes out, and (when `sends`) the worker then reach the
	// display.
	void whileFramesHeld(const std::function<void()>& call, bool sends)
	{
		gate.shut(std::this_thread::get_id());
		call();
		if (sends) {
			EXPECT_TRUE(gate.waitHeld()) << "the worker sends to the display";
		}
		gate.open();
		// Idle must be reached after the gate opens and before faults() is read, or frames still
		// on their way would be missed.
		ASSERT_TRUE(coord.waitIdle(testsupport::eventBound(10s)));
		EXPECT_EQ(gate.faults(), 0) << "a frame was sent on the caller's thread or the caller waited for it";
	}

	testsupport::TempRoot root;
	platform::RecordingCommandRunner commands;
	platform::ScopedCommandRunner scopedCommands{commands};
	// Atomic because the worker can raise it while the test thread reads it.
	std::atomic<int> pets{0};
	DisplayGate gate;
	// Declared after `gate` and so destroyed before it; the display sockets hold a reference to
	// the gate.
	DisplayCoordinator coord{[](KorvaneMsgFrame&) { return 0; }};
};

// Neither the receive thread (discovery while registered) nor the run loop
// (a message set per pass) waits on a large display that takes its frames
// slowly or not at all: each call returns while the display's frames are
// held, and the worker sends them; the bring-up pets the watchdog.
TEST_F(DisplayWorker, ASlowOrUnpluggedLargeDisplayCostsTheRunLoopNothing)
{
	struct Case {
		const char* name;
		int accept;
	} cases[] = {{"takes every frame", -1}, {"takes nothing", 0}, {"takes ten frames", 10}};
	coord.startWorker();
	// Registration comes first and its work is waited out, so the discoveries below bring displays
	// up while registered.
	coord.setRegistration(true);
	ASSERT_TRUE(coord.waitIdle(testsupport::eventBound(10s)));
	uint16_t seq = 300;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// The opener refers to an entry of `cases`, which lives to the end of the test, past
		// stopWorker. It is set before the discovery that brings the new display up.
		coord.setSocketOpener(
			[this, &c](const char*) { return std::make_unique<SlowDisplaySocket>(c.accept, gate); });
		const int petsBefore = pets;
		KorvaneMsgFrame fr = discovery(serial(seq++), eDevTypeDisplayXL);
		whileFramesHeld([&] { EXPECT_TRUE(coord.displayxl_handle_discovery(fr)); }, false);
		for (int i = 0; i < 3; ++i) {
			SCOPED_TRACE("message " + std::to_string(i));
			// Two texts of 300 characters need 38 data frames each at 8 bytes a frame, so the
			// display that takes ten runs out of room partway.
			root.write(incomingMessagePath, line("a" + std::to_string(i), 1, std::string(300, 'x')) +
								line("b" + std::to_string(i), 2, std::string(300, 'y')));
			whileFramesHeld([&] { coord.Service(); }, true);
			// The file is gone by now because whileFramesHeld waits until the worker is idle.
			EXPECT_FALSE(root.exists(incomingMessagePath)) << "taken in by the worker";
		}
		EXPECT_GT(pets, petsBefore) << "the bring-up pets the watchdog";
	}
	coord.stopWorker();
}

}  // namespace
