#pragma once
// Slow work that a NOTIFY command starts (outside tools, file-system
// flushes) runs here instead of on the SIP thread, so a slow tool never
// delays a REGISTER refresh or the next request. One thread per worker,
// jobs in the order posted, at most kMaxPending waiting: a full queue
// refuses the job with an ERROR line rather than growing.
//
// Any thread may post. The thread starts with the first job and is
// stopped and joined by Stop() or at exit; a job must not outlive what it
// captures, so it captures values only.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A NOTIFY command's tool gets this long before it is killed, so one hung
// tool cannot hold every later command back for good.
constexpr std::chrono::seconds kToolTimeLimit{60};

// Runs the tool within kToolTimeLimit; a tool killed at the limit is
// logged as a WARNING. True when it ended with status 0.
bool RunToolBounded(const std::vector<std::string>& argv);

class ToolWorker {
public:
	static constexpr size_t kMaxPending = 32;

	explicit ToolWorker(std::string name);
	~ToolWorker();
	ToolWorker(const ToolWorker&) = delete;
	ToolWorker& operator=(const ToolWorker&) = delete;

	// The worker of the NOTIFY commands' tools.
	static ToolWorker& Tools();

	// False when the queue is full or the worker stopped.
	bool Post(std::function<void()> job);
	// True once no job waits or runs (within `limit`).
	bool WaitIdle(std::chrono::milliseconds limit);
	// Ends the thread after the job that runs; waiting jobs are dropped.
	void Stop();
	// The first half of Stop(): no further job starts.
	void BeginStop();
	// Stop() on every worker there is, for the way out: none starts its
	// next job, and the tools they run are killed and reaped rather than
	// waited for.
	static void StopAll();

private:
	void loop();

	const std::string name_;
	std::mutex mutex_;
	std::condition_variable wake_, idle_;
	std::deque<std::function<void()>> jobs_;
	bool busy_ = false;
	bool stop_ = false;
	std::thread thread_;
};

// A tool run at most once at a time: a request while it runs leaves one
// rerun pending (any number of requests make one rerun), taken when the
// run ends. Runs on its own worker, so a slow tool does not hold the
// others back.
class CoalescedTool {
public:
	explicit CoalescedTool(std::vector<std::string> argv);
	~CoalescedTool();
	void Request();
	bool WaitIdle(std::chrono::milliseconds limit) { return worker_.WaitIdle(limit); }

private:
	void runOnce();

	const std::vector<std::string> argv_;
	std::mutex mutex_;
	bool running_ = false;
	bool pending_ = false;
	ToolWorker worker_;
};

// The display update tool that "msgupdate" and "event-text" run.
CoalescedTool& DisplayUpdateTool();
