/*
 * Turns the inherited compressor into a noise gate by loading a gate curve in place of its own.
 * Threshold and enable changes go through the Compressor setters first and then rewrite the curve,
 * while attack, hold and decay use the inherited setters directly.
 */
#include "zeltadsp/NoiseGate.h"

NoiseGate::NoiseGate(uint16_t address, uint16_t timingAddress, bool is1701)
	: Compressor(address, timingAddress, is1701)
{
	uPoints = is1701 ? 34 : 54;
	fThreshold = -135.0f;
	fAttack = 73.0f;
	fHold = 73.0f;
	fDecay = 868.0f;
	mUpdateNoiseGate();
}

// The curve is rewritten also for a refused threshold, which then stands at
// its fallback; the refusal is still reported.
uint8_t NoiseGate::mSetThreshold(float dB)
{
	const uint8_t ret = Compressor::mSetThreshold(dB);
	mWriteNoiseGate();
	// An unchanged threshold also reports success, since the curve was rewritten anyway.
	return ret == eDSPReturnFailure ? ret : static_cast<uint8_t>(eDSPReturnSuccess);
}

uint8_t NoiseGate::mSetEnable(bool enable)
{
	Compressor::mSetEnable(enable);
	return mWriteNoiseGate();
}

uint8_t NoiseGate::mReset()
{
	fDecay = 868.0f;
	fThreshold = -135.0f;
	fAttack = 73.0f;
	fHold = 73.0f;
	mUpdateNoiseGate();
	return eDSPReturnSuccess;
}

uint8_t NoiseGate::mWriteNoiseGate()
{
	return mWriteGateCurve();
}

// Writes the curve and then the three times; the result is that of the hold setter alone.
uint8_t NoiseGate::mUpdateNoiseGate()
{
	mWriteNoiseGate();
	mSetAttackMS(fAttack);
	mSetDecayMS(fDecay);
	return mSetHoldMS(fHold);
}

uint8_t NoiseGate::mSetFlat()
{
	fThreshold = -135.0f;
	return mWriteNoiseGate();
}
