#include "DeviceRegistry.h"

std::shared_ptr<IDevice> DeviceRegistry::find(DeviceId hid) const
{
	std::lock_guard lock(mu_);
	auto it = map_.find(hid);
	return it == map_.end() ? nullptr : it->second;
}

std::shared_ptr<IDevice> DeviceRegistry::upsert(const std::shared_ptr<IDevice>& device)
{
	std::lock_guard lock(mu_);
	map_[device->id()] = device;
	return device;
}
