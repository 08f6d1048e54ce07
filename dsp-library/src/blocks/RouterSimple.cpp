/*
 * Controls a gain matrix without input trims: one Volume per output and one per crossing. Unlike
 * Router, channels are numbered from 0 and no owner is notified.
 */
#include "zeltadsp/RouterSimple.h"

#include "RouterGains.h"

namespace {
constexpr int16_t kBadIndex = -200;
}  // namespace

RouterSimple::RouterSimple(uint16_t address, uint8_t inputs, uint8_t outputs)
	: TLVDSPControl(address, false), uInputs(inputs), uOutputs(outputs)
{
	CLog::Write(1, "Simple Router!!!!!!!!!!!!!!!!!!!\n");
	uint16_t a = address;
	// Outputs must be made before cross gains, as a moves on with each cell. With 2 inputs and 2
	// outputs at address 10, outputs take 10 to 11 and cross gains 12 to 15.
	vOutputGain = zeltadsp::makeGains(a, outputs);
	vCrossGain = zeltadsp::makeCrossGains(a, inputs, outputs);
}

RouterSimple::~RouterSimple() = default;

uint8_t RouterSimple::mSetOutputGain(uint8_t output, int16_t dB)
{
	// A bad channel answers NoUpdate and writes nothing; a dB value out of range is left to the
	// Volume to refuse.
	if (output >= uOutputs)
		return eDSPReturnNoUpdate;
	return vOutputGain[output]->mSetVoume(dB);
}

uint8_t RouterSimple::mSetCrossGain(uint8_t input, uint8_t output, int16_t dB)
{
	if (output >= uOutputs || input >= uInputs)
		return eDSPReturnNoUpdate;
	CLog::Write(1, "Out: %d\tIn: %d\tGain: %d\n", output, input, dB);
	return vCrossGain[output][input]->mSetVoume(dB);
}

int16_t RouterSimple::mGetOutputGain(uint8_t output)
{
	if (output >= uOutputs)
		return kBadIndex;
	return vOutputGain[output]->mGetVolume();
}

int16_t RouterSimple::mGetCrossGain(uint8_t input, uint8_t output)
{
	if (output >= uOutputs || input >= uInputs)
		return kBadIndex;
	return vCrossGain[output][input]->mGetVolume();
}

uint8_t RouterSimple::mGetInputChannels()
{
	return uInputs;
}

uint8_t RouterSimple::mGetOutputChannels()
{
	return uOutputs;
}
