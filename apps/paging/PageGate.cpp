#include "PageGate.h"

#include <cstdlib>
#include <cstring>

#include "ServiceWatchdog.h"

PageGate& PageGate::Paging()
{
	static PageGate gate;
	return gate;
}

PageGate::PageGate()
{
	const char* race = std::getenv("KORVANE_PAGE_AT_EXIT");
	SetExitRace(race && std::strcmp(race, "1") == 0);
}

void PageGate::Close()
{
	std::unique_lock lock(mutex_);
	closed_ = true;
}

void PageGate::Open()
{
	std::unique_lock lock(mutex_);
	closed_ = false;
}

bool PageGate::IsOpen() const
{
	std::shared_lock lock(mutex_);
	return !closed_;
}

void PageGate::SetExitRace(bool on)
{
	std::lock_guard lock(raceMutex_);
	race_ = on ? Race::Armed : Race::Off;
	raceOn_ = on;
}

void PageGate::ExitBegins()
{
	if (!raceOn_)
		return;
	std::unique_lock lock(raceMutex_);
	if (race_ != Race::Armed)
		return;
	race_ = Race::Waiting;
	const auto end = std::chrono::steady_clock::now() + kRaceHold;
	// The service manager must not take the hold for a hang.
	while (race_ == Race::Waiting && std::chrono::steady_clock::now() < end) {
		raceChanged_.wait_for(lock, std::chrono::seconds(1));
		UpdateWatchdogTimer();
	}
}

bool PageGate::holdPacketAtExit()
{
	if (!raceOn_)
		return false;
	std::unique_lock lock(raceMutex_);
	if (race_ != Race::Waiting)
		return false;
	race_ = Race::PacketIn;
	raceChanged_.notify_all();
	raceChanged_.wait_for(lock, kRaceHold, [this] { return race_ != Race::PacketIn; });
	return true;
}

void PageGate::packetDealtWith()
{
	std::lock_guard lock(raceMutex_);
	race_ = Race::Done;
	raceChanged_.notify_all();
}

void PageGate::PortsReleased()
{
	if (!raceOn_)
		return;
	std::unique_lock lock(raceMutex_);
	if (race_ != Race::PacketIn)
		return;
	race_ = Race::Released;
	raceChanged_.notify_all();
	raceChanged_.wait_for(lock, kRaceHold, [this] { return race_ == Race::Done; });
}
