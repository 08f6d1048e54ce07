#pragma once
// Work handed to the run loop from another thread runs within moments, not
// at the loop's next pass: the run loop's waits (a pass's pause, the
// push-to-talk button, the CAN events, the call button) watch one
// descriptor beside their own input and serve the handed-over work as soon
// as it becomes readable, then go on waiting for the rest of their time,
// so a pass lasts what it did.
//
// Threads: Raise from any thread; everything else on the run loop.
#include <chrono>
#include <functional>
#include <sys/epoll.h>

#include "platform/Clock.h"

class RunLoopWake {
public:
	// The descriptor the waits watch: readable from a Raise until Serve
	// or Take; -1 when it could not be made (the waits then only time out).
	static int Fd();
	// Work was handed over: the wait in progress ends at once.
	static void Raise();
	// The descriptor is quiet again (the run loop is about to look).
	static void Take();
	// The handed-over work runs now, through the server of the run loop.
	static void Serve();

	// Who serves the handed-over work (the personality running the loop);
	// Clear only forgets `owner`'s own server.
	static void SetServer(const void* owner, std::function<void()> serve);
	static void ClearServer(const void* owner);

	// For epoll sets of the run loop's waits: the descriptor is added with
	// a mark of its own, and IsWake tells its events from the owner's.
	static bool Watch(int epollFd);
	static bool IsWake(const epoll_event& event);

	// True once Raise was called, until Take: the wait would end at once.
	static bool Raised();
	// Waits up to `d` on `clock`; ends early, true, when raised. The work
	// is not served.
	static bool Wait(platform::Clock& clock, platform::Clock::Duration d);
	// A pause of `d` on `clock` during which handed-over work is served the
	// moment it comes.
	static void Sleep(platform::Clock& clock, platform::Clock::Duration d);
};
