#include "ServiceWatchdog.h"

#include <systemd/sd-daemon.h>

void UpdateWatchdogTimer()
{
	sd_notify(0, "WATCHDOG=1");
}
