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

class AmpRouterG12C : public AmpRouterOutputs<AmpRouterG1, 2> {
public:
	AmpRouterG12C();
};

class AmpRouterG14C : public AmpRouterOutputs<AmpRouterG1, 4> {
public:
	AmpRouterG14C();
};
