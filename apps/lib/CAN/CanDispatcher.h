#pragma once
// Where every received peripheral frame goes: exclusive frames to the
// sender's object (made on its first discovery or boot-done report),
// non-exclusive frames to the bus manager's rules.
#include "DeviceEventHost.h"
#include "DeviceFactoryLite.h"
#include "DeviceRegistry.h"

#include <functional>

class KorvaneMsgFrame;

class CanDispatcher {
public:
	using OnNewDeviceFn = std::function<void(DeviceId)>;

	CanDispatcher(DeviceRegistry& reg, DeviceFactoryLite& factory, DeviceEventHost& host, OnNewDeviceFn onNewDevice = {});

	// For frames sent by peripherals (req set).
	void handle(const KorvaneMsgFrame& frame);

private:
	DeviceRegistry& reg_;
	DeviceFactoryLite& factory_;
	DeviceEventHost& host_;
	OnNewDeviceFn onNewDevice_;
};
