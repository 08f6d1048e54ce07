#pragma once
// A switch record that is a volume controller: keyed by HID in the bus
// manager's volume-controller map and named so in events.
#include <cstdint>

class KorvaneDigitalSwitch;
class KorvaneMsgFrame;

class KorvaneVolumeController {
public:
	explicit KorvaneVolumeController(KorvaneDigitalSwitch& base) : m_base(base) {}

	KorvaneDigitalSwitch& get() const { return m_base; }
	bool operator<(const KorvaneVolumeController& other) const;

	// A frame from the appliance to the volume controllers of `port`; the
	// caller sets the message id and byte 0.
	static void setVolMsgFrame(KorvaneMsgFrame& frame, uint8_t port);

private:
	KorvaneDigitalSwitch& m_base;
};
