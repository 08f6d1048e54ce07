#pragma once
// Input routers of the first-generation amplifiers: the model's network
// matrix (53) and its strips' channel mode switches, plus the signal
// detectors of the four network inputs. See AmpRouterSense.h.
#include "zeltadsp/AmpRouterSense.h"

class AmpRouterG1 : public AmpRouterSense {
public:
	AmpRouterG1();
	~AmpRouterG1() override;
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
