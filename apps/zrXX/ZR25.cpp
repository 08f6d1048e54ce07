/*
 * Builds the speaker amplifier with its own page policy and publishes it.
 */
#include "ZR25.h"

const PagePolicy ZR25::kPagePolicy = PolicyFor("apps/zrXX/zr25", false);

ZR25::ZR25() : SpeakerAmplifier(kPagePolicy)
{
	Publish(this);
}

ZR25::~ZR25()
{
	Withdraw(this);
}
