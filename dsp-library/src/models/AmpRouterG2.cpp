/*
 * Hands the G2 addresses to AmpRouterSense; the detector list runs downward, so channel 1 gets 165
 * and channel 4 gets 153, and the two-channel variant serves two channels.
 */
#include "zeltadsp/AmpRouterG2.h"

#include "zeltadsp/AmpAddressTables.h"

using namespace zeltadsp;

namespace {
constexpr std::array<uint16_t, 4> kFlags = {168, 169, 170, 171};
constexpr std::array<uint16_t, 4> kDetectors = {165, 161, 157, 153};
uint16_t modeSwitch(size_t strip)
{
	return (*ampaddr::kG2[strip])[ampaddr::kG2ModeSwitchRow];
}
}  // namespace

AmpRouterG2::AmpRouterG2()
	: AmpRouterSense(ampaddr::kG2NetworkMatrix, {modeSwitch(0), modeSwitch(1), modeSwitch(2), modeSwitch(3)}, kFlags,
			 kDetectors)
{
}

AmpRouterG2::~AmpRouterG2() = default;

AmpRouterG22C::AmpRouterG22C()
{
	mServe(2);
}

AmpRouterG24C::AmpRouterG24C() = default;
