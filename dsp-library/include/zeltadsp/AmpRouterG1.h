#pragma once
// Input routers of the first-generation amplifiers: the model's network
// matrix (53) and its strips' channel mode switches, plus the signal
// detectors of the four network inputs. See AmpRouter.h.
#include <array>
#include <memory>

#include "zeltadsp/AmpRouter.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SignalDetect.h"

class AmpRouterG1 : public AmpRouter {
public:
	AmpRouterG1();
	~AmpRouterG1() override;
	// Reads signal-present flag n of a served input; false without a read otherwise.
	bool mGetSignalPresent(uint8_t n);

protected:
	std::array<std::unique_ptr<ReadbackBool>, 4> _Present;
	std::array<std::unique_ptr<SignalDetect>, 4> _Detect;
};

class AmpRouterG12C : public AmpRouterG1 {
public:
	AmpRouterG12C();
	int mResetChannel(uint8_t input) override;
	uint8_t mSetOuput1(uint8_t position) { return mSetOutput(1, position); }
	uint8_t mSetOuput2(uint8_t position) { return mSetOutput(2, position); }
};

class AmpRouterG14C : public AmpRouterG1 {
public:
	AmpRouterG14C();
	int mResetChannel(uint8_t input) override;
	uint8_t mSetOuput1(uint8_t position) { return mSetOutput(1, position); }
	uint8_t mSetOuput2(uint8_t position) { return mSetOutput(2, position); }
	uint8_t mSetOuput3(uint8_t position) { return mSetOutput(3, position); }
	uint8_t mSetOuput4(uint8_t position) { return mSetOutput(4, position); }
};
