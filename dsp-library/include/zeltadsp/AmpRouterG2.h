#pragma once
// Input routers of the second-generation amplifiers: the model's network
// matrix (67) and its strips' channel mode switches, plus the signal
// detectors of the four network inputs. See AmpRouterSense.h.
#include "zeltadsp/AmpRouterSense.h"

class AmpRouterG2 : public AmpRouterSense {
public:
	AmpRouterG2();
	~AmpRouterG2() override;
};

class AmpRouterG22C : public AmpRouterG2 {
public:
	AmpRouterG22C();
	int mResetChannel(uint8_t input) override;
	uint8_t mSetOuput1(uint8_t position) { return mSetOutput(1, position); }
	uint8_t mSetOuput2(uint8_t position) { return mSetOutput(2, position); }
};

class AmpRouterG24C : public AmpRouterG2 {
public:
	AmpRouterG24C();
	int mResetChannel(uint8_t input) override;
	uint8_t mSetOuput1(uint8_t position) { return mSetOutput(1, position); }
	uint8_t mSetOuput2(uint8_t position) { return mSetOutput(2, position); }
	uint8_t mSetOuput3(uint8_t position) { return mSetOutput(3, position); }
	uint8_t mSetOuput4(uint8_t position) { return mSetOutput(4, position); }
};
