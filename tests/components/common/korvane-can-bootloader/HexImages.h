#pragma once
// Intel-hex texts for the bootloader's tests.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace heximage {

// One record with a correct checksum.
inline std::string record(uint8_t type, uint16_t address, const std::vector<uint8_t>& data)
{
	std::vector<uint8_t> b = {static_cast<uint8_t>(data.size()), static_cast<uint8_t>(address >> 8),
				  static_cast<uint8_t>(address), type};
	b.insert(b.end(), data.begin(), data.end());
	uint8_t sum = 0;
	for (uint8_t x : b)
		sum = static_cast<uint8_t>(sum + x);
	b.push_back(static_cast<uint8_t>(-sum));
	std::string s = ":";
	char buf[3];
	for (uint8_t x : b) {
		std::snprintf(buf, sizeof buf, "%02X", x);
		s += buf;
	}
	return s;
}

inline std::string upper(uint16_t u)
{
	return record(4, 0, {static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u)});
}

inline const std::string kEof = ":00000001FF";

// An STM32 image of two pages: data in page 0, version and device type
// near the top of the flash.
inline std::string stmImage(uint8_t version, uint8_t devType)
{
	return upper(0x0800) + "\n" + record(0, 0, {1, 2, 3, 4, 5, 6, 7, 8}) + "\n" + upper(0x0803) + "\n" +
	       record(0, 0xF7F8, {version, 0, 0, 0, devType, 0, 0, 0}) + "\n" + kEof + "\n";
}

// An STM32 image of `pages` pages of data from the start of the flash (at
// most 32), and one more near its top with the version and device type.
inline std::string stmImagePages(unsigned pages, uint8_t version, uint8_t devType)
{
	std::string text = upper(0x0800) + "\n";
	for (unsigned p = 0; p < pages; ++p)
		text += record(0, static_cast<uint16_t>(p * 2048), {static_cast<uint8_t>(p), 1, 2, 3, 4, 5, 6, 7}) + "\n";
	return text + upper(0x0803) + "\n" + record(0, 0xF7F8, {version, 0, 0, 0, devType, 0, 0, 0}) + "\n" + kEof +
	       "\n";
}

// A DSPIC image with data in two pages.
inline std::string dspicImage()
{
	return record(0, 0x0400, {7, 0x11, 0x22, 0x33}) + "\n" + record(0, 0x1000, {1, 2, 3, 4}) + "\n" + kEof + "\n";
}

}  // namespace heximage
