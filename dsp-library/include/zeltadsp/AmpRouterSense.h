#pragma once
// An amplifier input router (AmpRouter.h) that also owns the signal-present
// flags and signal detectors of the four network inputs, as both amplifier
// generations have them; each generation gives its own addresses.
#include <array>
#include <cstdint>
#include <memory>

#include "zeltadsp/AmpRouter.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SignalDetect.h"

class AmpRouterSense : public AmpRouter {
public:
	~AmpRouterSense() override;
	// Reads signal-present flag n of a served input; false without a read otherwise.
	bool mGetSignalPresent(uint8_t n);

protected:
	// The matrix and mode switches as AmpRouter, then the inputs' flags
	// and detectors (-50 dB, 2 s).
	AmpRouterSense(uint16_t matrix, const std::array<uint16_t, 4>& modeSwitches, const std::array<uint16_t, 4>& flags,
		       const std::array<uint16_t, 4>& detectors);

	std::array<std::unique_ptr<ReadbackBool>, 4> _Present;
	std::array<std::unique_ptr<SignalDetect>, 4> _Detect;
};

// The output selectors of a generation's two- or four-output router.
template <class Generation, int Outputs>
class AmpRouterOutputs : public Generation {
public:
	int mResetChannel(uint8_t input) override { return AmpRouter::mResetChannel(input); }
	uint8_t mSetOuput1(uint8_t position) { return this->mSetOutput(1, position); }
	uint8_t mSetOuput2(uint8_t position) { return this->mSetOutput(2, position); }
	uint8_t mSetOuput3(uint8_t position)
		requires(Outputs == 4)
	{
		return this->mSetOutput(3, position);
	}
	uint8_t mSetOuput4(uint8_t position)
		requires(Outputs == 4)
	{
		return this->mSetOutput(4, position);
	}
};
