#pragma once
// Static tests on a parsed frame, for routing received frames.
#include "KorvaneMsgFrame.h"

class FrameClassifier {
public:
	static bool isExclusive(const KorvaneMsgFrame& frame);
	static bool isNonExclusive(const KorvaneMsgFrame& frame);
	// Discovery of either version, in either addressing mode.
	static bool isDiscovery(const KorvaneMsgFrame& frame);
	// Boot done of either version.
	static bool isBootDone(const KorvaneMsgFrame& frame);
	// A discovery's HID is the hash of the serial it carries (version 2 for
	// device types above 1): one that is not can never be answered.
	static bool hidMatchesSerial(const KorvaneMsgFrame& frame);
};
