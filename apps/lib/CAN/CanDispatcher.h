#pragma once
// Where every received peripheral frame goes: exclusive frames to the
// sender's object (made on its first discovery or boot-done report),
// non-exclusive frames to the bus manager's rules.
#include "DeviceEventHost.h"
#include "DeviceFactoryLite.h"
#include "DeviceRegistry.h"

#include <atomic>
#include <cstddef>
#include <functional>

class KorvaneMsgFrame;

class CanDispatcher {
public:
	using OnNewDeviceFn = std::function<void(DeviceId)>;

	// Peripheral objects held at most: well above what one bus carries, so
	// objects of frames nobody sent for real are let go before any other.
	static constexpr std::size_t kMaxDevices = 512;

	CanDispatcher(DeviceRegistry& reg, DeviceFactoryLite& factory, DeviceEventHost& host, OnNewDeviceFn onNewDevice = {});

	// For frames sent by peripherals (req set). A boot-done report of a
	// peripheral the bus manager does not know makes no object.
	void handle(const KorvaneMsgFrame& frame);

private:
	DeviceRegistry& reg_;
	DeviceFactoryLite& factory_;
	DeviceEventHost& host_;
	OnNewDeviceFn onNewDevice_;
	std::atomic<unsigned> dropped_{0};
};
