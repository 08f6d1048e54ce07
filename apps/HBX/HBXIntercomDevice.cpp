/*
 * Selects the sound device for a channel's intercom call and logs the first failure of each call,
 * while the caller gets the status of every attempt.
 */
#include "HBXIntercomDevice.h"

#include <string>
#include <utility>

#include "KorvaneLogger.h"
#include "media/SoundDevice.h"

HBXIntercomDevice::HBXIntercomDevice(const int devices[2], Opener open)
    : devices_{devices[0], devices[1]}, open_(std::move(open))
{
}

sm_status_t HBXIntercomDevice::SelectChannel(unsigned channel)
{
	if (channel < 1 || channel > 2)
		return SM_EINVAL;
	return Select(devices_[channel - 1]);
}

sm_status_t HBXIntercomDevice::Select(int device)
{
	const sm_status_t status = open_(device);
	// The order of the tests matters: a success or the null device returns before the exchange, so
	// it does not use up the call's one report.
	if (status == SM_SUCCESS || device < 0 || reported_.exchange(true))
		return status;
	const char* name = media_sound_device_name(device);
	LoggerManager::getInstance()->log(
		KorvaneLogLevel::ERROR, "Cannot open intercom sound device " + std::to_string(device) + " (" +
						(name ? std::string("PCM ") + name : std::string("unnamed")) +
						"): " + sm_strerror(status) + " [status=" + std::to_string(status) +
						"]; the call has no audio");
	return status;
}
