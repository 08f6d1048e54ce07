#pragma once
// The one way out of a unit. A stop, a restarting configuration change and
// a fault on any thread all end through Leave(), once, on the run loop:
// paging closed (no page gets a sound port from then on), the server's
// commands ended (none is taken from its start on, those taken carried
// out), calls hung up (their BYEs first), the pages that play ended (their
// TERMINATED reports), accounts unregistered, the registration state
// reported, tools killed and the MQTT link stopped, the processes the unit
// keeps running stopped, firmware updates ended at their next page, the
// outputs the unit drives set idle, then the SIP side torn down.
// Every wait is bounded and feeds the watchdog; a fault in one step is
// written and the others still run, and the unit then ends with status 1.
//
// Threads: the run loop only.
#include <atomic>
#include <chrono>
#include <functional>
#include <vector>

class WayOut {
public:
	// The unit's part in the steps, each run on the run loop.
	struct Unit {
		// Work posted to the run loop (what the ends of calls report).
		std::function<void()> servePostedWork;
		// The front end learns the unit is no longer registered.
		std::function<void()> reportUnregistered;
		// The links that go with the unit (MQTT).
		std::function<void()> stopLinks;
		// The page sound ports let go, the page streams ended, the SIP
		// stack destroyed.
		std::function<void()> tearDownSipSide;
		// The server's commands (none is taken once the way out began,
		// Leaving): one taken before is still being dealt with on the SIP
		// thread;
		std::function<bool()> commandsInHand;
		// those taken are carried out (`carryOut` false, after a fault:
		// dropped, and said so), and none that comes later.
		std::function<void(bool carryOut)> endCommands;
	};

	explicit WayOut(Unit unit);
	WayOut(const WayOut&) = delete;
	WayOut& operator=(const WayOut&) = delete;

	// Outputs the unit drives (contacts, relays) go to their idle state at
	// every way out, before the SIP side is torn down; `setIdle` must not
	// throw what it can deal with itself.
	void SetIdleOutputs(std::function<void()> setIdle);

	// Processes the unit starts and keeps running (a voice switch, a tool
	// left to finish) are stopped at every way out, a stop as a restart,
	// before the outputs go idle: none outlives the unit. `stop` must not
	// throw what it can deal with itself.
	void StopKeptProcesses(std::function<void()> stop);

	// The way out; a later call does nothing.
	void Leave();
	// From the start of the way out on; any thread.
	bool Leaving() const { return left_; }
	// The same after the run unwound to the program's main (an exit asked
	// for on the run loop, an exception): whatever it meets, it comes back.
	void LeaveAfterUnwinding() noexcept;
	// Every firmware update of the process ends at its next page; waits
	// for that (bounded).
	void EndFirmwareUpdates();
	// A restart: no firmware update of the process starts any more, and
	// the running one goes on to its end, holding the lock file the
	// restart waits on; returns at once.
	void LetFirmwareUpdatesFinish();
	// The status to end with: `asked`, unless a fault came on the way out
	// or another thread handed one over meanwhile.
	int EndStatus(int asked);

	// Bounds of the waits.
	static constexpr std::chrono::seconds kCommandsBound{2};
	static constexpr std::chrono::seconds kHangUpBound{2};
	static constexpr std::chrono::seconds kUnregisterBound{2};
	static constexpr std::chrono::seconds kFirmwareBound{5};

private:
	void endCommands();
	void hangUpCalls();
	void endPlayingPages();
	void unregisterAccounts();
	void stopWorkers();
	void stopKeptProcesses();
	void setOutputsIdle();
	// Runs one step; a fault in it is written and the way out goes on.
	void step(const std::function<void()>& work);
	// Waits up to `bound` of real time for `done`, serving posted work and
	// feeding the watchdog.
	void waitFor(std::chrono::milliseconds bound, const std::function<bool()>& done);

	static constexpr std::chrono::milliseconds kPoll{20};

	Unit unit_;
	std::vector<std::function<void()>> idleOutputs_;
	std::vector<std::function<void()>> keptProcesses_;
	std::atomic<bool> left_{false};
	bool fault_ = false;
	// The run unwound to the program's main after a fault.
	bool unwound_ = false;
};
