#include "CanDispatcher.h"

#include "FrameClassifier.h"
#include "KorvaneLogger.h"

namespace {

void logInfo(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
}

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

	std::shared_ptr<IDevice> device = reg_.find(hid);
	if (!device && (discovery || bootDone)) {
		device = factory_.make(hid, frame.m_devType);
		if (!device) {
			logInfo("CAN: Unsupported Device (HID=" + std::to_string(hid) + ")");
			return;
		}
		reg_.upsert(device);
		if (onNewDevice_)
			onNewDevice_(hid);
	}
	if (exclusive) {
		if (!device)
			logInfo("CAN: Exclusive frame for unknown HID=" + std::to_string(hid));
		else
			device->onExclusive(frame);
	} else if (nonExclusive) {
		KorvaneMsgFrame copy(frame);
		host_.route_non_exclusive(copy);
	}
}
