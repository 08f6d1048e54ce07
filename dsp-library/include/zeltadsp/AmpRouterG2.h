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

class AmpRouterG22C : public AmpRouterOutputs<AmpRouterG2, 2> {
public:
	AmpRouterG22C();
};

class AmpRouterG24C : public AmpRouterOutputs<AmpRouterG2, 4> {
public:
	AmpRouterG24C();
};
