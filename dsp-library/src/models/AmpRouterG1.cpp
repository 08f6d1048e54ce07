/*
 * Hands the G1 matrix, mode switch, flag and detector addresses to AmpRouterSense, reading each
 * mode switch address from one row of its strip's table; the two-channel variant serves two
 * channels.
 */
#include "zeltadsp/AmpRouterG1.h"

#include "zeltadsp/AmpAddressTables.h"

using namespace zeltadsp;

namespace {
constexpr std::array<uint16_t, 4> kFlags = {144, 145, 146, 147};
constexpr std::array<uint16_t, 4> kDetectors = {129, 133, 137, 141};
uint16_t modeSwitch(size_t strip)
{
	return (*ampaddr::kG1[strip])[ampaddr::kG1ModeSwitchRow];
}
}  // namespace

AmpRouterG1::AmpRouterG1()
	: AmpRouterSense(ampaddr::kG1NetworkMatrix, {modeSwitch(0), modeSwitch(1), modeSwitch(2), modeSwitch(3)}, kFlags,
			 kDetectors)
{
}

AmpRouterG1::~AmpRouterG1() = default;

AmpRouterG12C::AmpRouterG12C()
{
	mServe(2);
}

AmpRouterG14C::AmpRouterG14C() = default;
