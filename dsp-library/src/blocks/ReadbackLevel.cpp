/*
 * Reads a level cell and converts it to dB, linearly on the 1701 and logarithmically otherwise,
 * with a floor of -144 dB.
 */
#include "zeltadsp/ReadbackLevel.h"

#include <cmath>

namespace {
constexpr float kFloorDB = -144.0f;
// The 1701 level cell: 1.0 (2^19 captured) is 0 dB, 0 is -96.33 dB.
constexpr double k1701RangeDB = 96.32959861;
}  // namespace

ReadbackLevel::ReadbackLevel(uint16_t address, bool is1701)
	: TLVDSPControl(address, is1701), fLevel(kFloorDB)
{
}

float ReadbackLevel::mGetValue()
{
	uint32_t word;
	if (_bIs1701)
		word = _DSP->dsp_readdatacap(0, uAddress) >> 8;
	else
		word = _DSP->dsp_readparam(0, uAddress) & 0x7FFFFFFFu;

	float level = kFloorDB;
	// Zero stays at the floor on both paths, so log10 never sees it. A half-scale word gives about
	// -48.2 dB on the 1701 and -6.02 dB otherwise.
	if (word != 0) {
		if (_bIs1701)
			level = static_cast<float>((word / 524288.0 - 1.0) * k1701RangeDB);
		else
			level = static_cast<float>(20.0 * std::log10(word / 16777216.0));
		if (level <= kFloorDB)
			level = kFloorDB;
	}
	fLevel = level;
	CLog::Write(1, "level: %f Fixed %x\n", static_cast<double>(level), word);
	return fLevel;
}
