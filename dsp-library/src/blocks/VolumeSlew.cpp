/*
 * Adds a slew rate to a volume, stored as a power-of-two fraction in the word after the gain. The
 * base constructor writes the gain first, then the slew follows.
 */
#include "zeltadsp/VolumeSlew.h"

#include <cmath>

namespace {
// 2^-23 is the smallest step of the 5.23 format, so a larger slew would become 0 there.
constexpr uint8_t kMaxSlew = 23;
constexpr uint8_t kDefaultSlew = 7;
}  // namespace

// The second address is ignored; the slew word is found at uAddress + 1.
VolumeSlew::VolumeSlew(uint16_t address, uint16_t, int16_t dB, uint8_t slew, bool is1701)
	: Volume(address, dB, is1701, true), uSlew(slew > kMaxSlew ? kDefaultSlew : slew)
{
	mSetSlew(uSlew);
}

VolumeSlew::VolumeSlew(const VolumeSlewArgs& args)
	: VolumeSlew(args.target_addr, args.step_addr, args.volume_value, args.slew_val, args.is_1701)
{
}

uint8_t VolumeSlew::mSetSlew(uint8_t slew)
{
	uint8_t result;
	uint32_t word;
	if (slew <= kMaxSlew) {
		// Slew 7 gives 1/128, or 131072 in 8.24.
		word = mFixed(static_cast<float>(1.0 / std::pow(2.0, slew)));
		uSlew = slew;
		result = eDSPReturnSuccess;
	} else {
		// Out of range writes 0 but keeps the stored slew.
		word = 0;
		result = eDSPReturnFailure;
	}
	CLog::Write(1, "Volume %d, Fixed %x, Address %d\n", slew, word, uAddress);
	if (mWriteWord(static_cast<uint16_t>(uAddress + 1), word) != 0)
		return eDSPReturnFailure;
	return result;
}

uint8_t VolumeSlew::mGetSlew()
{
	return uSlew;
}

uint8_t VolumeSlew::mGetMinSlew()
{
	return 0;
}

uint8_t VolumeSlew::mGetMaxSlew()
{
	return kMaxSlew;
}
