#pragma once
// Frames a peripheral sends, as text for `cantool send`.
#include <cstdint>
#include <cstdio>
#include <string>

#include "DevTypes.h"
#include "SerialNo.h"

// A peripheral's serial: year, week, three type letters, sequence.
inline serialno_t peripheralSerial(uint8_t year, uint8_t week, const char (&type)[4], uint16_t sequence)
{
	serialno_t sn{};
	sn.SN.u8Year = year;
	sn.SN.u8Week = week;
	for (int i = 0; i < 3; ++i)
		sn.SN.sType[i] = type[i];
	sn.SN.u16Sequence = sequence;
	return sn;
}

// The announcement of a peripheral of `type` with serial `sn`: the hashed
// serial in the identifier, the serial's wire form and the type in the data.
inline std::string discoveryFrameText(const serialno_t& sn, eDevTypes type)
{
	char frame[64];
	std::snprintf(frame, sizeof frame, "%08X#%02X%02X%02X%02X%02X%02X%02X%02X", 0x1030000u | HashSerialNumberV2(sn),
		      sn.u8SN[0], sn.u8SN[1], sn.u8SN[2], sn.u8SN[3], sn.u8SN[4], sn.u8SN[6], sn.u8SN[7], unsigned(type));
	return frame;
}
