#include "zeltadsp/DeviceVolBase.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/ChannelVolume.h"

#include "platform/Paths.h"

#include <fstream>

DeviceVolBase::DeviceVolBase() : _json("/opt/marlo/appliance/DeviceInfo.json") {}

DeviceVolBase::~DeviceVolBase() = default;

std::string DeviceVolBase::mGetDeviceType()
{
	std::ifstream in(platform::path("/sys/devices/platform/bone_capemgr/slot-0/board-name"));
	if (!in)
		return {};
	std::string line;
	std::getline(in, line);
	CLog::Write(1, "%s\n", line.c_str());
	_sDeviceType = line;
	return line;
}

void DeviceVolBase::mDeleteChannels()
{
	// Fades end while every channel is whole: a fade thread calls into its
	// channel, which must not be half destroyed under it.
	for (ChannelVolume* c : channels)
		if (c)
			c->mWaitForFades();
	for (ChannelVolume* c : channels)
		delete c;
	channels.clear();
}
