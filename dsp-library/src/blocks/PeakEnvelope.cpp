/*
 * Sets a level meter's hold time and decay rate in two adjacent DSP words, hold first.
 * Construction only stores the defaults; the chip is written by the setters.
 */
#include "zeltadsp/PeakEnvelope.h"

namespace {
constexpr uint16_t kMaxHoldMS = 2000;
constexpr uint16_t kMaxDecay = 1000;
}  // namespace

PeakEnvelope::PeakEnvelope(uint16_t address, bool is1701)
	: TLVDSPControl(address, is1701), uHoldMS(0), uDecay(100)
{
}

uint8_t PeakEnvelope::mSetHoldMS(uint16_t ms)
{
	if (ms > kMaxHoldMS)
		return eDSPReturnFailure;
	uHoldMS = ms;
	// Hold is counted in samples at 48 kHz: 10 ms gives 480.
	mWriteWord(uAddress, static_cast<uint32_t>(ms * 48000.0f / 1000.0f));
	return eDSPReturnSuccess;
}

uint8_t PeakEnvelope::mSetDecayKPS(uint16_t rate)
{
	if (rate > kMaxDecay)
		return eDSPReturnFailure;
	uDecay = rate;
	// Scaled and truncated to an integer: the default rate 100 gives 182.
	mWriteWord(static_cast<uint16_t>(uAddress + 1), static_cast<uint32_t>(rate * 1.82f));
	return eDSPReturnSuccess;
}

uint16_t PeakEnvelope::mGetHoldMS()
{
	return uHoldMS;
}

uint16_t PeakEnvelope::mGetDecayKPS()
{
	return uDecay;
}
