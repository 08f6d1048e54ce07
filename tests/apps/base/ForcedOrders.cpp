// The appliance as the forced-order tests run it (appliance_forced_orders):
// the program itself, with a hook on its order marks (OrderMarks.h) that
// its environment arms at start. Unarmed, no hook is installed and it runs
// as the appliance does.
//
// KORVANE_CALL_IN_ALLCALL=<step>: an incoming call in an emergency
// all-call's connect. The first all-call to connect holds its packet at
// <step> until the unit has handled an incoming call, at most 10 s, and
// says so in the line "Forced race: the all-call waits for a call at
// <step>". The steps: "deciding" (it is to take the output; nothing has
// changed yet), "decided" (it holds the output and a call it displaced is
// being hung up or held; its device work is still to come), "playing" (it
// plays at its level).
//
// KORVANE_CALL_IN_PLACEMENT=1: a call into the unit while it places one.
// The first call the unit places holds once it has taken the output and
// before it is dialled until the unit has handled an incoming call, at
// most 10 s, and says so in the line "Forced race: the placement waits for
// a call".
//
// KORVANE_PAGE_AT_EXIT=1: a page that starts as the unit leaves. The exit
// holds until a page packet reaches the page gate, that packet holds until
// the page sound ports are released, and the exit goes on once the packet
// is dealt with.
//
// KORVANE_COMMAND_AT_STOP=1: a server command that comes after a stop was
// asked and before the unit leaves. The run loop, once it has seen the
// stop, holds before its way out until a NOTIFY has been answered since,
// at most 10 s, and says so in the line "Forced race: the stop waits for a
// server command".
//
// KORVANE_OUTPUTS_AT_STOP=1: output commands of the I/O controller that
// still wait when a stop comes. The first time the run loop finds some
// waiting it holds, before it applies them, until a stop is asked, at most
// 10 s, and says so in the line "Forced race: the output commands wait for
// a stop".
//
// KORVANE_SIP_HOLDS_COMMAND=1: a SIP thread stuck inside a server command.
// The first command taken at the gate holds the SIP thread, at most 60 s,
// and says so in the line "Forced race: the SIP thread holds a command".
//
// KORVANE_HANGUP_HELD=<file>: the hang-up of the calls an emergency
// all-call displaced waits on the SIP loop while <file> exists, at most
// 10 s, and says so in the line "Forced race: the displaced call's hang-up
// waits", so that a test sees the all-call play before the call is gone.
//
// Every hold is bounded; the run loop's feed the watchdog.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

#include "KorvaneShared.h"
#include "LogSink.h"
#include "OrderMarks.h"
#include "ServiceWatchdog.h"

namespace {

const ModuleLog kLog{"paging"};
constexpr std::chrono::seconds kHold{10};

class CallInAllCall {
public:
	// The step named in the environment; none: never holds.
	void Arm(const char* at)
	{
		for (int i = 0; at && i < 3; ++i)
			if (std::strcmp(at, kSteps[i]) == 0)
				armed_ = i;
	}
	bool Armed() const { return armed_ >= 0; }

	// Media thread.
	void At(int step)
	{
		std::unique_lock lock(mutex_);
		if (used_ || step != armed_)
			return;
		used_ = true;
		kLog.info(std::string("Forced race: the all-call waits for a call at ") + kSteps[step]);
		handled_.wait_for(lock, kHold, [this] { return callHandled_; });
	}

	// SIP thread.
	void CallHandled()
	{
		std::lock_guard lock(mutex_);
		callHandled_ = true;
		handled_.notify_all();
	}

private:
	static constexpr const char* kSteps[] = {"deciding", "decided", "playing"};
	int armed_ = -1;  // set before the hook is installed
	std::mutex mutex_;
	std::condition_variable handled_;
	bool used_ = false;         // under mutex_
	bool callHandled_ = false;  // under mutex_
};

class CallInPlacement {
public:
	void Arm(const char* asked) { armed_ = asked && std::strcmp(asked, "1") == 0; }
	bool Armed() const { return armed_; }

	// Run loop.
	void PlacementTaken()
	{
		std::unique_lock lock(mutex_);
		if (!armed_ || used_)
			return;
		used_ = true;
		kLog.info("Forced race: the placement waits for a call");
		const auto end = std::chrono::steady_clock::now() + kHold;
		// The service manager must not take the hold for a hang.
		while (!callHandled_ && std::chrono::steady_clock::now() < end) {
			handled_.wait_for(lock, std::chrono::seconds(1));
			UpdateWatchdogTimer();
		}
	}

	// SIP thread.
	void CallHandled()
	{
		std::lock_guard lock(mutex_);
		callHandled_ = true;
		handled_.notify_all();
	}

private:
	bool armed_ = false;  // set before the hook is installed
	std::mutex mutex_;
	std::condition_variable handled_;
	bool used_ = false;         // under mutex_
	bool callHandled_ = false;  // under mutex_
};

class PageAtExit {
public:
	void Arm(const char* asked) { armed_ = asked && std::strcmp(asked, "1") == 0; }
	bool Armed() const { return armed_; }

	// Run loop.
	void ExitBegins()
	{
		std::unique_lock lock(mutex_);
		if (!armed_ || step_ != Step::Armed)
			return;
		step_ = Step::Waiting;
		const auto end = std::chrono::steady_clock::now() + kHold;
		// The service manager must not take the hold for a hang.
		while (step_ == Step::Waiting && std::chrono::steady_clock::now() < end) {
			changed_.wait_for(lock, std::chrono::seconds(1));
			UpdateWatchdogTimer();
		}
	}

	// Media thread.
	void PacketArrives()
	{
		std::unique_lock lock(mutex_);
		if (step_ != Step::Waiting)
			return;
		step_ = Step::PacketIn;
		held_ = std::this_thread::get_id();
		changed_.notify_all();
		changed_.wait_for(lock, kHold, [this] { return step_ != Step::PacketIn; });
	}

	// Media thread: only the packet it held ends the race.
	void PacketDealtWith()
	{
		std::lock_guard lock(mutex_);
		if (held_ != std::this_thread::get_id() || (step_ != Step::PacketIn && step_ != Step::Released))
			return;
		step_ = Step::Done;
		changed_.notify_all();
	}

	// Run loop.
	void PortsReleased()
	{
		std::unique_lock lock(mutex_);
		if (step_ != Step::PacketIn)
			return;
		step_ = Step::Released;
		changed_.notify_all();
		changed_.wait_for(lock, kHold, [this] { return step_ == Step::Done; });
	}

private:
	enum class Step { Armed, Waiting, PacketIn, Released, Done };
	bool armed_ = false;  // set before the hook is installed
	std::mutex mutex_;
	std::condition_variable changed_;
	Step step_ = Step::Armed;  // under mutex_
	std::thread::id held_;     // under mutex_
};

// A hold of the run loop until `done`, at most kHold, feeding the watchdog:
// the service manager must not take it for a hang.
template <class Done>
void holdRunLoop(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Done done)
{
	const auto end = std::chrono::steady_clock::now() + kHold;
	while (!done() && std::chrono::steady_clock::now() < end) {
		changed.wait_for(lock, std::chrono::milliseconds(100));
		UpdateWatchdogTimer();
	}
}

class CommandAtStop {
public:
	void Arm(const char* asked) { armed_ = asked && std::strcmp(asked, "1") == 0; }
	bool Armed() const { return armed_; }

	// Run loop.
	void StopSeen()
	{
		std::unique_lock lock(mutex_);
		if (!armed_ || used_)
			return;
		used_ = true;
		kLog.info("Forced race: the stop waits for a server command");
		const unsigned before = answered_;
		holdRunLoop(lock, changed_, [this, before] { return answered_ != before; });
	}

	// SIP thread.
	void NotifyAnswered()
	{
		std::lock_guard lock(mutex_);
		++answered_;
		changed_.notify_all();
	}

private:
	bool armed_ = false;  // set before the hook is installed
	std::mutex mutex_;
	std::condition_variable changed_;
	bool used_ = false;       // under mutex_
	unsigned answered_ = 0;  // under mutex_
};

class OutputsAtStop {
public:
	void Arm(const char* asked) { armed_ = asked && std::strcmp(asked, "1") == 0; }
	bool Armed() const { return armed_; }

	// Run loop; the stop's signal comes without a word to this hook, so
	// the hold looks for it.
	void OutputCommandsWait()
	{
		std::unique_lock lock(mutex_);
		if (!armed_ || used_)
			return;
		used_ = true;
		kLog.info("Forced race: the output commands wait for a stop");
		holdRunLoop(lock, never_, [] { return gSigTerm != 0; });
	}

private:
	bool armed_ = false;  // set before the hook is installed
	std::mutex mutex_;
	std::condition_variable never_;
	bool used_ = false;  // under mutex_
};

class SipHoldsCommand {
public:
	void Arm(const char* asked) { armed_ = asked && std::strcmp(asked, "1") == 0; }
	bool Armed() const { return armed_; }

	// SIP thread: held as a debugger would hold it; the watchdog is not
	// fed meanwhile, as it is not for a SIP thread that is stuck.
	void CommandTaken()
	{
		std::unique_lock lock(mutex_);
		if (!armed_ || used_)
			return;
		used_ = true;
		kLog.info("Forced race: the SIP thread holds a command");
		never_.wait_for(lock, std::chrono::seconds(60));
	}

private:
	bool armed_ = false;  // set before the hook is installed
	std::mutex mutex_;
	std::condition_variable never_;
	bool used_ = false;  // under mutex_
};

class HangUpHeld {
public:
	void Arm(const char* file)
	{
		if (file && *file)
			file_ = file;
	}
	bool Armed() const { return !file_.empty(); }

	// SIP loop.
	void At()
	{
		if (!Armed() || ::access(file_.c_str(), F_OK) != 0)
			return;
		kLog.info("Forced race: the displaced call's hang-up waits");
		const auto end = std::chrono::steady_clock::now() + kHold;
		while (::access(file_.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < end)
			std::this_thread::sleep_for(std::chrono::milliseconds(20));
	}

private:
	std::string file_;  // set before the hook is installed
};

class ForcedOrders : public OrderHook {
public:
	ForcedOrders()
	{
		callInAllCall_.Arm(std::getenv("KORVANE_CALL_IN_ALLCALL"));
		callInPlacement_.Arm(std::getenv("KORVANE_CALL_IN_PLACEMENT"));
		pageAtExit_.Arm(std::getenv("KORVANE_PAGE_AT_EXIT"));
		commandAtStop_.Arm(std::getenv("KORVANE_COMMAND_AT_STOP"));
		outputsAtStop_.Arm(std::getenv("KORVANE_OUTPUTS_AT_STOP"));
		sipHoldsCommand_.Arm(std::getenv("KORVANE_SIP_HOLDS_COMMAND"));
		hangUpHeld_.Arm(std::getenv("KORVANE_HANGUP_HELD"));
	}
	bool Armed() const
	{
		return callInAllCall_.Armed() || callInPlacement_.Armed() || pageAtExit_.Armed() || commandAtStop_.Armed() ||
		       outputsAtStop_.Armed() || sipHoldsCommand_.Armed() || hangUpHeld_.Armed();
	}

	void Reached(OrderMark mark) override
	{
		switch (mark) {
		case OrderMark::AllCallDeciding:
			return callInAllCall_.At(0);
		case OrderMark::AllCallDecided:
			return callInAllCall_.At(1);
		case OrderMark::AllCallPlaying:
			return callInAllCall_.At(2);
		case OrderMark::CallHandled:
			callInPlacement_.CallHandled();
			return callInAllCall_.CallHandled();
		case OrderMark::PlacementTaken:
			return callInPlacement_.PlacementTaken();
		case OrderMark::HeldPathGivenBack:
			return;
		case OrderMark::StopSeen:
			return commandAtStop_.StopSeen();
		case OrderMark::DisplacedCallsHangUp:
			return hangUpHeld_.At();
		case OrderMark::ExitBegins:
			return pageAtExit_.ExitBegins();
		case OrderMark::CommandTaken:
			return sipHoldsCommand_.CommandTaken();
		case OrderMark::NotifyAnswered:
			return commandAtStop_.NotifyAnswered();
		case OrderMark::OutputCommandsWait:
			return outputsAtStop_.OutputCommandsWait();
		case OrderMark::PagePacketArrives:
			return pageAtExit_.PacketArrives();
		case OrderMark::PagePacketDealtWith:
			return pageAtExit_.PacketDealtWith();
		case OrderMark::PagePortsReleased:
			return pageAtExit_.PortsReleased();
		}
	}

private:
	CallInAllCall callInAllCall_;
	CallInPlacement callInPlacement_;
	PageAtExit pageAtExit_;
	CommandAtStop commandAtStop_;
	OutputsAtStop outputsAtStop_;
	SipHoldsCommand sipHoldsCommand_;
	HangUpHeld hangUpHeld_;
};

// Before main: the marks see the hook from the program's first thread on.
// It lives as long as the process, threads that outlive main included.
[[maybe_unused]] const bool installed = [] {
	auto* hooks = new ForcedOrders;
	if (!hooks->Armed()) {
		delete hooks;
		return false;
	}
	OrderMarks::Install(hooks);
	return true;
}();

}  // namespace
