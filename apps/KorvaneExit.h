#pragma once
// Process exits of the appliance program go through one hook, so that tests
// can see an exit request without the test process ending. Callers return
// right after KorvaneExit() as if it had not come back.
//
// Threads: once a run loop runs, only it ends the program. An exit asked
// on any other thread (the media thread, the SIP thread) is handed to the
// run loop, which leaves in order (the personality's way out: calls hung
// up, pages ended, accounts unregistered) and ends with that status.
#include <functional>
#include <optional>
#include <string>

// Thrown on the run loop to end the run: the program's main catches it,
// destroys the personality and ends with `status`. Also thrown by the
// [[noreturn]] exits when a test's exit hook came back. `left`: the way
// out has run already; else main has the personality leave first.
struct KorvaneExitRequested {
	int status;
	bool left = false;
};

// With a test's hook installed: the hook gets `status` (on the run loop,
// when one runs). Else on the run loop: throws KorvaneExitRequested. On
// another thread while a run loop runs: hands the exit to the run loop
// and comes back at once. Before any run loop: std::exit.
void KorvaneExit(int status);

// The calling thread is the run loop from now on; Forget: no run loop runs
// (and an exit handed over and not yet taken is dropped).
void MarkRunLoopThread();
void ForgetRunLoopThread();
// The status of an exit handed over by another thread, once.
std::optional<int> TakeHandedOverExit();
// Whether one waits to be taken (a long wait on the run loop ends for it).
bool ExitHandedOver();
// Whether the calling thread is the run loop.
bool OnRunLoopThread();

// Ends the process for a fault that a fresh start may mend (a board file
// missing or unreadable, an unusable setting): one ERROR line with `what`,
// which names the file and the error, then status 1 so that the service
// manager restarts the unit. Safe from any thread: other threads are not
// unwound, nothing they use is destroyed under them. On another thread
// while a run loop runs, the fault is handed to the run loop, which leaves
// in order and ends with 1; the calling thread never comes back and ends
// the process once the run loop has left (or after kFatalHandOverBound).
// With a test's hook installed the hook gets status 1 instead.
void KorvaneFatal(const std::string& what);

// A fault caught on a thread that must go on serving others (the SIP
// loop, the media thread): the ERROR line as KorvaneFatal writes it, and
// the run loop leaves in order and ends with 1, while this thread comes
// back at once and goes on. On the run loop, or with no run loop, it is
// KorvaneFatal.
void KorvaneFault(const std::string& what);

// The run loop has left in order: a thread that handed over a fatal fault
// may end the process now.
void KorvaneLeft();

// One ERROR line in the logger's format, whether or not a logger is set.
void KorvaneErrorLine(const std::string& text);

// Makes an exception that no one caught, on any thread or in a callback
// of the SIP or media layer, end the process through KorvaneFatal instead
// of an abort.
void InstallFatalHandler();

// The text of the exception being handled, for an ERROR line.
std::string CurrentExceptionText();

// Runs `work` on a thread that serves others and must go on (the SIP loop,
// the media thread): a fault in it is KorvaneFault, and the answer is
// `none`. On the run loop the fault goes on to the program's main, which
// has the personality leave in order all the same.
template <class F, class R>
R KorvaneGoOnAfterFault(F&& work, R none)
{
	try {
		return work();
	} catch (const KorvaneExitRequested&) {
		throw;
	} catch (...) {
		if (OnRunLoopThread())
			throw;
		KorvaneFault(CurrentExceptionText());
		return none;
	}
}

// Installs a hook; an empty function puts the real exit back.
void SetKorvaneExitHook(std::function<void(int)> hook);

class ScopedExitHook {
public:
	explicit ScopedExitHook(std::function<void(int)> hook) { SetKorvaneExitHook(std::move(hook)); }
	~ScopedExitHook() { SetKorvaneExitHook({}); }
	ScopedExitHook(const ScopedExitHook&) = delete;
	ScopedExitHook& operator=(const ScopedExitHook&) = delete;
};
