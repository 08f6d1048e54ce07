#pragma once
// The bus manager's handlers that peripheral objects route their frames to:
// one discovery and one boot-done handler per peripheral family, and the
// rules for non-exclusive frames.
#include <cstdint>

class KorvaneMsgFrame;

class DeviceEventHost {
public:
	virtual ~DeviceEventHost() = default;

	virtual void switchGen1_handle_discovery(KorvaneMsgFrame& frame) = 0;
	virtual void switchGen1_handle_boot(KorvaneMsgFrame& frame) = 0;
	virtual void switchGen2_handle_discovery(KorvaneMsgFrame& frame) = 0;
	virtual void switchGen2_handle_boot(KorvaneMsgFrame& frame) = 0;
	virtual void display_handle_discovery(KorvaneMsgFrame& frame) = 0;
	virtual void display_handle_boot(KorvaneMsgFrame& frame) = 0;
	virtual void volumectrl_handle_discovery(KorvaneMsgFrame& frame) = 0;
	virtual void volumectrl_handle_boot(KorvaneMsgFrame& frame) = 0;
	virtual void displayxl_handle_discovery(KorvaneMsgFrame& frame) = 0;
	virtual void displayxl_handle_boot(KorvaneMsgFrame& frame) = 0;
	virtual void strobe_handle_discovery(KorvaneMsgFrame& frame) = 0;
	virtual void strobe_handle_boot(KorvaneMsgFrame& frame) = 0;

	virtual void route_non_exclusive(KorvaneMsgFrame& frame) = 0;

	// Whether a peripheral with this HID was discovered or configured; a
	// boot-done report of any other starts nothing.
	virtual bool knowsPeripheral(uint16_t hid) { (void)hid; return true; }
};
