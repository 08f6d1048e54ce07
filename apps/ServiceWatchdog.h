#pragma once
// The service manager's watchdog. Every layer that may block for long (a
// run loop step, a configuration wait, a peripheral firmware update) pets
// it, so it sits below them all.

// Sends "WATCHDOG=1" to the service manager, unless a part of the unit it
// depends on does not answer (SetWatchdogCondition): then the pet is
// withheld, so that the service manager restarts a unit that is stuck,
// and the service manager's status says why.
void UpdateWatchdogTimer();

// Whether the unit is well enough to be kept: asked at every pet from any
// thread. Null: always. `why` names what does not answer, for the status.
using WatchdogCondition = bool (*)();
void SetWatchdogCondition(WatchdogCondition condition, const char* why);
