/*
 * Answers a strobe's discovery by rewriting the received frame in place. Exclusive frames must
 * first match the stored HID, then take the same path as discovery. That path clears the payload,
 * remembers the frame's CAN address and has displayframes fill in the response.
 */
#include "Strobe.h"

#include <iostream>
#include <sys/socket.h>

#include "DisplayFrames.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

Strobe::Strobe()
{
	kLog.out() << "Strobe: Creating Strobe object" << std::endl;
	m_canAddr.can_family = AF_CAN;
}

Strobe::Strobe(const serialno_t& sn, const sFirmwareData& fw) : Strobe()
{
	m_snDS = sn;
	m_STM32firmwareInfo = fw;
	m_u16HID = ::HashSerialNumberV2(sn);
}

uint16_t Strobe::HashSerialNumberV2() const
{
	return ::HashSerialNumberV2(m_snDS);
}

bool Strobe::ProcessExclusiveMessage(KorvaneMsgFrame& fr)
{
	// A foreign HID returns false with the frame untouched.
	if (fr.m_msgHeader.hid != m_u16HID) {
		kLog.out() << "HID mismatch: switch=0x" << std::hex << fr.m_msgHeader.hid << " appliance=0x" << m_u16HID
			  << std::dec << " dropping frame " << std::endl;
		return false;
	}
	return ProcessDiscoveryMessage(fr);
}

bool Strobe::ProcessDiscoveryMessage(KorvaneMsgFrame& fr)
{
	fr.m_msgData.can_data = 0;
	PrepareResponseMessage(fr);
	return true;
}

bool Strobe::PrepareResponseMessage(KorvaneMsgFrame& fr)
{
	// One lock covers the address and the response, so threads answering at once do not interleave
	// the two.
	std::lock_guard lk(m_mx);
	m_canAddr = fr.m_canAddr;
	return displayframes::prepareDiscoveryResponse(fr, m_u16HID, m_STM32firmwareInfo, "Strobe");
}
