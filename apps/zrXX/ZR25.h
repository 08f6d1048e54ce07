#pragma once
// The one-channel network amplifier without a microphone port or
// peripherals (kr-zr25p2): the speaker amplifier as it is.
#include "PersonalityCalls.h"
#include "SpeakerAmplifier.h"

class ZR25 : public SpeakerAmplifier, public PersonalityInstance<ZR25> {
	friend class PersonalityInstance<ZR25>;

public:
	static const PagePolicy kPagePolicy;

	~ZR25() override;

protected:
	ZR25();
};
