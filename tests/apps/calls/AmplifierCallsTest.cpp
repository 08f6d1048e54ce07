// The amplifiers' call owner on the multi-channel page output of a
// two-channel, two-port unit whose ports also share a third path (as the
// two-port network amplifier's mono path feeds both), a fake SIP side and
// a run loop the test turns: a page packet, an all-call or a call's end
// delivered at the racing moment, and what the channels, ports, paths and
// the call's sound device are afterwards.
#include "AmplifierCalls.h"
#include "CallController.h"
#include "MultiChannelTestUnit.h"
#include "media/MediaStack.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace pagingtest;

constexpr unsigned kCall = NORM_INTERCOM_PRIORITY;
constexpr unsigned kShared = 2;

// The user agent as the owner sees it.
class FakeSignals : public AmplifierCallSignals {
public:
	bool Info(int callId, sua_call_info& info) override
	{
		const auto it = calls.find(callId);
		if (it == calls.end())
			return false;
		info = it->second;
		return true;
	}
	void Answer(int callId, unsigned code) override { answers.emplace_back(callId, code); }
	void HangUpAllLater() override { ++hangUps; }
	int ConfSlot(int) override { return -1; }
	const char* StreamName(int) override { return nullptr; }

	// A call to `port` comes in.
	void incoming(int callId, unsigned port)
	{
		sua_call_info info;
		info.id = callId;
		info.state = SUA_INV_STATE_INCOMING;
		calls[callId] = info;
		ports[callId] = port;
	}
	void state(int callId, sua_inv_state state) { calls[callId].state = state; }
	void media(int callId) { calls[callId].media_status = SUA_CALL_MEDIA_ACTIVE; }
	unsigned answer(int callId) const
	{
		for (const auto& [id, code] : answers)
			if (id == callId)
				return code;
		return 0;
	}

	std::map<int, sua_call_info> calls;
	std::map<int, unsigned> ports;
	std::vector<std::pair<int, unsigned>> answers;
	unsigned hangUps = 0;
};

// Ports 1 and 2 each have their path (0, 1); a page for both plays on the
// shared path, which feeds both ports. A path takes no page while a port
// it feeds plays something more urgent; a call's device shares its port's
// path and the shared one (as on the two-port network amplifier), or no
// path (as on the units whose calls play on their channel's device). The
// run loop's work waits until the test runs it.
class FakeAmp : public FakeUnit, public AmplifierCallUnit {
public:
	FakeAmp() : FakeUnit(3) {}

	void PostPageWork(std::function<void()> work) override { post(std::move(work)); }
	void PostCallWork(std::function<void()> work) override { post(std::move(work)); }
	// Runs the queued work, and what it queues.
	void runLoop()
	{
		for (;;) {
			std::function<void()> work;
			{
				std::lock_guard<std::mutex> lock(queueMutex);
				if (queue.empty())
					return;
				work = std::move(queue.front());
				queue.pop_front();
			}
			work();
		}
	}
	void post(std::function<void()> work)
	{
		std::lock_guard<std::mutex> lock(queueMutex);
		queue.push_back(std::move(work));
	}

	unsigned SoundPathOf(unsigned channel, const std::vector<unsigned>& ports) override
	{
		if (bridged)
			return channel - 1;
		if (ports.size() == 2)
			return kShared;
		return ports.size() == 1 ? ports[0] - 1 : kNoSoundPath;
	}
	bool ClearSoundPath(unsigned path, unsigned priority, std::vector<unsigned>&) override
	{
		for (unsigned port : fedBy(path))
			if (out->PortPriority(port) < priority)
				return false;
		return true;
	}
	std::vector<unsigned> OutputsOf(const std::vector<unsigned>& ports) override
	{
		if (bridged && !ports.empty())
			return {1};
		return ports;
	}
	std::vector<unsigned> PathsOfCall(unsigned output) override
	{
		if (!callSharesPaths)
			return {};
		return {output - 1, kShared};
	}
	bool PagesSuspended() const override
	{
		// The connect has begun: nothing of it is decided yet.
		if (onConnect)
			std::exchange(onConnect, nullptr)();
		return false;
	}

	unsigned PortOfCall(const sua_call_info& info) override { return signals->ports[info.id]; }
	void OtherCallEnded(int callId) override { log.push_back("other call ended " + std::to_string(callId)); }
	void CallTakesOutput(const AmplifierCall& call) override
	{
		log.push_back("call takes output " + std::to_string(call.output));
		// The call's set-up has begun: its device is still to open.
		if (onCallTakesOutput)
			std::exchange(onCallTakesOutput, nullptr)();
	}
	std::optional<CallDevice> CallDeviceOf(const AmplifierCall&) override { return device; }
	void CallLeavesOutput(const AmplifierCall& call, const CallReturn& back) override
	{
		if (back.output)
			log.push_back("call leaves output " + std::to_string(call.output));
		if (back.channel)
			log.push_back("call leaves channel " + std::to_string(call.channel));
	}

	static std::vector<unsigned> fedBy(unsigned path)
	{
		return path == kShared ? std::vector<unsigned>{1, 2} : std::vector<unsigned>{path + 1};
	}

	std::mutex queueMutex;
	std::deque<std::function<void()>> queue;
	FakeSignals* signals = nullptr;
	std::optional<CallDevice> device;
	bool callSharesPaths = true;
	// One channel plays every port on output 1, on the channel's path; the
	// call plays on that path's device.
	bool bridged = false;
	// Called once, as the next page connect begins.
	mutable std::function<void()> onConnect;
	// Called once, as the next call's set-up writes its output.
	std::function<void()> onCallTakesOutput;
};

const AmplifierCallPolicy kCalls = {
	.sender = "test",
	.busyText = "busy ",
	.busyEnd = "",
};

class AmplifierCallsTest : public MultiChannelTest<FakeAmp> {
protected:
	explicit AmplifierCallsTest(std::vector<unsigned> running = {}) : MultiChannelTest<FakeAmp>(std::move(running)) {}

	void SetUp() override
	{
		MultiChannelTest<FakeAmp>::SetUp();
		unit_.signals = &signals_;
		pages_.SetCalls(&calls_);
		g_incoming_intercom_call = 0;
	}
	void TearDown() override
	{
		pages_.SetCalls(nullptr);
		sm_close_snd_dev();
		g_incoming_intercom_call = 0;
		MultiChannelTest<FakeAmp>::TearDown();
	}

	// Call `id` to `port` comes in and is answered.
	unsigned callIn(int id, unsigned port)
	{
		signals_.incoming(id, port);
		calls_.OnIncomingCall(id, nullptr);
		return signals_.answer(id);
	}
	void confirm(int id)
	{
		signals_.state(id, SUA_INV_STATE_CONFIRMED);
		calls_.OnCallState(id);
	}
	void end(int id)
	{
		signals_.state(id, SUA_INV_STATE_DISCONNECTED);
		calls_.OnCallState(id);
	}

	FakeSignals signals_;
	CallController first_, second_;
	AmplifierCalls calls_{kCalls, unit_, pages_, {&first_, &second_}, &signals_};
};

// A call to a port that a page for both ports plays on their shared path:
// the call's priority, channel and port are taken in one step, so a page
// packet that comes right after the take, before the paths' devices have
// let go on the run loop, or right after they have, finds the shared path
// closed to it and does not take it back over the call.
TEST_F(AmplifierCallsTest, APagePacketAsThePathsLetGoDoesNotTakeThemBack)
{
	struct Case {
		const char* name;
		// The run loop has let the paths go when the packet comes.
		bool afterDeviceWork;
	} cases[] = {{"before the device work", false}, {"after the device work", true}};
	int id = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		MediaStream* both = page(5, {1, 2});
		pages_.OnPacket(both);
		unit_.runLoop();
		ASSERT_NE(path(kShared)->GetSoundPort(), nullptr);
		const size_t opens = opened();
		unit_.log.clear();

		EXPECT_EQ(callIn(id, 1), 200u);
		EXPECT_EQ(port(1), kCall);
		if (c.afterDeviceWork)
			unit_.runLoop();
		pages_.OnPacket(both);
		unit_.runLoop();
		EXPECT_EQ(path(kShared)->GetSoundPort(), nullptr) << "the page plays through the call";
		EXPECT_EQ(opened(), opens);
		EXPECT_EQ(port(1), kCall);
		EXPECT_FALSE(unit_.logged("route 1>1")) << testing::PrintToString(unit_.log);
		EXPECT_TRUE(unit_.logged("call takes output 1")) << testing::PrintToString(unit_.log);
		end(id++);
		unit_.runLoop();
		EXPECT_EQ(port(1), kIdle);
		for (unsigned channel : {1u, 2u})
			pages_.Finished(channel);
		unit_.runLoop();
	}
}

// A call that comes while a page's sound port opens (the page has decided
// its channel and port): the call outranks the page and takes its port;
// the paths that feed the call's port let go of the page, which plays
// nowhere over the call, and whose next packet leaves the call alone.
TEST_F(AmplifierCallsTest, ACallWhileAPageConnectsTakesItsPortFromThePage)
{
	MediaStream* zone = page(5, {1});
	bool called = false;
	mediatest::fakeDevices().onPlaybackOpen = [&](const std::string&) {
		if (!std::exchange(called, true)) {
			EXPECT_EQ(callIn(0, 1), 200u);
		}
	};
	pages_.OnPacket(zone);
	unit_.runLoop();
	ASSERT_TRUE(called);
	const unsigned channel = pages_.Channels().ChannelOfCall(0);
	ASSERT_NE(channel, 0u);
	EXPECT_EQ(pages_.Channels().Priority(channel), kCall);
	EXPECT_EQ(port(1), kCall);
	EXPECT_EQ(path(0)->GetSoundPort(), nullptr) << "the page plays through the call";
	EXPECT_FALSE(connected(zone));
	EXPECT_FALSE(unit_.logged("route 1>1")) << testing::PrintToString(unit_.log);

	// Its next packet finds no channel that outranks the call's port.
	pages_.OnPacket(zone);
	unit_.runLoop();
	EXPECT_EQ(port(1), kCall);
	EXPECT_EQ(path(0)->GetSoundPort(), nullptr);
	end(0);
	unit_.runLoop();
	EXPECT_EQ(port(1), kIdle);
}

// An emergency all-call over a call connects at once: the call's hang-up
// is posted to the SIP loop, not waited for. The call's end, which comes
// after, gives back only what the all-call did not take: never the
// all-call's channel or port. The all-call takes the idle channel of a
// two-channel unit, and the call's own on a unit that runs one channel.
struct AllCallOverCallCase {
	const char* name;
	// The channels the unit runs.
	std::vector<unsigned> running;
	// The channel the all-call takes.
	unsigned allCallChannel;
	std::vector<std::string> left;
};

void PrintTo(const AllCallOverCallCase& c, std::ostream* os)
{
	*os << c.name;
}

class AllCallOverCallTest : public AmplifierCallsTest, public testing::WithParamInterface<AllCallOverCallCase> {
protected:
	AllCallOverCallTest() : AmplifierCallsTest(GetParam().running) {}
};

TEST_P(AllCallOverCallTest, AnAllCallOverACallConnectsAtOnceAndKeepsWhatItTook)
{
	const AllCallOverCallCase& c = GetParam();
	const int id = 0;
	ASSERT_EQ(callIn(id, 1), 200u);
	confirm(id);
	unit_.runLoop();
	unit_.log.clear();

	MediaStream* allCall = page(E_ALL_CALL_PRIORITY, {1});
	const unsigned before = signals_.hangUps;
	pages_.OnPacket(allCall);
	EXPECT_EQ(signals_.hangUps, before + 1);
	EXPECT_TRUE(connected(allCall));
	EXPECT_EQ(port(1), unsigned(E_ALL_CALL_PRIORITY));
	EXPECT_NE(path(0)->GetSoundPort(), nullptr);
	unit_.runLoop();
	unit_.log.clear();

	end(id);
	unit_.runLoop();
	EXPECT_EQ(unit_.log, c.left);
	EXPECT_TRUE(connected(allCall));
	EXPECT_EQ(pages_.Channels().Priority(c.allCallChannel), unsigned(E_ALL_CALL_PRIORITY));
	EXPECT_EQ(port(1), unsigned(E_ALL_CALL_PRIORITY));
	EXPECT_NE(path(0)->GetSoundPort(), nullptr);
	EXPECT_FALSE(calls_.CallUp());

	pages_.Finished(c.allCallChannel);
	unit_.runLoop();
	EXPECT_EQ(port(1), kIdle);
}

const AllCallOverCallCase kAllCallOverCallCases[] = {
	{"AnotherChannel", {1, 2}, 2, {"call leaves channel 1"}},
	{"TheCallsChannel", {1}, 1, {}},
};

INSTANTIATE_TEST_SUITE_P(Units, AllCallOverCallTest, testing::ValuesIn(kAllCallOverCallCases),
			 [](const testing::TestParamInfo<AllCallOverCallCase>& info) { return std::string(info.param.name); });

// An INVITE at each step of an emergency all-call's connect: as the connect
// begins, while the all-call's sound port opens (it has decided its
// channel and port), and once it is connected; on the all-call's port and
// on another; with the call's device on its port's paths or on its
// channel's own. A call taken before the all-call's decision is hung up
// (displaced) and never opens its device; one that comes after is refused
// busy on the all-call's port, and on another port plays on a channel and
// port of its own. No call is left connected to nothing, and the all-call
// keeps its channel, port and sound port whatever the call does.
TEST_F(AmplifierCallsTest, AnInviteAtEachStepOfAnAllCallsConnect)
{
	enum class At { ConnectBegins, SoundPortOpens, Connected };
	struct Case {
		const char* name;
		At at;
		unsigned allCallPort;
		unsigned answer;
		bool hungUp;
	} cases[] = {
		{"as the connect begins, its port", At::ConnectBegins, 1, 200, true},
		{"as its sound port opens, its port", At::SoundPortOpens, 1, 486, false},
		{"once connected, its port", At::Connected, 1, 486, false},
		{"as the connect begins, another port", At::ConnectBegins, 2, 200, true},
		{"as its sound port opens, another port", At::SoundPortOpens, 2, 200, false},
		{"once connected, another port", At::Connected, 2, 200, false},
	};
	unit_.device = AmplifierCallUnit::CallDevice{0, 0};
	int id = 0;
	for (const bool sharesPaths : {false, true}) {
		unit_.callSharesPaths = sharesPaths;
		for (const Case& c : cases) {
			SCOPED_TRACE(std::string(c.name) + (sharesPaths ? ", device on the port's paths" : ""));
			const int call = id++;
			signals_.incoming(call, 1);
			const auto invite = [&] { calls_.OnIncomingCall(call, nullptr); };
			MediaStream* allCall = page(E_ALL_CALL_PRIORITY, {c.allCallPort});
			const unsigned hangUps = signals_.hangUps;
			bool invited = false;
			if (c.at == At::ConnectBegins)
				unit_.onConnect = [&] {
					invited = true;
					invite();
				};
			if (c.at == At::SoundPortOpens)
				mediatest::fakeDevices().onPlaybackOpen = [&](const std::string&) {
					if (!std::exchange(invited, true))
						invite();
				};
			pages_.OnPacket(allCall);
			mediatest::fakeDevices().onPlaybackOpen = nullptr;
			if (c.at == At::Connected) {
				invited = true;
				invite();
			}
			ASSERT_TRUE(invited);
			unit_.runLoop();

			EXPECT_EQ(signals_.answer(call), c.answer);
			EXPECT_EQ(signals_.hangUps, hangUps + (c.hungUp ? 1 : 0)) << "the call's BYE";
			const unsigned allCallChannel = pages_.Channels().ChannelOf(E_ALL_CALL_PRIORITY);
			ASSERT_NE(allCallChannel, 0u);
			EXPECT_TRUE(connected(allCall));
			EXPECT_EQ(port(c.allCallPort), unsigned(E_ALL_CALL_PRIORITY));
			EXPECT_NE(path(c.allCallPort - 1)->GetSoundPort(), nullptr) << "the all-call is silent";
			if (c.answer == 200 && !c.hungUp) {
				// The call plays on a channel and port of its own.
				const unsigned channel = pages_.Channels().ChannelOfCall(call);
				EXPECT_NE(channel, 0u) << "the call is connected to nothing";
				EXPECT_NE(channel, allCallChannel);
				EXPECT_EQ(pages_.Channels().Priority(channel), kCall);
				EXPECT_EQ(port(1), kCall);
				EXPECT_NE(media_stack_snd_port(), nullptr);
			} else {
				// Nothing of the call holds an output or plays over the all-call.
				EXPECT_EQ(media_stack_snd_port(), nullptr) << "the call's device plays over the all-call";
				EXPECT_FALSE(unit_.logged("call takes output 1")) << testing::PrintToString(unit_.log);
			}

			if (c.answer == 200) {
				end(call);
				unit_.runLoop();
			}
			EXPECT_EQ(port(c.allCallPort), unsigned(E_ALL_CALL_PRIORITY)) << "the call's end took the all-call's port";
			EXPECT_NE(path(c.allCallPort - 1)->GetSoundPort(), nullptr);
			pages_.Finished(allCallChannel);
			unit_.runLoop();
			EXPECT_EQ(port(1), kIdle);
			EXPECT_EQ(port(2), kIdle);
			EXPECT_FALSE(calls_.CallUp());
			EXPECT_EQ(media_stack_snd_port(), nullptr);
			unit_.log.clear();
		}
	}
}

// One call at a time: a second call while one is up is refused busy, and
// its end touches nothing of the first; the first call's end frees its
// channel for the next one only once its device and channel are back.
TEST_F(AmplifierCallsTest, ASecondCallIsRefusedBusyAndItsEndLeavesTheFirstAlone)
{
	ASSERT_EQ(callIn(0, 1), 200u);
	confirm(0);
	unit_.runLoop();
	unit_.log.clear();
	EXPECT_EQ(callIn(1, 2), 486u);
	end(1);
	unit_.runLoop();
	EXPECT_EQ(unit_.log, std::vector<std::string>{"other call ended 1"});
	EXPECT_EQ(port(1), kCall);
	EXPECT_EQ(port(2), kIdle);
	EXPECT_TRUE(first_.IsCallPending() || first_.IsCallInProgress());

	end(0);
	EXPECT_EQ(callIn(2, 2), 486u) << "before the run loop gave the channel back";
	unit_.runLoop();
	EXPECT_EQ(port(1), kIdle);
	EXPECT_EQ(callIn(3, 2), 200u);
}

// The call's sound device opens and closes on the run loop in the order
// the call's events came: a call that ends before its set-up ran opens
// nothing, and one that ran is closed at its end.
TEST_F(AmplifierCallsTest, TheCallsDeviceOpensAndClosesOnTheRunLoopInOrder)
{
	unit_.device = AmplifierCallUnit::CallDevice{0, 0};
	ASSERT_EQ(callIn(0, 1), 200u);
	end(0);
	unit_.runLoop();
	EXPECT_EQ(opened(), 0u);
	EXPECT_EQ(media_stack_snd_port(), nullptr);

	ASSERT_EQ(callIn(1, 1), 200u);
	EXPECT_EQ(opened(), 0u) << "the SIP loop opened a device";
	unit_.runLoop();
	EXPECT_EQ(opened(), 1u);
	EXPECT_NE(media_stack_snd_port(), nullptr);
	end(1);
	EXPECT_NE(media_stack_snd_port(), nullptr) << "the SIP loop closed the device";
	unit_.runLoop();
	EXPECT_EQ(media_stack_snd_port(), nullptr);
}

// An emergency all-call ends the call's audio with its first packet: the
// device of a call already set up closes on the run loop before the
// hang-up is through, and a call whose set-up is still queued behind the
// all-call neither opens its device nor takes the output. The unit runs
// one channel: the all-call takes the call's.
class OneChannelCallsTest : public AmplifierCallsTest {
protected:
	OneChannelCallsTest() : AmplifierCallsTest({1}) {}
};

TEST_F(OneChannelCallsTest, AnAllCallStopsTheCallsAudioWhateverItsSetUpReached)
{
	unit_.device = AmplifierCallUnit::CallDevice{0, 0};
	struct Case {
		const char* name;
		bool setUpRan;
	} cases[] = {{"set up", true}, {"set-up queued", false}};
	int id = 0;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(callIn(id, 1), 200u);
		if (c.setUpRan) {
			unit_.runLoop();
			ASSERT_NE(media_stack_snd_port(), nullptr);
		}
		unit_.log.clear();
		MediaStream* allCall = page(E_ALL_CALL_PRIORITY, {1});
		pages_.OnPacket(allCall);
		unit_.runLoop();
		EXPECT_TRUE(connected(allCall));
		EXPECT_EQ(media_stack_snd_port(), nullptr) << "the call's device plays on under the all-call";
		EXPECT_EQ(std::count(unit_.log.begin(), unit_.log.end(), "call takes output 1"), 0);
		end(id);
		unit_.runLoop();
		EXPECT_EQ(port(1), unsigned(E_ALL_CALL_PRIORITY));
		pages_.Finished(1);
		unit_.runLoop();
		++id;
	}
}

// An emergency all-call that takes over a call whose sound device is the
// all-call's own, on a board whose devices admit one opener: a bridged
// unit (one channel plays both ports, on its path's device) and a two-port
// unit whose all-call is for the call's port alone. The all-call's first
// packet comes right after the call's take (its device open), right after
// its DISCONNECTED (its close still queued on the run loop), or while its
// set-up runs (checked, its device not yet open). The call's device closes
// before the all-call's opens, nothing of the call opens after it, and the
// all-call plays from its first packet. An all-call on another device (for
// both ports, on their shared path) leaves the call's close to the run
// loop.
enum class AllCallAt { Taken, Disconnected, SettingUp };
enum class DeviceOrder {
	// The call's device opens and closes, then the all-call's opens.
	ClosedFirst,
	// Only the all-call's opens.
	AllCallOnly,
	// The all-call's opens on another device; the call's closes on the
	// run loop.
	OtherDevice,
};
struct DeviceOrderCase {
	const char* name;
	bool bridged;
	std::vector<unsigned> allCallPorts;
	AllCallAt at;
	DeviceOrder order;
};

void PrintTo(const DeviceOrderCase& c, std::ostream* os)
{
	*os << c.name;
}

class AmplifierCallDeviceOrderTest : public AmplifierCallsTest, public testing::WithParamInterface<DeviceOrderCase> {
protected:
	// A bridged unit runs its one channel.
	AmplifierCallDeviceOrderTest() : AmplifierCallsTest(GetParam().bridged ? std::vector<unsigned>{1} : std::vector<unsigned>{})
	{
	}
};

TEST_P(AmplifierCallDeviceOrderTest, TheCallsDeviceClosesBeforeAnAllCallOpensOnIt)
{
	const DeviceOrderCase& c = GetParam();
	using Events = std::vector<std::string>;
	const std::string device = std::string("open play:") + media_sound_device_name(0);
	const std::string closed = std::string("close play:") + media_sound_device_name(0);
	const std::string shared = std::string("open play:") + media_sound_device_name(int(kShared));
	// The devices' opens and closes once the all-call's first packet is
	// through, and once the run loop has run after it.
	Events atPacket, after;
	switch (c.order) {
	case DeviceOrder::ClosedFirst:
		atPacket = after = {device, closed, device};
		break;
	case DeviceOrder::AllCallOnly:
		atPacket = after = {device};
		break;
	case DeviceOrder::OtherDevice:
		atPacket = {device, shared};
		after = {device, shared, closed};
		break;
	}
	const auto events = [] {
		std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
		return mediatest::fakeDevices().events;
	};
	{
		std::lock_guard<std::mutex> lock(mediatest::fakeDevices().mutex);
		mediatest::fakeDevices().oneOpener = true;
	}
	unit_.device = AmplifierCallUnit::CallDevice{0, 0};
	unit_.bridged = c.bridged;
	unit_.callSharesPaths = !c.bridged;
	unit_.pausesLessUrgent = c.bridged;
	MediaStream* allCall = page(E_ALL_CALL_PRIORITY, c.allCallPorts);
	const unsigned allCallPath = c.allCallPorts.size() == 2 ? kShared : 0;
	bool delivered = false;
	bool soundAtPacket = false;
	Events eventsAtPacket;
	const auto packet = [&] {
		delivered = true;
		pages_.OnPacket(allCall);
		soundAtPacket = path(allCallPath)->GetSoundPort() != nullptr;
		eventsAtPacket = events();
	};

	ASSERT_EQ(callIn(0, 1), 200u);
	if (c.at == AllCallAt::SettingUp)
		unit_.onCallTakesOutput = packet;
	unit_.runLoop();
	if (c.at == AllCallAt::Disconnected)
		end(0);
	if (c.at != AllCallAt::SettingUp)
		packet();
	ASSERT_TRUE(delivered) << "the call's set-up never ran";
	EXPECT_EQ(eventsAtPacket, atPacket);
	EXPECT_TRUE(soundAtPacket) << "the all-call is silent at its first packet";
	unit_.runLoop();
	EXPECT_EQ(events(), after);
	EXPECT_TRUE(connected(allCall));
	EXPECT_NE(path(allCallPath)->GetSoundPort(), nullptr) << "the all-call lost its sound port";
	EXPECT_EQ(media_stack_snd_port(), nullptr) << "the call's device plays on under the all-call";

	if (c.at != AllCallAt::Disconnected)
		end(0);
	unit_.runLoop();
	EXPECT_FALSE(calls_.CallUp());
	EXPECT_EQ(events(), after) << "the call's end touched the all-call's device";
	EXPECT_NE(path(allCallPath)->GetSoundPort(), nullptr);
}

const DeviceOrderCase kDeviceOrderCases[] = {
	{"BridgedAfterTheTake", true, {1}, AllCallAt::Taken, DeviceOrder::ClosedFirst},
	{"BridgedAfterTheDisconnected", true, {1}, AllCallAt::Disconnected, DeviceOrder::ClosedFirst},
	{"BridgedWhileTheSetUpRuns", true, {1}, AllCallAt::SettingUp, DeviceOrder::AllCallOnly},
	{"TwoPortAfterTheTake", false, {1}, AllCallAt::Taken, DeviceOrder::ClosedFirst},
	{"TwoPortAfterTheDisconnected", false, {1}, AllCallAt::Disconnected, DeviceOrder::ClosedFirst},
	{"TwoPortWhileTheSetUpRuns", false, {1}, AllCallAt::SettingUp, DeviceOrder::AllCallOnly},
	{"TwoPortAllCallForBothPorts", false, {1, 2}, AllCallAt::Taken, DeviceOrder::OtherDevice},
};

INSTANTIATE_TEST_SUITE_P(Units, AmplifierCallDeviceOrderTest, testing::ValuesIn(kDeviceOrderCases),
			 [](const testing::TestParamInfo<DeviceOrderCase>& info) { return std::string(info.param.name); });

// A page's packets on a thread of their own while calls to one of its
// ports come and go (this thread, as the SIP loop and the run loop): each
// call holds its port and channel while it is up, whatever the packets
// do, and once the calls are over the page has the port back.
TEST_F(AmplifierCallsTest, APagePlaysOnWhileCallsToItsPortComeAndGo)
{
	MediaStream* both = page(5, {1, 2});
	std::atomic<bool> stop{false};
	std::thread media([&] {
		while (!stop) {
			pages_.OnPacket(both);
			std::this_thread::yield();
		}
	});
	// A failed assertion returns early: the packet thread ends all the same.
	struct Joined {
		std::atomic<bool>& stop;
		std::thread& thread;
		~Joined()
		{
			stop = true;
			if (thread.joinable())
				thread.join();
		}
	} joined{stop, media};
	for (int id = 0; id < 20 && !HasFailure(); ++id) {
		ASSERT_EQ(callIn(id, 1), 200u);
		unit_.runLoop();
		const unsigned channel = pages_.Channels().ChannelOfCall(id);
		EXPECT_NE(channel, 0u);
		EXPECT_EQ(pages_.Channels().Priority(channel), kCall);
		EXPECT_EQ(port(1), kCall);
		end(id);
		unit_.runLoop();
	}
	ASSERT_TRUE(testsupport::pollUntil(
		[&] {
			unit_.runLoop();
			return port(1) == 5u;
		},
		testsupport::eventBound(std::chrono::seconds(10))))
		<< port(1);
	stop = true;
	media.join();
	unit_.runLoop();
}

// The SIP side refuses outgoing calls while a call's media is active; the
// flag goes with the last call that had media, whichever ends first.
TEST_F(AmplifierCallsTest, TheIncomingCallFlagGoesWithTheLastCallThatHadMedia)
{
	ASSERT_EQ(callIn(0, 1), 200u);
	signals_.media(0);
	calls_.OnCallMediaState(0);
	signals_.incoming(5, 0);
	signals_.media(5);
	calls_.OnCallMediaState(5);
	EXPECT_EQ(g_incoming_intercom_call, 1);
	end(0);
	EXPECT_EQ(g_incoming_intercom_call, 1);
	end(5);
	EXPECT_EQ(g_incoming_intercom_call, 0);
	unit_.runLoop();
}

}  // namespace
