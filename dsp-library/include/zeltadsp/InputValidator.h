#pragma once
// Mix-in of the amplifier models: a channel strip tells its owner that the
// strip's loudspeaker preset name changed. A strip always calls the
// operation for its own type, so the model overrides the one for the strips
// it owns; the others do nothing.
#include "zeltadsp/ePresetOverwiteMode.h"

class AmpChannel;
class AmpAnalogChannelG1;
class AmpAnalogChannelG2;

class InputValidator {
public:
	virtual void mChangePresetName(AmpChannel& channel, ePresetOverwiteMode mode);
	virtual void mChangePresetName(AmpAnalogChannelG1& channel, ePresetOverwiteMode mode);
	virtual void mChangePresetName(AmpAnalogChannelG2& channel, ePresetOverwiteMode mode);
	virtual ~InputValidator() = default;
};
