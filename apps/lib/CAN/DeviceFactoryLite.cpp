/*
 * Chooses the peripheral class for a reported device type and logs each creation; the three button
 * types share SwitchDevice, which is also given the type.
 */
#include "DeviceFactoryLite.h"

#include "KorvaneLogger.h"
#include "PeripheralDevices.h"

namespace {

void created(const char* kind)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, std::string("CAN: Created ") + kind + " Device");
}

}  // namespace

std::shared_ptr<IDevice> DeviceFactoryLite::make(DeviceId hid, eDevTypes type) const
{
	switch (type) {
	case eDevTypeButton:
	case eDevTypeButtonGen2:
	case eDevTypeButtonSTM32:
		created("Switch");
		return std::make_shared<SwitchDevice>(hid, type, host_);
	case eDevTypeDisplay:
		created("Display");
		return std::make_shared<DisplayDevice>(hid, host_);
	case eDevTypeVol:
		created("Volume");
		return std::make_shared<VolumeCtrlDevice>(hid, host_);
	case eDevTypeDisplayXL:
		created("DisplayXL");
		return std::make_shared<DisplayXLDevice>(hid, host_);
	case eDevTypeStrobe:
		created("Strobe");
		return std::make_shared<StrobeDevice>(hid, host_);
	// Display-less kinds such as the NFC reader, and numbers outside the enum, end here with a
	// null pointer and no log entry.
	default:
		return {};
	}
}
