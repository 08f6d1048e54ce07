#pragma once
// Process exits of the appliance program go through one hook, so that tests
// can see an exit request without the test process ending. Callers return
// right after KorvaneExit() as if it had not come back.
#include <functional>

// Ends the process with `status` (std::exit), or calls the installed hook.
void KorvaneExit(int status);

// Installs a hook; an empty function puts the real exit back.
void SetKorvaneExitHook(std::function<void(int)> hook);

class ScopedExitHook {
public:
	explicit ScopedExitHook(std::function<void(int)> hook) { SetKorvaneExitHook(std::move(hook)); }
	~ScopedExitHook() { SetKorvaneExitHook({}); }
	ScopedExitHook(const ScopedExitHook&) = delete;
	ScopedExitHook& operator=(const ScopedExitHook&) = delete;
};
