/*
 * Hands the channel reset straight to AmpChannel, adding no steps.
 */
#include "zeltadsp/AmpAnalogChannelG1.h"

AmpAnalogChannelG1::~AmpAnalogChannelG1() = default;

uint8_t AmpAnalogChannelG1::mChannelReset()
{
	return AmpChannel::mChannelReset();
}
