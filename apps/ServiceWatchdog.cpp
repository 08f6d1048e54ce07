/*
 * Feeds the systemd watchdog while the registered condition, if there is one, holds, and updates
 * the service status when feeding stops or resumes.
 */
#include "ServiceWatchdog.h"

#include <atomic>
#include <string>

#include <systemd/sd-daemon.h>

namespace {
std::atomic<WatchdogCondition> g_condition{nullptr};
std::atomic<const char*> g_why{""};
// Whether the last pet was withheld: the status is told once per change.
std::atomic<bool> g_withheld{false};
}  // namespace

void SetWatchdogCondition(WatchdogCondition condition, const char* why)
{
	// Stored before the condition, so a pet that sees the new condition finds its text already
	// there.
	g_why = why ? why : "";
	g_condition = condition;
}

void UpdateWatchdogTimer()
{
	const WatchdogCondition condition = g_condition.load();
	if (condition && !condition()) {
		if (!g_withheld.exchange(true))
			sd_notify(0, (std::string("STATUS=") + g_why.load() + ": watchdog no longer fed").c_str());
		return;
	}
	if (g_withheld.exchange(false))
		sd_notify(0, "STATUS=");
	sd_notify(0, "WATCHDOG=1");
}
