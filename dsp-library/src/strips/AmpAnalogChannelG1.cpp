/*
 * Keeps the base reset and passes itself to the validator under its own static type.
 */
#include "zeltadsp/AmpAnalogChannelG1.h"
#include "zeltadsp/InputValidator.h"

AmpAnalogChannelG1::~AmpAnalogChannelG1() = default;

uint8_t AmpAnalogChannelG1::mChannelReset()
{
	return AmpChannel::mChannelReset();
}

void AmpAnalogChannelG1::mTellValidator(ePresetOverwiteMode mode)
{
	_Validator->mChangePresetName(*this, mode);
}
