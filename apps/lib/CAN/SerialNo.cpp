/*
 * Derives the 16-bit hardware id from a serial number and converts the serial to and from text.
 * Both hashes run the same checksum over the first six bytes and differ in the order of the two
 * sequence bytes. Parsing checks the whole text before it writes the result.
 */
#include "SerialNo.h"

#include <cstdio>

namespace {

// BSD checksum: rotate right by one, then add.
uint16_t bsdStep(uint16_t sum, uint8_t byte)
{
	// 0x0001 rotates to 0x8000, and adding 0x02 gives 0x8002; a carry past 16 bits is dropped.
	sum = static_cast<uint16_t>((sum >> 1) | (sum << 15));
	return static_cast<uint16_t>(sum + byte);
}

// The six bytes are year, week and all four type positions, so the zero padding of a short type is
// hashed too.
uint16_t hashWithSequence(const serialno_t& sn, uint8_t first, uint8_t second)
{
	uint16_t sum = 0;
	for (int i = 0; i < 6; ++i)
		sum = bsdStep(sum, sn.u8SN[i]);
	sum = bsdStep(sum, first);
	return bsdStep(sum, second);
}

// The range is checked after the loop, which is enough for the five digits at most that callers
// pass: 99999 fits in v.
bool readDecimal(std::string_view digits, unsigned max, unsigned& out)
{
	unsigned v = 0;
	for (char c : digits) {
		if (c < '0' || c > '9')
			return false;
		v = v * 10 + static_cast<unsigned>(c - '0');
	}
	if (v > max)
		return false;
	out = v;
	return true;
}

}  // namespace

uint16_t HashSerialNumber(const serialno_t& sn)
{
	const uint16_t seq = sn.SN.u16Sequence;
	return hashWithSequence(sn, static_cast<uint8_t>(seq >> 8), static_cast<uint8_t>(seq & 0xFF));
}

uint16_t HashSerialNumberV2(const serialno_t& sn)
{
	// Sequence 1234 is 0x04D2: version 2 adds 0xD2 then 0x04, version 1 the reverse.
	const uint16_t seq = sn.SN.u16Sequence;
	return hashWithSequence(sn, static_cast<uint8_t>(seq & 0xFF), static_cast<uint8_t>(seq >> 8));
}

std::string SerialNumberText(const serialno_t& sn)
{
	char head[8];
	std::snprintf(head, sizeof head, "%02u%02u", static_cast<unsigned>(sn.SN.u8Year),
		      static_cast<unsigned>(sn.SN.u8Week));
	std::string text = head;
	for (char c : sn.SN.sType)
		if (c != 0)
			text += c;
	char seq[8];
	std::snprintf(seq, sizeof seq, "%05u", static_cast<unsigned>(sn.SN.u16Sequence));
	return text + seq;
}

bool ParseSerialNumberText(std::string_view text, serialno_t& sn)
{
	constexpr size_t kFixed = 9;  // year, week, sequence
	// The minimum is tested first because the unsigned subtraction would wrap on a shorter text.
	// 2007MRL01234 has 12 characters, which leaves 3 type letters.
	if (text.size() < kFixed || text.size() - kFixed > sizeof sn.SN.sType)
		return false;
	unsigned year = 0, week = 0, seq = 0;
	if (!readDecimal(text.substr(0, 2), 0xFF, year) || !readDecimal(text.substr(2, 2), 0xFF, week) ||
	    !readDecimal(text.substr(text.size() - 5), 0xFFFF, seq))
		return false;
	serialno_t parsed{};
	parsed.SN.u8Year = static_cast<uint8_t>(year);
	parsed.SN.u8Week = static_cast<uint8_t>(week);
	const std::string_view type = text.substr(4, text.size() - kFixed);
	for (size_t i = 0; i < type.size(); ++i)
		parsed.SN.sType[i] = type[i];
	parsed.SN.u16Sequence = static_cast<uint16_t>(seq);
	sn = parsed;
	return true;
}
