/*
 * Guards the device map with one lock per call; a returned shared pointer keeps its device alive
 * after the entry is replaced or removed.
 */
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

bool DeviceRegistry::insertBounded(const std::shared_ptr<IDevice>& device, std::size_t limit,
				   const std::function<bool(DeviceId)>& keep)
{
	std::lock_guard lock(mu_);
	// keep runs with mu_ held, so it must not call back into the registry: std::mutex is not
	// recursive.
	if (map_.size() >= limit && keep)
		std::erase_if(map_, [&](const auto& entry) { return !keep(entry.first); });
	if (map_.size() >= limit)
		return false;
	map_[device->id()] = device;
	return true;
}

std::size_t DeviceRegistry::size() const
{
	std::lock_guard lock(mu_);
	return map_.size();
}
