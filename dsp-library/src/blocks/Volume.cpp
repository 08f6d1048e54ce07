/*
 * Turns a volume in whole dB into a linear fixed-point gain and writes it to one DSP word.
 */
#include "zeltadsp/Volume.h"

namespace {
constexpr int16_t kMinDB = -144;
// +24 dB is a gain of about 15.85, just under the 16.0 limit of the 1701 format.
constexpr int16_t kMaxDB = 24;
}  // namespace

Volume::Volume(uint16_t address, int16_t dB, bool is1701, bool writeNow)
	: TLVDSPControl(address, is1701), iVolume(dB < kMinDB || dB > kMaxDB ? 0 : dB)
{
	// The volume is already stored, so without writeNow the chip keeps its old word until the
	// first set.
	if (writeNow)
		Volume::mSetVoume(iVolume);
}

uint8_t Volume::mSetVoume(int16_t dB)
{
	uint8_t result;
	uint32_t word;
	if (dB >= kMinDB && dB <= kMaxDB) {
		result = dB == iVolume ? eDSPReturnNoUpdate : eDSPReturnSuccess;
		iVolume = dB;
		// 0 dB gives 1.0, or 16777216 in 8.24.
		word = mFixed(zeltadsp::dBToLinear(dB));
	} else {
		// Out of range silences the block; the setting stays.
		result = eDSPReturnFailure;
		word = 0;
	}
	CLog::Write(1, "Volume %d, Fixed %x, Address %d\n", dB, word, uAddress);
	if (mWriteWord(uAddress, word) != 0)
		return eDSPReturnFailure;
	return result;
}

int16_t Volume::mGetVolume()
{
	return iVolume;
}

int16_t Volume::mGetMin()
{
	return kMinDB;
}

int16_t Volume::mGetMax()
{
	return kMaxDB;
}
