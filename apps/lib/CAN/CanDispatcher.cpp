/*
 * Looks up the sender's object by HID, makes and registers one when a discovery or an accepted
 * boot-done report calls for it, then passes the frame on. Exclusive frames end in that object,
 * non-exclusive ones in the host's rules. The new-device callback runs after the insert and before
 * the object gets its first frame.
 */
#include "CanDispatcher.h"

#include "FrameClassifier.h"
#include "KorvaneLogger.h"
#include "LogSink.h"

namespace {

const ModuleLog kLog{"CAN"};

}  // namespace

CanDispatcher::CanDispatcher(DeviceRegistry& reg, DeviceFactoryLite& factory, DeviceEventHost& host,
			     OnNewDeviceFn onNewDevice)
	: reg_(reg), factory_(factory), host_(host), onNewDevice_(std::move(onNewDevice))
{
}

void CanDispatcher::handle(const KorvaneMsgFrame& frame)
{
	const DeviceId hid = static_cast<DeviceId>(frame.m_msgHeader.hid);
	const bool exclusive = FrameClassifier::isExclusive(frame);
	const bool nonExclusive = FrameClassifier::isNonExclusive(frame);
	const bool discovery = exclusive && FrameClassifier::isDiscovery(frame);
	const bool bootDone = FrameClassifier::isBootDone(frame);

	// A flood of such frames is logged now and then, not frame by frame.
	const auto drop = [&](const char* why) {
		// fetch_add returns the count before this drop, so the 1st, 1025th and 2049th drops are
		// logged.
		if (dropped_.fetch_add(1) % 1024 == 0)
			kLog.info(std::string("CAN: Dropping frame of HID=") + std::to_string(hid) + ": " + why);
	};
	std::shared_ptr<IDevice> device = reg_.find(hid);
	if (!device && bootDone && !discovery && !host_.knowsPeripheral(hid)) {
		drop("boot done of a peripheral never discovered");
		return;
	}
	if (!device && (discovery || bootDone)) {
		device = factory_.make(hid, frame.m_devType);
		if (!device) {
			kLog.info("CAN: Unsupported Device (HID=" + std::to_string(hid) + ")");
			return;
		}
		if (!reg_.insertBounded(device, kMaxDevices, [this](DeviceId id) { return host_.knowsPeripheral(id); })) {
			drop("too many peripherals");
			return;
		}
		if (onNewDevice_)
			onNewDevice_(hid);
	}
	if (exclusive) {
		if (!device)
			kLog.info("CAN: Exclusive frame for unknown HID=" + std::to_string(hid));
		else
			device->onExclusive(frame);
	} else if (nonExclusive) {
		// The host takes a mutable frame, and a request may be rewritten into its reply there, so
		// it gets a copy.
		KorvaneMsgFrame copy(frame);
		host_.route_non_exclusive(copy);
	}
}
