#pragma once
// A test's forced race of a page that starts while the unit leaves
// (KORVANE_PAGE_AT_EXIT=1): the exit holds until a page packet reaches the
// page gate, that packet holds until the page sound ports are released,
// and the exit goes on once the packet is dealt with. Every hold is
// bounded and feeds the watchdog. Unarmed, every mark does nothing.
//
// Threads: ExitBegins and PortsReleased on the run loop (the way out's
// marks); the gate's calls on the media thread.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "PageGate.h"

class PageExitRace : public PageGateSeam {
public:
	// Armed at the page gate when the environment asks for it.
	static void ArmWhenAsked();
	// On or off in one process (tests).
	static void Arm(bool on);

	// The way out's marks: the exit begins; the page sound ports are gone.
	static void ExitBegins();
	static void PortsReleased();

	bool PacketArrives() override;
	void PacketDealtWith() override;

private:
	static PageExitRace& race();

	enum class Step { Off, Armed, Waiting, PacketIn, Released, Done };
	std::mutex mutex_;
	std::condition_variable changed_;
	Step step_ = Step::Off;  // under mutex_
	static constexpr std::chrono::seconds kHold{10};
};
