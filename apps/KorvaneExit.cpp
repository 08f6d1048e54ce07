#include "KorvaneExit.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unistd.h>

#include "LogSink.h"
#include "RunLoopWake.h"

namespace {
std::mutex g_exitMutex;
std::function<void(int)> g_exitHook;
// Guarded by g_exitMutex.
std::optional<std::thread::id> g_runLoopThread;
std::optional<int> g_handedOver;

bool g_left = false;  // guarded by g_exitMutex
std::condition_variable g_leftChanged;

// The way out's waits are bounded well below this.
constexpr std::chrono::seconds kFatalHandOverBound{10};
// Once the run loop has left, the program ends on its own (the personality
// destroyed, its relays and devices let go) unless it is joining the
// faulted thread itself.
constexpr std::chrono::seconds kFatalAfterLeftBound{3};

// Hands a fault's status 1 to the run loop; true when there is one to take it.
bool handOverFault()
{
	bool handOver = false;
	{
		std::lock_guard lock(g_exitMutex);
		handOver = g_runLoopThread && *g_runLoopThread != std::this_thread::get_id();
		// A fault outweighs a clean exit handed over before it.
		if (handOver && (!g_handedOver || *g_handedOver == 0))
			g_handedOver = 1;
	}
	if (handOver)
		RunLoopWake::Raise();
	return handOver;
}
}  // namespace

void KorvaneExit(int status)
{
	std::function<void(int)> hook;
	bool handOver = false;
	bool onRunLoop = false;
	{
		std::lock_guard lock(g_exitMutex);
		onRunLoop = g_runLoopThread && *g_runLoopThread == std::this_thread::get_id();
		handOver = g_runLoopThread && !onRunLoop;
		// The first fault counts.
		if (handOver && !g_handedOver)
			g_handedOver = status;
		hook = g_exitHook;
	}
	if (handOver) {
		RunLoopWake::Raise();
		return;
	}
	if (hook) {
		hook(status);
		return;
	}
	// main destroys the personality, and with it its threads, before the
	// static objects go.
	if (onRunLoop)
		throw KorvaneExitRequested{status};
	std::exit(status);
}

void MarkRunLoopThread()
{
	std::lock_guard lock(g_exitMutex);
	g_runLoopThread = std::this_thread::get_id();
}

void ForgetRunLoopThread()
{
	std::lock_guard lock(g_exitMutex);
	g_runLoopThread.reset();
	g_handedOver.reset();
	g_left = false;
}

bool OnRunLoopThread()
{
	std::lock_guard lock(g_exitMutex);
	return g_runLoopThread && *g_runLoopThread == std::this_thread::get_id();
}

std::optional<int> TakeHandedOverExit()
{
	std::lock_guard lock(g_exitMutex);
	std::optional<int> status = g_handedOver;
	g_handedOver.reset();
	return status;
}

bool ExitHandedOver()
{
	std::lock_guard lock(g_exitMutex);
	return g_handedOver.has_value();
}

void SetKorvaneExitHook(std::function<void(int)> hook)
{
	std::lock_guard lock(g_exitMutex);
	g_exitHook = std::move(hook);
}

void KorvaneErrorLine(const std::string& text)
{
	// Written whole in one call, so that lines of other threads never cut it.
	LogSink::Write("exit", LogStream::Out, " [ERROR] " + text + "\n");
}

void KorvaneFatal(const std::string& what)
{
	KorvaneErrorLine(what + " ...terminating");
	std::function<void(int)> hook;
	{
		std::lock_guard lock(g_exitMutex);
		hook = g_exitHook;
	}
	if (hook) {
		hook(1);
		return;
	}
	if (handOverFault()) {
		// The run loop leaves in order; this thread cannot go on and waits
		// for that. Bounded: the run loop may be stuck, or be joining this
		// very thread on its way out.
		std::unique_lock lock(g_exitMutex);
		if (g_leftChanged.wait_for(lock, kFatalHandOverBound, [] { return g_left; }))
			g_leftChanged.wait_for(lock, kFatalAfterLeftBound, [] { return false; });
	}
	// No static destructors: the other threads still run on what they use.
	::_exit(1);
}

void KorvaneFault(const std::string& what)
{
	bool goOn = false;
	{
		std::lock_guard lock(g_exitMutex);
		goOn = !g_exitHook && g_runLoopThread && *g_runLoopThread != std::this_thread::get_id();
	}
	// Not a thread to go on from (the run loop itself, or no run loop).
	if (!goOn) {
		KorvaneFatal(what);
		return;
	}
	KorvaneErrorLine(what + " ...terminating");
	handOverFault();
}

void KorvaneLeft()
{
	{
		std::lock_guard lock(g_exitMutex);
		g_left = true;
	}
	g_leftChanged.notify_all();
}

std::string CurrentExceptionText()
{
	std::exception_ptr current = std::current_exception();
	if (!current)
		return "terminated without an exception";
	try {
		std::rethrow_exception(current);
	} catch (const std::exception& e) {
		return e.what();
	} catch (...) {
		return "unknown exception";
	}
}

namespace {
[[noreturn]] void onTerminate()
{
	KorvaneFatal(CurrentExceptionText());
	::_exit(1);
}
}  // namespace

void InstallFatalHandler()
{
	std::set_terminate(onTerminate);
}
