/*
 * Sets up the common AmpRouter with the G1 addresses and gives it four presence readbacks and four
 * signal detectors. AmpRouterG12C calls mServe(2) once its base is built, while AmpRouterG14C
 * keeps the base set-up.
 */
#include "zeltadsp/AmpRouterG1.h"

#include "zeltadsp/AmpAddressTables.h"

using namespace zeltadsp;

namespace {
const uint16_t kFlags[4] = {144, 145, 146, 147};
const uint16_t kDetectors[4] = {129, 133, 137, 141};
uint16_t modeSwitch(size_t strip)
{
	return (*ampaddr::kG1[strip])[ampaddr::kG1ModeSwitchRow];
}
}  // namespace

AmpRouterG1::AmpRouterG1()
	: AmpRouter(ampaddr::kG1NetworkMatrix, modeSwitch(0), modeSwitch(1), modeSwitch(2), modeSwitch(3))
{
	for (size_t k = 0; k < 4; ++k) {
		_Present[k] = std::make_unique<ReadbackBool>(kFlags[k], true, false);
		_Detect[k] = std::make_unique<SignalDetect>(kDetectors[k], -50, 2.0f, false);
	}
}

AmpRouterG1::~AmpRouterG1() = default;

bool AmpRouterG1::mGetSignalPresent(uint8_t n)
{
	// n counts from 1, and this check must come before the n - 1 index into the four readbacks.
	if (!served(n))
		return false;
	return _Present[n - 1]->mGetValue();
}

AmpRouterG12C::AmpRouterG12C()
{
	mServe(2);
}

int AmpRouterG12C::mResetChannel(uint8_t input)
{
	return AmpRouter::mResetChannel(input);
}

AmpRouterG14C::AmpRouterG14C() = default;

int AmpRouterG14C::mResetChannel(uint8_t input)
{
	return AmpRouter::mResetChannel(input);
}
