#pragma once
// A delay in samples at 48 kHz, up to a maximum.
#include "zeltadsp/TLVDSPControl.h"

class Delay : public TLVDSPControl {
public:
	Delay(uint16_t address, uint16_t maxSamples, bool is1701);

	uint8_t mSetDelaySamples(uint16_t samples);
	uint8_t mSetDelayMS(float ms);
	float mGetDelayMS();
	float mGetMAXDelayMS();
	uint16_t mGetDelaySamples();
	uint16_t mGetDelayMaxSamples();

protected:
	uint16_t uDelay;
	uint16_t uMaxDelay;
};
