#pragma once
// The service manager's watchdog. Every layer that may block for long (a
// run loop step, a configuration wait, a peripheral firmware update) pets
// it, so it sits below them all.

// Sends "WATCHDOG=1" to the service manager.
void UpdateWatchdogTimer();
