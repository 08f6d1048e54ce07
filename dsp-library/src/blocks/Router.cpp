/*
 * Controls a gain matrix with a trim per input, a trim per output and a gain per crossing, each
 * held by its own Volume block. Channel numbers are 1-based here and turned into 0-based indexes
 * on access. After a gain setter runs, the owner, if there is one, is visited with this router.
 */
#include "zeltadsp/Router.h"

#include "RouterGains.h"

namespace {
// Lies below the -144 dB minimum of a Volume, so it cannot be mistaken for a gain.
constexpr int16_t kBadIndex = -200;
}  // namespace

Router::Router(uint16_t address, uint8_t inputs, uint8_t outputs, Visitor* owner)
	: TLVDSPControl(address, false), pOwner(owner), uInputs(inputs), uOutputs(outputs),
	  uJSONInputs(inputs), uJSONOutputs(outputs)
{
	// makeGains advances a, so the order of these three calls is the memory layout. With 2 inputs
	// and 3 outputs at address 100, inputs take 100 to 101, outputs 102 to 104 and cross gains 105
	// to 110.
	uint16_t a = address;
	vInputGain = zeltadsp::makeGains(a, inputs);
	vOutputGain = zeltadsp::makeGains(a, outputs);
	vCrossGain = zeltadsp::makeCrossGains(a, inputs, outputs);
}

Router::~Router() = default;

void Router::accept(Visitor& v)
{
	v.visit(this);
}

void Router::mNotify()
{
	// pOwner may be null, in which case nobody is told.
	if (pOwner)
		accept(*pOwner);
}

uint8_t Router::mSetInputGain(uint8_t input, int16_t dB)
{
	uint8_t result = eDSPReturnNoUpdate;
	if (input >= 1 && input <= uInputs)
		result = vInputGain[input - 1]->mSetVoume(dB);
	// The owner is notified even if the channel was out of range or the gain was refused.
	mNotify();
	return result;
}

uint8_t Router::mSetOutputGain(uint8_t output, int16_t dB)
{
	uint8_t result = eDSPReturnNoUpdate;
	if (output >= 1 && output <= uOutputs)
		result = vOutputGain[output - 1]->mSetVoume(dB);
	mNotify();
	return result;
}

uint8_t Router::mSetCrossGain(uint8_t input, uint8_t output, int16_t dB)
{
	uint8_t result = eDSPReturnNoUpdate;
	if (input >= 1 && input <= uInputs && output >= 1 && output <= uOutputs) {
		CLog::Write(1, "Out: %d\tIn: %d\tGain: %d\n", output, input, dB);
		// Output comes first in the index: input 2 to output 3 is [2][1], the last cell in a
		// router with 2 inputs and 3 outputs.
		result = vCrossGain[output - 1][input - 1]->mSetVoume(dB);
	}
	mNotify();
	return result;
}

int16_t Router::mGetInputGain(uint8_t input)
{
	if (input < 1 || input > uInputs)
		return kBadIndex;
	return vInputGain[input - 1]->mGetVolume();
}

int16_t Router::mGetOutputGain(uint8_t output)
{
	if (output < 1 || output > uOutputs)
		return kBadIndex;
	return vOutputGain[output - 1]->mGetVolume();
}

int16_t Router::mGetCrossGain(uint8_t input, uint8_t output)
{
	if (input < 1 || input > uInputs || output < 1 || output > uOutputs)
		return kBadIndex;
	return vCrossGain[output - 1][input - 1]->mGetVolume();
}

uint8_t Router::mGetInputChannels()
{
	return uInputs;
}

uint8_t Router::mGetOutputChannels()
{
	return uOutputs;
}

uint8_t Router::mSetJSONInput(uint8_t n)
{
	// The JSON count may be lowered below the real channel count but not raised above it; the
	// gains themselves are not touched.
	if (n < 1 || n > uInputs)
		return eDSPReturnFailure;
	uJSONInputs = n;
	return eDSPReturnSuccess;
}

uint8_t Router::mSetJSONOutput(uint8_t n)
{
	if (n < 1 || n > uOutputs)
		return eDSPReturnFailure;
	uJSONOutputs = n;
	return eDSPReturnSuccess;
}

uint8_t Router::mGetJSONInput()
{
	return uJSONInputs;
}

uint8_t Router::mGetJSONOutput()
{
	return uJSONOutputs;
}
