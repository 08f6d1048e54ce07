#pragma once
// Gain matrix addressed from 0: one Volume per output and per cross point.
// Words (A = address): output o at A + o; cross (i, o) at
// A + outputs + inputs * o + i.
#include <memory>
#include <vector>

#include "zeltadsp/Volume.h"

class RouterSimple : public TLVDSPControl {
public:
	// Default chip type; every gain is written at 0 dB at once.
	RouterSimple(uint16_t address, uint8_t inputs, uint8_t outputs);
	~RouterSimple() override;
	RouterSimple(const RouterSimple&) = delete;
	RouterSimple& operator=(const RouterSimple&) = delete;

	// An index out of range returns 1 and writes nothing.
	uint8_t mSetOutputGain(uint8_t output, int16_t dB);
	uint8_t mSetCrossGain(uint8_t input, uint8_t output, int16_t dB);
	// -200 out of range.
	int16_t mGetOutputGain(uint8_t output);
	int16_t mGetCrossGain(uint8_t input, uint8_t output);
	uint8_t mGetInputChannels();
	uint8_t mGetOutputChannels();

protected:
	uint8_t uInputs;
	uint8_t uOutputs;
	std::vector<std::unique_ptr<Volume>> vOutputGain;
	// vCrossGain[o][i]
	std::vector<std::vector<std::unique_ptr<Volume>>> vCrossGain;
};
