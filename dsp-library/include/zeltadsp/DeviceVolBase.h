#pragma once
// Base of the per-model volume sets: a set builds and owns the channel
// volumes of one device (channel n at index n - 1) and the GPIO lines it
// creates; its destructor deletes both.
#include <cstdint>
#include <string>
#include <vector>

class ChannelVolume;

class DeviceVolBase {
public:
	DeviceVolBase();
	// The board name from the cape manager's slot 0, also kept as the model
	// text; "" (model text unchanged) when the file cannot be read.
	virtual std::string mGetDeviceType();
	virtual ~DeviceVolBase();
	DeviceVolBase(const DeviceVolBase&) = delete;
	DeviceVolBase& operator=(const DeviceVolBase&) = delete;

	uint8_t _ChCnt = 0;
	std::string _sDeviceType;
	std::string _json;
	std::vector<ChannelVolume*> channels;

protected:
	// For the sets' destructors: deletes the channel volumes and empties the list.
	void mDeleteChannels();
};
