#pragma once
// Frames a peripheral sends, as text for `cantool send`.
#include <cstdio>
#include <string>

#include "DevTypes.h"
#include "SerialNo.h"

// The announcement of a peripheral of `type` with serial `sn`: the hashed
// serial in the identifier, the serial's wire form and the type in the data.
inline std::string discoveryFrameText(const serialno_t& sn, eDevTypes type)
{
	char frame[64];
	std::snprintf(frame, sizeof frame, "%08X#%02X%02X%02X%02X%02X%02X%02X%02X", 0x1030000u | HashSerialNumberV2(sn),
		      sn.u8SN[0], sn.u8SN[1], sn.u8SN[2], sn.u8SN[3], sn.u8SN[4], sn.u8SN[6], sn.u8SN[7], unsigned(type));
	return frame;
}
