/*
 * Runs external tools away from the calling thread. A ToolWorker queues jobs and starts its thread
 * with the first Post; its mutex guards the queue, the thread handle and the stop and busy flags.
 * StopAll reaches the existing workers through a registry kept by constructor and destructor.
 * CoalescedTool uses a worker of its own and folds the requests made during a run into one further
 * run.
 */
#include "ToolWorker.h"

#include <exception>

#include "KorvaneLogger.h"
#include "platform/Command.h"

bool RunToolBounded(const std::vector<std::string>& argv)
{
	const platform::CommandResult r = platform::commands().runWithin(argv, kToolTimeLimit);
	if (r.timedOut)
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  (argv.empty() ? std::string() : argv[0]) + " still ran after " +
							  std::to_string(kToolTimeLimit.count()) + " s and was stopped");
	return r.ok();
}

namespace {
std::mutex g_workersMutex;
std::vector<ToolWorker*> g_workers;  // guarded by g_workersMutex
}  // namespace

ToolWorker::ToolWorker(std::string name) : name_(std::move(name))
{
	std::lock_guard lock(g_workersMutex);
	g_workers.push_back(this);
}

ToolWorker::~ToolWorker()
{
	{
		std::lock_guard lock(g_workersMutex);
		// Leaves the registry before stopping, so a later StopAll cannot pick up a worker being
		// destroyed.
		std::erase(g_workers, this);
	}
	Stop();
}

void ToolWorker::StopAll()
{
	// The workers are the program's lasting ones (statics); a job that
	// made a worker of its own must not wait on the registry meanwhile.
	std::vector<ToolWorker*> workers;
	{
		std::lock_guard lock(g_workersMutex);
		workers = g_workers;
	}
	// None takes its next job, and a run one starts meanwhile (a repeated
	// display update) ends at once, so the joins take moments.
	platform::holdBoundedRuns(true);
	for (ToolWorker* w : workers)
		w->BeginStop();
	// Cancelled only after each worker has its stop flag, so a thread freed by this finds the flag
	// and not another job.
	platform::cancelBoundedRuns();
	for (ToolWorker* w : workers)
		w->Stop();
	platform::holdBoundedRuns(false);
}

ToolWorker& ToolWorker::Tools()
{
	static ToolWorker worker("NOTIFY tools");
	return worker;
}

bool ToolWorker::Post(std::function<void()> job)
{
	{
		std::lock_guard lock(mutex_);
		if (stop_)
			return false;
		if (jobs_.size() >= kMaxPending) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR,
							  name_ + ": " + std::to_string(kMaxPending) +
								  " jobs wait already, request dropped");
			return false;
		}
		jobs_.push_back(std::move(job));
		// Not joinable before the first job and again after Stop has taken the handle, so a
		// stopped worker restarts with its next job.
		if (!thread_.joinable())
			thread_ = std::thread([this] { loop(); });
	}
	wake_.notify_one();
	return true;
}

bool ToolWorker::WaitIdle(std::chrono::milliseconds limit)
{
	std::unique_lock lock(mutex_);
	// A running job has already left the queue, so an empty queue alone does not mean idle.
	return idle_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
}

void ToolWorker::BeginStop()
{
	std::lock_guard lock(mutex_);
	stop_ = true;
	jobs_.clear();
}

void ToolWorker::Stop()
{
	std::thread t;
	{
		std::lock_guard lock(mutex_);
		stop_ = true;
		jobs_.clear();
		// The handle is moved out under the lock but joined without it, because loop needs the
		// mutex to finish.
		t = std::move(thread_);
	}
	wake_.notify_all();
	if (t.joinable())
		t.join();
	std::lock_guard lock(mutex_);
	stop_ = false;
	idle_.notify_all();
}

void ToolWorker::loop()
{
	std::unique_lock lock(mutex_);
	while (true) {
		wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
		if (stop_)
			break;
		std::function<void()> job = std::move(jobs_.front());
		jobs_.pop_front();
		busy_ = true;
		// The job runs unlocked, so others can post meanwhile, and so can the job itself.
		lock.unlock();
		// An exception leaving the thread function would end the process.
		try {
			job();
		} catch (const std::exception& e) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, name_ + ": " + e.what());
		}
		lock.lock();
		busy_ = false;
		if (jobs_.empty())
			idle_.notify_all();
	}
	busy_ = false;
}

// `argv` must not be empty, since its first word names the worker.
CoalescedTool::CoalescedTool(std::vector<std::string> argv) : argv_(std::move(argv)), worker_(argv_.front()) {}

CoalescedTool::~CoalescedTool()
{
	// Joined before the members go, because the job uses them through `this`.
	worker_.Stop();
}

void CoalescedTool::Request()
{
	{
		std::lock_guard lock(mutex_);
		if (running_) {
			// A flag, not a count: three requests during one run lead to one more run.
			pending_ = true;
			return;
		}
		running_ = true;
	}
	if (!worker_.Post([this] { runOnce(); })) {
		std::lock_guard lock(mutex_);
		// Without this reset, later requests would only mark themselves pending for a run that
		// never comes.
		running_ = false;
	}
}

void CoalescedTool::runOnce()
{
	while (true) {
		RunToolBounded(argv_);
		std::lock_guard lock(mutex_);
		// Checked under the lock Request takes: a request either is seen here or finds running_
		// false and posts a new job, so none is lost in between.
		if (!pending_) {
			running_ = false;
			return;
		}
		pending_ = false;
	}
}

CoalescedTool& DisplayUpdateTool()
{
	static CoalescedTool tool({"/usr/local/bin/get_display_update", "msgupdate"});
	return tool;
}
