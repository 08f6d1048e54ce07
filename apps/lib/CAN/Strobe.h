#pragma once
// A stand-alone strobe on the bus: answered on discovery, never sent to otherwise.
#include <cstdint>
#include <mutex>

#include "DisplayTypes.h"
#include "KorvaneMsgFrame.h"
#include "SerialNo.h"

class Strobe {
public:
	Strobe();
	Strobe(const serialno_t& sn, const sFirmwareData& fw);
	virtual ~Strobe() = default;

	uint8_t getPortNumber() const { return m_u8PortNum; }
	uint16_t HashSerialNumberV2() const;
	uint16_t hid() const { return m_u16HID; }
	void setDefaultIfindex(int index) { m_defaultIfindex = index; }

	bool ProcessExclusiveMessage(KorvaneMsgFrame& fr);
	bool ProcessDiscoveryMessage(KorvaneMsgFrame& fr);
	bool PrepareResponseMessage(KorvaneMsgFrame& fr);

private:
	std::mutex m_mx;  // the address is replaced by whichever thread answers
	serialno_t m_snDS{};
	uint16_t m_u16HID = 0;
	uint8_t m_u8PortNum = kDisplayPortNumber;
	sockaddr_can m_canAddr{};
	sFirmwareData m_STM32firmwareInfo{};
	int m_defaultIfindex = 0;
};
