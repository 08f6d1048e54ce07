#include "KorvaneExit.h"

#include <chrono>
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

// Hang-up and unregistration take at most 2 s; the rest is the threads'
// joins.
constexpr std::chrono::seconds kFatalHandOverBound{5};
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
}

std::optional<int> TakeHandedOverExit()
{
	std::lock_guard lock(g_exitMutex);
	std::optional<int> status = g_handedOver;
	g_handedOver.reset();
	return status;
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
	bool handOver = false;
	{
		std::lock_guard lock(g_exitMutex);
		hook = g_exitHook;
		handOver = !hook && g_runLoopThread && *g_runLoopThread != std::this_thread::get_id();
		// A fault outweighs a clean exit handed over before it.
		if (handOver && (!g_handedOver || *g_handedOver == 0))
			g_handedOver = 1;
	}
	if (hook) {
		hook(1);
		return;
	}
	if (handOver) {
		// The run loop hangs up, unregisters and ends the process with 1;
		// this thread cannot go on and waits for that. Bounded: the run
		// loop may be stuck, or be joining this very thread on its way out.
		RunLoopWake::Raise();
		std::this_thread::sleep_for(kFatalHandOverBound);
	}
	// No static destructors: the other threads still run on what they use.
	::_exit(1);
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
