/*
 * Sets up the common AmpRouter with the G2 addresses and gives it four presence readbacks and four
 * signal detectors. AmpRouterG22C calls mServe(2) after its base is built.
 */
#include "zeltadsp/AmpRouterG2.h"

#include "zeltadsp/AmpAddressTables.h"

using namespace zeltadsp;

namespace {
const uint16_t kFlags[4] = {168, 169, 170, 171};
// These fall while the flags rise: index 0 pairs flag 168 with detector 165, and index 3 pairs 171
// with 153.
const uint16_t kDetectors[4] = {165, 161, 157, 153};
uint16_t modeSwitch(size_t strip)
{
	return (*ampaddr::kG2[strip])[ampaddr::kG2ModeSwitchRow];
}
}  // namespace

AmpRouterG2::AmpRouterG2()
	: AmpRouter(ampaddr::kG2NetworkMatrix, modeSwitch(0), modeSwitch(1), modeSwitch(2), modeSwitch(3))
{
	for (size_t k = 0; k < 4; ++k) {
		_Present[k] = std::make_unique<ReadbackBool>(kFlags[k], true, false);
		_Detect[k] = std::make_unique<SignalDetect>(kDetectors[k], -50, 2.0f, false);
	}
}

AmpRouterG2::~AmpRouterG2() = default;

bool AmpRouterG2::mGetSignalPresent(uint8_t n)
{
	if (!served(n))
		return false;
	return _Present[n - 1]->mGetValue();
}

AmpRouterG22C::AmpRouterG22C()
{
	mServe(2);
}

int AmpRouterG22C::mResetChannel(uint8_t input)
{
	return AmpRouter::mResetChannel(input);
}

AmpRouterG24C::AmpRouterG24C() = default;

int AmpRouterG24C::mResetChannel(uint8_t input)
{
	return AmpRouter::mResetChannel(input);
}
