/*
 * Moves one shared step through Armed, Waiting, PacketIn, Released and Done, with the threads
 * waking each other through the condition variable. ExitBegins waits for PacketArrives, which
 * waits for PortsReleased, which in turn waits for PacketDealtWith. These first three return at
 * once when the step is not the one they expect.
 */
#include "PageExitRace.h"

#include <cstdlib>
#include <cstring>

#include "ServiceWatchdog.h"

PageExitRace& PageExitRace::race()
{
	static PageExitRace r;
	return r;
}

void PageExitRace::ArmWhenAsked()
{
	const char* asked = std::getenv("KORVANE_PAGE_AT_EXIT");
	if (asked && std::strcmp(asked, "1") == 0)
		Arm(true);
}

void PageExitRace::Arm(bool on)
{
	PageExitRace& r = race();
	{
		std::lock_guard lock(r.mutex_);
		r.step_ = on ? Step::Armed : Step::Off;
	}
	PageGate::Paging().SetSeam(on ? &r : nullptr);
}

void PageExitRace::ExitBegins()
{
	PageExitRace& r = race();
	std::unique_lock lock(r.mutex_);
	if (r.step_ != Step::Armed)
		return;
	r.step_ = Step::Waiting;
	const auto end = std::chrono::steady_clock::now() + kHold;
	// The service manager must not take the hold for a hang.
	while (r.step_ == Step::Waiting && std::chrono::steady_clock::now() < end) {
		// Waiting frees the mutex for PacketArrives, and the one-second slices feed the watchdog
		// throughout the ten-second hold.
		r.changed_.wait_for(lock, std::chrono::seconds(1));
		UpdateWatchdogTimer();
	}
}

bool PageExitRace::PacketArrives()
{
	std::unique_lock lock(mutex_);
	if (step_ != Step::Waiting)
		return false;
	step_ = Step::PacketIn;
	changed_.notify_all();
	// Gives up after ten seconds, so a packet goes on even if the ports are not released.
	changed_.wait_for(lock, kHold, [this] { return step_ != Step::PacketIn; });
	return true;
}

void PageExitRace::PacketDealtWith()
{
	std::lock_guard lock(mutex_);
	step_ = Step::Done;
	changed_.notify_all();
}

void PageExitRace::PortsReleased()
{
	PageExitRace& r = race();
	std::unique_lock lock(r.mutex_);
	if (r.step_ != Step::PacketIn)
		return;
	r.step_ = Step::Released;
	r.changed_.notify_all();
	r.changed_.wait_for(lock, kHold, [&r] { return r.step_ == Step::Done; });
}
