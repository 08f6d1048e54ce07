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
// KORVANE_HANGUP_HELD=<file>: the hang-up of the calls an emergency
// all-call displaced waits on the SIP loop while <file> exists, at most
// 10 s, and says so in the line "Forced race: the displaced call's hang-up
// waits", so that a test sees the all-call play before the call is gone.
//
// Every hold is bounded; the run loop's feeds the watchdog.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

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
		hangUpHeld_.Arm(std::getenv("KORVANE_HANGUP_HELD"));
	}
	bool Armed() const
	{
		return callInAllCall_.Armed() || callInPlacement_.Armed() || pageAtExit_.Armed() || hangUpHeld_.Armed();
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
		case OrderMark::DisplacedCallsHangUp:
			return hangUpHeld_.At();
		case OrderMark::ExitBegins:
			return pageAtExit_.ExitBegins();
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
