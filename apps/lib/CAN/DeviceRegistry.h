#pragma once
// The peripheral objects by HID, shared by the receive threads.
#include "IDevice.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>

class DeviceRegistry {
public:
	// Empty when the HID is unknown.
	std::shared_ptr<IDevice> find(DeviceId hid) const;
	// Stores the device under its id, replacing any other; returns it.
	std::shared_ptr<IDevice> upsert(const std::shared_ptr<IDevice>& device);
	// Stores a new device while fewer than `limit` are held; when full,
	// first lets go of those `keep` refuses. False when there is no room.
	bool insertBounded(const std::shared_ptr<IDevice>& device, std::size_t limit,
			   const std::function<bool(DeviceId)>& keep);
	std::size_t size() const;

private:
	mutable std::mutex mu_;
	std::unordered_map<DeviceId, std::shared_ptr<IDevice>> map_;
};
