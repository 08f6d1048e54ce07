#pragma once
// What the bus manager hands to the peripheral firmware updates: every
// boot-done report, with the kind of the peripheral that sent it.
#include "DevTypes.h"

class KorvaneMsgFrame;

class FirmwareUpdateSink {
public:
	virtual ~FirmwareUpdateSink() = default;
	// From the exclusive receive thread.
	virtual void OnBootDone(KorvaneMsgFrame& frame, eDevTypes kind) = 0;
	// Ends the work that reports started and waits for it; nothing starts
	// afterwards. From the bus manager's owner once its threads are joined.
	virtual void Stop() {}
};
