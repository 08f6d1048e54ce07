/*
 * Each device kind binds two message ids, discovery and boot done, to member functions of the
 * shared DeviceEventHost. The binding happens in the constructors, so a device has its rules as
 * soon as it exists. The classes differ in the handlers they name, and SwitchDevice also chooses
 * between two protocol versions.
 */
#include "PeripheralDevices.h"

#include "KorvaneMsgFrame.h"

namespace {

using Member = void (DeviceEventHost::*)(KorvaneMsgFrame&);

// The lambdas hold host by reference, so it must outlive every call made through the rules bound
// here.
void bindRules(IDevice& device, DeviceEventHost& host, uint16_t discovery, Member onDiscovery, uint16_t boot,
	       Member onBoot)
{
	device.bindExclusive(discovery, [&host, onDiscovery](KorvaneMsgFrame& f) { (host.*onDiscovery)(f); });
	device.bindExclusive(boot, [&host, onBoot](KorvaneMsgFrame& f) { (host.*onBoot)(f); });
}

}  // namespace

SwitchDevice::SwitchDevice(DeviceId hid, eDevTypes type, DeviceEventHost& host) : hid_(hid)
{
	// The type picks message ids and handlers together, since a version-2 id must not reach a
	// generation-1 handler. Any type other than eDevTypeButtonSTM32 gets version 1.
	if (type == eDevTypeButtonSTM32)
		bindRules(*this, host, eCanMsg_DiscoveryV2, &DeviceEventHost::switchGen2_handle_discovery,
			  eCanMsg_BootDoneV2, &DeviceEventHost::switchGen2_handle_boot);
	else
		bindRules(*this, host, eCanMsg_Discovery, &DeviceEventHost::switchGen1_handle_discovery,
			  eCanMsg_BootDone, &DeviceEventHost::switchGen1_handle_boot);
}

DisplayDevice::DisplayDevice(DeviceId hid, DeviceEventHost& host) : hid_(hid)
{
	bindRules(*this, host, eCanMsg_DiscoveryV2, &DeviceEventHost::display_handle_discovery, eCanMsg_BootDoneV2,
		  &DeviceEventHost::display_handle_boot);
}

VolumeCtrlDevice::VolumeCtrlDevice(DeviceId hid, DeviceEventHost& host) : hid_(hid)
{
	bindRules(*this, host, eCanMsg_DiscoveryV2, &DeviceEventHost::volumectrl_handle_discovery, eCanMsg_BootDoneV2,
		  &DeviceEventHost::volumectrl_handle_boot);
}

DisplayXLDevice::DisplayXLDevice(DeviceId hid, DeviceEventHost& host) : hid_(hid)
{
	bindRules(*this, host, eCanMsg_DiscoveryV2, &DeviceEventHost::displayxl_handle_discovery, eCanMsg_BootDoneV2,
		  &DeviceEventHost::displayxl_handle_boot);
}

StrobeDevice::StrobeDevice(DeviceId hid, DeviceEventHost& host) : hid_(hid)
{
	bindRules(*this, host, eCanMsg_DiscoveryV2, &DeviceEventHost::strobe_handle_discovery, eCanMsg_BootDoneV2,
		  &DeviceEventHost::strobe_handle_boot);
}
