#pragma once
// The 8-byte serial number every CAN peripheral reports on discovery, its
// text form (the key of canconfig.xml) and the 16-bit hardware id derived
// from it, which the peripheral's exclusive frames carry.
#include <cstdint>
#include <string>
#include <string_view>

union serialno_t {
	struct fields_t {
		uint8_t u8Year;
		uint8_t u8Week;
		char sType[4];  // type letters, unused positions 0
		uint16_t u16Sequence;
	};
	uint64_t u64SN;
	uint8_t u8SN[8];
	fields_t SN;
};
static_assert(sizeof(serialno_t) == 8);

// Version 1 peripherals send the sequence number most significant byte
// first, version 2 least significant byte first; each hashes it as sent.
uint16_t HashSerialNumber(const serialno_t& sn);
uint16_t HashSerialNumberV2(const serialno_t& sn);

// Year and week with at least two digits, the type letters, the sequence
// number with at least five digits: 2007MRL01234.
std::string SerialNumberText(const serialno_t& sn);

// Reads a text of SerialNumberText's form. The text may come from a
// hand-edited file: false (and sn untouched) when it is shorter than nine
// characters, has more than four type letters or a non-digit where a number
// belongs.
bool ParseSerialNumberText(std::string_view text, serialno_t& sn);
