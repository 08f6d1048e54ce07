/*
 * Works out the volume for output channel 1 from a stream's own volume, its priority and the
 * control's position, and hands it to the GainController. Emergency priorities skip the position
 * and take their volume from the configuration. The slider is a second source: its descriptor
 * supplies volumes, and the base volume stands in whenever it has none to give. The position pair
 * is kept under a mutex, the other shared values are atomics.
 */
#include "VCtrl.h"

#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "media/MulticastTable.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kSliderVolumeFile = "/etc/korvane/korvane.volume";
constexpr int kMaxPosition = 8;
constexpr int kDbPerStep = 3;
// A slider value outside this range is dropped in favour of the base volume.
constexpr int kSliderMin = -89;
constexpr int kSliderMax = 0;

// The emergency all-call channel is row 0 of the channel table; an empty
// table has none.
std::optional<int> allCallVolume()
{
	if (g_krv_mc_cfg.empty())
		return std::nullopt;
	return g_krv_mc_cfg.front().volume;
}

// A decimal text as the configuration gives it; no number gives 0.
int decimal(const std::string& text)
{
	// strtol stops at the limits of long, which can be wider than int, hence the clamp before the
	// cast.
	const long v = std::strtol(text.c_str(), nullptr, 10);
	return static_cast<int>(std::clamp<long>(v, INT_MIN, INT_MAX));
}

int clampToInt(long long v)
{
	return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

}  // namespace

VCtrl::VCtrl(GainController* gainController, KorvaneConfiguration* configuration)
	: gainController_(gainController), configuration_(configuration)
{
}

void VCtrl::SetBaseVolume(int volume, unsigned /*port*/)
{
	baseVolume_ = volume;
}

int VCtrl::GetBaseVolume(unsigned /*port*/) const
{
	return baseVolume_;
}

void VCtrl::SetVolumeControllerPosition(uint8_t pos)
{
	if (pos > kMaxPosition)
		return;
	// Both positions move under one lock, so HasChanged never compares a half-made update. Sending
	// 5 twice makes them equal, and HasChanged then returns false.
	std::lock_guard lock(positionLock_);
	previousVCtrlPos_ = vCtrlPos_;
	vCtrlPos_ = pos;
}

uint8_t VCtrl::GetVolumeControllerPosition() const
{
	std::lock_guard lock(positionLock_);
	return vCtrlPos_;
}

bool VCtrl::HasChanged() const
{
	std::lock_guard lock(positionLock_);
	return vCtrlPos_ != previousVCtrlPos_;
}

int VCtrl::CalculateVolumeControllerOffset() const
{
	// Zero or negative: position 8 gives 0 dB, 5 gives -9 and 0 gives -24.
	return kDbPerStep * (GetVolumeControllerPosition() - kMaxPosition);
}

int VCtrl::ApplyVolumeRules(int volume, int /*priority*/) const
{
	// Added in a wider type, because a volume near INT_MIN would overflow an int before the clamp
	// could act.
	return clampToInt(static_cast<long long>(volume) + CalculateVolumeControllerOffset());
}

void VCtrl::UpdateVolume(int volume, int fadetime_ms, int priority)
{
	if (!gainController_ || priority == LOWEST_PRIORITY)
		return;
	if (priority == E_ALL_CALL_PRIORITY || priority == EMER_INTERCOM_PRIORITY) {
		int fixed;
		if (priority == E_ALL_CALL_PRIORITY) {
			std::optional<int> v = allCallVolume();
			// Without a channel table there is no volume to use, so both the output and the base
			// volume stay as they are.
			if (!v)
				return;
			fixed = *v;
		} else {
			// Without a configuration the text is empty and the volume becomes 0 dB.
			fixed = decimal(configuration_ ? configuration_->GetIntercomVolume(1) : std::string());
		}
		gainController_->Adjust(fixed, 1, 0);
		// The emergency volume also becomes the base volume, which a normal stream's update leaves
		// alone.
		SetBaseVolume(fixed, 1);
		return;
	}
	const int final = ApplyVolumeRules(volume, priority);
	// A negative fade would become a ramp of days.
	if (fadetime_ms <= 0)
		gainController_->AdjustSync(final, 1);
	else
		gainController_->Adjust(final, 1, static_cast<unsigned>(fadetime_ms));
}

void VCtrl::Mute(unsigned channel)
{
	if (gainController_)
		gainController_->Mute(channel);
}

void VCtrl::EnableSlider(int fd)
{
	// The descriptor goes in before the flag, so a reader that sees the slider enabled also finds
	// its descriptor. DisableSlider clears them in the opposite order.
	sliderFd_ = fd;
	sliderEnabled_ = fd >= 0;
}

void VCtrl::DisableSlider()
{
	sliderEnabled_ = false;
	sliderFd_ = -1;
}

int VCtrl::ReadVolumeFromSlider()
{
	// Copied once, so the check and the read use the same descriptor even if another thread
	// disables the slider between them.
	const int fd = sliderFd_;
	if (!sliderEnabled_ || fd < 0)
		return baseVolume_;
	int32_t value = 0;
	ssize_t n;
	// A read interrupted by a signal is tried again; other errors fall through to the base volume.
	do {
		n = read(fd, &value, sizeof value);
	} while (n < 0 && errno == EINTR);
	// Only a whole value counts; a part of one is dropped.
	if (n == static_cast<ssize_t>(sizeof value) && value >= kSliderMin && value <= kSliderMax)
		return value;
	return baseVolume_;
}

bool VCtrl::WriteVolumeToSliderFile(int volume)
{
	if (!sliderEnabled_)
		return false;
	platform::ReplaceOptions options;
	options.webGroupForNew = true;
	options.sync = true;
	int err = platform::replaceFile(platform::path(kSliderVolumeFile), std::to_string(volume) + "\n", options);
	if (err) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, std::string("WriteVolumeToSliderFile: cannot write ") +
										  kSliderVolumeFile + ": " + std::strerror(err));
		return false;
	}
	return true;
}
