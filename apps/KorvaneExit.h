#pragma once
// Process exits of the appliance program go through one hook, so that tests
// can see an exit request without the test process ending. Callers return
// right after KorvaneExit() as if it had not come back.
//
// Threads: once a run loop runs, only it ends the program. An exit asked
// on any other thread (the media thread, the SIP thread) is handed to the
// run loop, which hangs up, unregisters and ends with that status.
#include <functional>
#include <optional>
#include <string>

// Thrown on the run loop to end the run: the program's main catches it,
// destroys the personality and ends with `status`. Also thrown by the
// [[noreturn]] exits when a test's exit hook came back.
struct KorvaneExitRequested {
	int status;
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

// Ends the process for a fault that a fresh start may mend (a board file
// missing or unreadable, an unusable setting): one ERROR line with `what`,
// which names the file and the error, then status 1 so that the service
// manager restarts the unit. Safe from any thread: other threads are not
// unwound, nothing they use is destroyed under them. On another thread
// while a run loop runs, the fault is handed to the run loop, which hangs
// up, unregisters and ends with 1; the calling thread never comes back
// and ends the process itself only if the run loop has not within 5 s.
// With a test's hook installed the hook gets status 1 instead.
void KorvaneFatal(const std::string& what);

// One ERROR line in the logger's format, whether or not a logger is set.
void KorvaneErrorLine(const std::string& text);

// Makes an exception that no one caught, on any thread or in a callback
// of the SIP or media layer, end the process through KorvaneFatal instead
// of an abort.
void InstallFatalHandler();

// The text of the exception being handled, for an ERROR line.
std::string CurrentExceptionText();

// Installs a hook; an empty function puts the real exit back.
void SetKorvaneExitHook(std::function<void(int)> hook);

class ScopedExitHook {
public:
	explicit ScopedExitHook(std::function<void(int)> hook) { SetKorvaneExitHook(std::move(hook)); }
	~ScopedExitHook() { SetKorvaneExitHook({}); }
	ScopedExitHook(const ScopedExitHook&) = delete;
	ScopedExitHook& operator=(const ScopedExitHook&) = delete;
};
