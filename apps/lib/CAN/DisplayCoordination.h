#pragma once
// What the bus manager needs of the display side: the display and strobe
// drivers, their discovery answers and the message service. The bus
// manager makes the marker files and keeps the detection flags; everything
// that talks to a display lives behind this interface.
#include <cstdint>

class KorvaneMsgFrame;
struct port_cos_t;

class DisplayCoordination {
public:
	virtual ~DisplayCoordination() = default;

	// From the exclusive receive thread. `first` is true for the first
	// discovery of that kind since start (a wall display or a large display
	// that is discovered replaces the other kind). True when the display or
	// strobe was answered; only then is its marker file made.
	virtual bool OnDisplayDiscovery(KorvaneMsgFrame& frame, bool first) = 0;
	virtual bool OnDisplayXLDiscovery(KorvaneMsgFrame& frame, bool first) = 0;
	virtual bool OnStrobeDiscovery(KorvaneMsgFrame& frame, bool first) = 0;
	// Whether a display or strobe with this HID is held already.
	virtual bool Knows(uint16_t hid) const { (void)hid; return false; }

	// From Process on the caller's thread while a display is detected: clock
	// sync, expiry and intake of display messages.
	virtual void Service() = 0;

	// The displays' class of service changed.
	virtual void OnClassOfService(const port_cos_t& cos) { (void)cos; }
};
