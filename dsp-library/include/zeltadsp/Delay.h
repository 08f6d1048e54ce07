#pragma once
// A delay in samples at 48 kHz, up to a maximum.
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/RecordArchives.h"

class Delay : public TLVDSPControl {
public:
	// Settings-file record; neither raises an error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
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
