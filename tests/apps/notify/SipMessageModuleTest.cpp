#include "SipMessageModule.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>

#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "NotifyActions.h"
#include "NotifyDispatch.h"
#include "LoggedLines.h"
#include "NotifyTestSupport.h"
#include "ToolWorker.h"
#include "platform/RecordingCommandRunner.h"
#include "support/TempRoot.h"

using notifytest::LoggedLines;
using notifytest::notifyText;
using notifytest::Rx;

namespace {


std::vector<int>* g_codes = nullptr;
int g_personalityCalls = 0;
bool g_personalityResult = false;

bool personalityHandler(SipRxData*)
{
	g_personalityCalls++;
	return g_personalityResult;
}

class Module : public testing::Test {
protected:
	void SetUp() override
	{
		SipMessageModule::Reset();
		g_codes = &codes;
		SipMessageModule::SetResponder([](SipRxData*, int code) { g_codes->push_back(code); });
		SipMessageModule::SetSenderCheck([](const SipRxData& r) { return r.fromRegistrar(); });
		SetNotifyActions(NotifyActions{});
		g_personalityCalls = 0;
		ModuleHandler::EndCheckSync();
		root.write("/etc/korvane/SIP.config", "realm=test\n");
	}
	void TearDown() override
	{
		EXPECT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
		ModuleHandler::EndCheckSync();
		SipMessageModule::Reset();
		SetNotifyActions(NotifyActions::Defaults());
		g_device_type.clear();
	}

	// Offers the text to the module as a message from the server.
	bool offer(const std::string& text, bool fromServer = true)
	{
		codes.clear();
		Rx rx(text, fromServer);
		EXPECT_NE(rx.get(), nullptr) << text;
		return rx.get() ? krv_on_rx_msg(rx.get()) : false;
	}

	// The tools a command started, once the tool worker is idle.
	size_t toolCalls()
	{
		EXPECT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
		return runner.calls().size();
	}

	std::vector<int> codes;
	testsupport::TempRoot root;
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner guard{runner};
};

// The running personality, whose run loop has not come round yet: what is
// posted to it waits until serve().
class WaitingRunLoop : public NotifyRunLoop::Receiver {
public:
	WaitingRunLoop() { NotifyRunLoop::Attach(this); }
	~WaitingRunLoop() override { NotifyRunLoop::Detach(this); }
	void PostNotifyWork(std::function<void()> work) override
	{
		std::lock_guard lock(mutex_);
		queue_.push_back(std::move(work));
	}
	const char* Refusal() const override { return refusal; }
	void PlaceRequestedCall(const NotifyRunLoop::IntercomCall& call) override { done.push_back("call " + call.dial); }
	void MuteRequestedPages(unsigned extension, bool mute) override
	{
		done.push_back((mute ? "mute " : "unmute ") + std::to_string(extension));
	}
	void serve()
	{
		std::deque<std::function<void()>> work;
		{
			std::lock_guard lock(mutex_);
			work.swap(queue_);
		}
		for (auto& w : work)
			w();
	}
	size_t queued()
	{
		std::lock_guard lock(mutex_);
		return queue_.size();
	}

	std::vector<std::string> done;
	// The run state's refusal, as the gate reads it.
	const char* refusal = nullptr;

private:
	std::mutex mutex_;
	std::deque<std::function<void()>> queue_;
};


}  // namespace

TEST_F(Module, RecordIsNamedAndPrioritised)
{
	EXPECT_EQ(mod_krv_msg_rx.name, "mod-krv-msg-rx");
	EXPECT_EQ(mod_krv_msg_rx.priority, 64);
	EXPECT_EQ(mod_krv_msg_rx.on_rx_request, &krv_on_rx_msg);
}

TEST_F(Module, BuiltinAnswersOnTheWire)
{
	g_device_type = "kr-mix";
	struct Case {
		std::string event;
		unsigned cseq;
		std::vector<int> codes;
		size_t tools;
	} cases[] = {
		{"CRI-enable", 0, {200, 200}, 0},   // CSeq 0 first: obeyed
		{"stream;1", 0, {200}, 0},          // repeat: one 200, nothing runs
		{"check-sync", 1, {200, 200, 200}, 1},
		{"presence", 2, {400}, 0},
		{"stream;1", 2, {200}, 0},          // repeat of a 400
		{"stream;1", 3, {200, 200}, 1},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.event + " " + std::to_string(c.cseq));
		runner.clear();
		EXPECT_TRUE(offer(notifyText(c.event, "", c.cseq)));
		EXPECT_EQ(codes, c.codes);
		EXPECT_EQ(SipMessageModule::LastCSeq(), int64_t(c.cseq));
		EXPECT_EQ(toolCalls(), c.tools);
	}
}

TEST_F(Module, IoCommandGetsOnlyTheFinalAnswer)
{
	g_device_type = "kr-io";
	EXPECT_TRUE(offer(notifyText("output;3;2;500", "", 5)));
	EXPECT_EQ(codes, std::vector<int>{200});
	EXPECT_TRUE(offer(notifyText("output", "", 6)));
	EXPECT_EQ(codes, std::vector<int>{400});
}

TEST_F(Module, OtherRequestsAndStrangersAreNotObeyed)
{
	g_device_type = "kr-mix";
	for (const char* method : {"OPTIONS", "MESSAGE", "INFO"}) {
		EXPECT_FALSE(offer(notifyText("check-sync;reboot=true", "", 7, "501", method))) << method;
		EXPECT_TRUE(codes.empty());
	}
	EXPECT_TRUE(offer(notifyText("check-sync;reboot=true", "", 8), false));
	EXPECT_EQ(codes, std::vector<int>{403});
	EXPECT_TRUE(runner.calls().empty());
	// A refused NOTIFY does not count for the repeat check.
	EXPECT_EQ(SipMessageModule::LastCSeq(), -1);
	runner.clear();
	EXPECT_TRUE(offer(notifyText("check-sync;reboot=true", "", 8)));
	EXPECT_EQ(toolCalls(), 1u);
}

TEST_F(Module, NotifiesGoToTheRoutedPersonality)
{
	notifytest::RoutedNotifies routed(personalityHandler);
	g_device_type = "kr-hbx";
	unsigned cseq = 9;
	for (bool result : {true, false}) {
		g_personalityResult = result;
		EXPECT_EQ(offer(notifyText("check-sync", "", cseq)), result);
		EXPECT_TRUE(codes.empty());
		EXPECT_EQ(SipMessageModule::LastCSeq(), int64_t(cseq));
		++cseq;
	}
	EXPECT_EQ(g_personalityCalls, 2);
	EXPECT_TRUE(runner.calls().empty());

	// The types of the built-in commands too: the routed personality
	// takes them.
	g_device_type = "kr-mix";
	EXPECT_EQ(offer(notifyText("stream;1", "", 12)), false);
	EXPECT_EQ(g_personalityCalls, 3);

	// Unrouted, a personality type's NOTIFYs are answered 400 and not
	// counted; the built-in types' are carried out again.
	routed.Unroute();
	g_device_type = "KR-TW100";
	EXPECT_TRUE(offer(notifyText("check-sync", "", 13)));
	EXPECT_EQ(codes, std::vector<int>{400});
	EXPECT_EQ(SipMessageModule::LastCSeq(), 12);
	g_device_type = "kr-mix";
	EXPECT_TRUE(offer(notifyText("check-sync", "", 13)));
	EXPECT_EQ(codes, (std::vector<int>{200, 200, 200}));
	EXPECT_EQ(toolCalls(), 1u);
	EXPECT_EQ(g_personalityCalls, 3);
}

TEST_F(Module, DefaultSenderCheckFollowsTheRegistrar)
{
	SipMessageModule::SetSenderCheck(nullptr);
	// Without a user agent no account registers: standalone, anyone may command.
	Rx stranger(notifyText("CRI-enable"), false);
	ASSERT_NE(stranger.get(), nullptr);
	EXPECT_TRUE(SipMessageModule::SenderAllowed(*stranger.get()));
}

TEST_F(Module, BadInputIsAnsweredAndNeverReachesAShell)
{
	g_device_type = "kr-mix";
	std::string missingEvent = notifyText("x", "", 20);
	missingEvent.erase(missingEvent.find("Event: x\r\n"), 10);
	struct Case {
		const char* name;
		std::string text;
		bool taken;
		std::vector<int> codes;
	} cases[] = {
		{"missing Event", missingEvent, true, {400}},
		{"enormous body", notifyText("stream;1", std::string(200000, 'x') + "$(reboot)\r\n", 21), true, {200, 200}},
		{"largest CSeq", notifyText("CRI-enable", "", 4294967295u), true, {200, 200}},
		{"wrong method", notifyText("check-sync;reboot=true", "", 22, "501", "SUBSCRIBE"), false, {}},
		{"injection", notifyText("stop;$(reboot);`reboot`;\"'|reboot", "a;b\r\n", 23), true, {200, 200}},
		{"injected dial", notifyText("call;dial=1$(reboot)", "", 24, "5`id`"), true, {400}},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		runner.clear();
		EXPECT_EQ(offer(c.text), c.taken);
		EXPECT_EQ(codes, c.codes);
		toolCalls();
		for (const auto& call : runner.calls()) {
			EXPECT_EQ(call.kind, platform::RecordingCommandRunner::Call::Run);
			ASSERT_FALSE(call.argv.empty());
			EXPECT_EQ(call.argv[0], "/usr/local/bin/input_play");
			EXPECT_EQ(call.argv.size(), 2u);
		}
	}
}

namespace {

// Records what the audio commands of a handler were asked.
struct RecordedAudio : NotifyDispatch::AudioCommands {
	std::vector<std::string> calls;
	void DisableAudio() override { calls.push_back("disable"); }
	void EnableAudio() override { calls.push_back("enable"); }
	void MutePagesForExtension(const std::string& e) override { calls.push_back("mute " + e); }
	void UnmutePagesForExtension(const std::string& e) override { calls.push_back("unmute " + e); }
};

// A personality's handler on the shared frame, behind the module: each
// request gets exactly one answer, at once or after the command; a repeat
// is not carried out.
TEST_F(Module, DispatchGivesEachNotifyOneAnswer)
{
	g_device_type = "kr-voip";
	using A = NotifyDispatch::Answer;
	struct Case {
		A answer;
		const char* event;
		unsigned cseq;
		std::vector<int> codes;
		int commands;  // calls of the personality's own commands so far
	};
	const Case cases[] = {
		{A::AtOnce, "nonsense", 1, {200}, 1},       {A::AtOnce, "nonsense", 1, {200}, 1},
		{A::AtOnce, "check-sync", 2, {200}, 1},     {A::AtOnce, "check-sync", 3, {200}, 1},
		{A::AtOnce, "stream;1", 4, {200}, 2},       {A::Final, "nonsense", 5, {400}, 3},
		{A::Final, "stream;1", 6, {200}, 4},        {A::Final, "stream;1", 6, {200}, 4},
		{A::Final, "check-sync", 7, {400}, 4},      {A::Final, "mute", 8, {200}, 4},
		{A::Final, "check-sync;reboot=true", 9, {200}, 4},
	};
	ModuleHandler module;
	RecordedAudio audio;
	int commands = 0;
	A answer = A::Final;
	notifytest::RoutedNotifies routed([&](SipRxData* r) {
		return NotifyDispatch::Handle(r, module, answer, audio, [&](ModuleHandler::sip_event_type type, SipRxData*) {
			++commands;
			return NotifyDispatch::Outcome{type == ModuleHandler::SIP_EVENT_START_OPUS_STREAM};
		});
	});
	for (const Case& c : cases) {
		SCOPED_TRACE(std::string(c.event) + " " + std::to_string(c.cseq));
		answer = c.answer;
		EXPECT_TRUE(offer(notifyText(c.event, "", c.cseq)));
		EXPECT_EQ(codes, c.codes);
		EXPECT_EQ(commands, c.commands);
	}
	EXPECT_EQ(audio.calls, std::vector<std::string>{"mute 501"});
	// One configuration update (the second check-sync found one running)
	// and one reboot.
	EXPECT_EQ(toolCalls(), 2u);

	// A command that answered itself gets no second answer; a request that
	// is no NOTIFY gets none at all.
	codes.clear();
	Rx own(notifyText("msgupdate", "", 20), true);
	NotifyDispatch::Handle(own.get(), module, A::Final, audio, [](ModuleHandler::sip_event_type, SipRxData* r) {
		SipMessageModule::Respond(r, 202);
		return NotifyDispatch::Outcome{true, true};
	});
	EXPECT_EQ(codes, std::vector<int>{202});
	EXPECT_FALSE(offer(notifyText("mute", "", 21, "501", "MESSAGE")));
	EXPECT_TRUE(codes.empty());
	EXPECT_EQ(audio.calls, std::vector<std::string>{"mute 501"});
}

// A repeated CSeq is checked once, in the module: on its way to a
// personality's handler it is answered 200 once, in either answer mode, and
// the personality never sees it, whatever came between.
TEST_F(Module, RepeatToAPersonalityIsAnsweredOnceAndNotCarriedOut)
{
	g_device_type = "KR-TW100";
	for (const NotifyDispatch::Answer answer : {NotifyDispatch::Answer::AtOnce, NotifyDispatch::Answer::Final}) {
		SCOPED_TRACE(answer == NotifyDispatch::Answer::AtOnce ? "at once" : "final");
		SipMessageModule::Reset();
		SipMessageModule::SetResponder([](SipRxData*, int code) { g_codes->push_back(code); });
		SipMessageModule::SetSenderCheck([](const SipRxData& r) { return r.fromRegistrar(); });
		ModuleHandler module;
		RecordedAudio audio;
		int seen = 0;
		notifytest::RoutedNotifies routed([&](SipRxData* r) {
			++seen;
			return NotifyDispatch::Handle(r, module, answer, audio,
						      [](ModuleHandler::sip_event_type, SipRxData*) { return NotifyDispatch::Outcome{}; });
		});
		struct Step {
			const char* event;
			unsigned cseq;
			const char* from;
		} steps[] = {{"disable", 40, "server"}, {"disable", 40, "server"}, {"enable", 40, "server"},
			     {"enable", 41, "stranger"}, {"enable", 40, "server"}};
		for (const Step& s : steps) {
			SCOPED_TRACE(std::string(s.event) + " " + std::to_string(s.cseq) + " from the " + s.from);
			EXPECT_TRUE(offer(notifyText(s.event, "", s.cseq), std::string(s.from) == "server"));
			EXPECT_EQ(codes, std::vector<int>{std::string(s.from) == "server" ? 200 : 403});
		}
		EXPECT_EQ(seen, 1);
		EXPECT_EQ(audio.calls, std::vector<std::string>{"disable"});
		EXPECT_EQ(SipMessageModule::LastCSeq(), 40);
	}
}

}  // namespace

// While the run loop waits to leave (a restart's check, a restart held by a
// firmware update, the way out), every command is refused at once with 503
// and the reason said once: none is queued, none carried out, none counts
// as seen. Once the run loop runs again the same command is taken and
// carried out.
TEST_F(Module, CommandsWhileTheRunLoopWaitsToLeaveAreRefusedAtOnce)
{
	g_device_type = "kr-mix";
	WaitingRunLoop runLoop;
	LoggedLines log;
	runLoop.refusal = "a configuration change is being checked";
	struct Command {
		const char* event;
		unsigned cseq;
	} commands[] = {{"call;dial=100", 20}, {"mute", 21}, {"CRI-enable", 22}, {"check-sync", 23}, {"output;1;1", 24}};
	for (const Command& c : commands) {
		SCOPED_TRACE(c.event);
		EXPECT_TRUE(offer(notifyText(c.event, "", c.cseq)));
		EXPECT_EQ(codes, std::vector<int>{503});
	}
	EXPECT_EQ(SipMessageModule::LastCSeq(), -1);
	EXPECT_EQ(runLoop.queued(), 0u);
	EXPECT_EQ(toolCalls(), 0u);
	EXPECT_EQ(log.count("Refusing NOTIFY commands (503): a configuration change is being checked"), 1u);

	// A wait of another kind says its own reason, once, and the wait
	// before it how many it refused.
	runLoop.refusal = "the restart waits for a firmware update to finish";
	EXPECT_TRUE(offer(notifyText("mute", "", 21)));
	EXPECT_TRUE(offer(notifyText("mute", "", 21)));
	EXPECT_EQ(log.count("Refusing NOTIFY commands (503): the restart waits for a firmware update to finish"), 1u);
	EXPECT_EQ(log.count("5 NOTIFY commands refused (503): a configuration change is being checked"), 1u);

	runLoop.refusal = nullptr;
	EXPECT_TRUE(offer(notifyText("call;dial=100", "", 20)));
	EXPECT_EQ(log.count("2 NOTIFY commands refused (503): the restart waits for a firmware update to finish"), 1u);
	EXPECT_EQ(codes, (std::vector<int>{200, 200}));
	runLoop.serve();
	EXPECT_EQ(runLoop.done, std::vector<std::string>{"call 100"});
}

// What waits for the run loop is bounded in every run state: while the
// run loop does not come round, the commands past kMaxWaiting are refused
// at once (503, said once) and queue nothing; every command answered 200
// is carried out when it comes, and commands are taken again.
TEST_F(Module, WhatWaitsForTheRunLoopIsBounded)
{
	g_device_type = "kr-mix";
	WaitingRunLoop runLoop;
	LoggedLines log;
	constexpr unsigned kSent = NotifyRunLoop::kMaxWaiting + 40;
	unsigned taken = 0, refused = 0;
	for (unsigned n = 0; n < kSent; ++n) {
		EXPECT_TRUE(offer(notifyText(n % 2 ? "mute" : "call;dial=100", "", 100 + n)));
		if (codes == std::vector<int>{200, 200})
			++taken;
		else if (codes == std::vector<int>{503})
			++refused;
	}
	EXPECT_EQ(taken, NotifyRunLoop::kMaxWaiting);
	EXPECT_EQ(refused, kSent - NotifyRunLoop::kMaxWaiting);
	EXPECT_EQ(runLoop.queued(), NotifyRunLoop::kMaxWaiting);
	EXPECT_EQ(log.count("Refusing NOTIFY commands (503): "), 1u);

	runLoop.serve();
	EXPECT_EQ(runLoop.done.size(), taken) << "a command answered 200 was not carried out";
	EXPECT_EQ(NotifyRunLoop::Waiting(), 0u);
	EXPECT_TRUE(offer(notifyText("mute", "", 100 + kSent)));
	EXPECT_EQ(codes, (std::vector<int>{200, 200}));
}
