#pragma once
// Makes the peripheral object for a device type, bound to the bus
// manager's handlers.
#include "DevTypes.h"
#include "DeviceEventHost.h"
#include "IDevice.h"

#include <memory>

class DeviceFactoryLite {
public:
	explicit DeviceFactoryLite(DeviceEventHost& host) : host_(host) {}
	// Empty for a type the appliance does not serve.
	std::shared_ptr<IDevice> make(DeviceId hid, eDevTypes type) const;

private:
	DeviceEventHost& host_;
};
