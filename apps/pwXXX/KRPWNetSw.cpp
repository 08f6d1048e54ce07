/*
 * Wraps two DSP switch blocks, one per output, and hands mode and result straight through; the
 * range check is left to Switch, which gets NETWORK (2) as its highest position.
 */
#include "KRPWNetSw.h"

#include "zeltadsp/Switch.h"

namespace {
// Highest position: NETWORK.
constexpr uint8_t kLastPosition = KRPWNetSw_NETWORK;
}  // namespace

KRPWNetSw::KRPWNetSw()
{
	_PTTSwLine = std::make_unique<Switch>(kLineSwitch, kLastPosition, false);
	_PTTSwLine->mSetActive(KRPWNetSw_DEFAULT);
	_PTTSwSpeaker = std::make_unique<Switch>(kSpeakerSwitch, kLastPosition, false);
	_PTTSwSpeaker->mSetActive(KRPWNetSw_DEFAULT);
}

KRPWNetSw::~KRPWNetSw() = default;

uint8_t KRPWNetSw::mSetModeLine(uint8_t mode)
{
	return _PTTSwLine->mSetActive(mode);
}

uint8_t KRPWNetSw::mSetModeSpeaker(uint8_t mode)
{
	return _PTTSwSpeaker->mSetActive(mode);
}
