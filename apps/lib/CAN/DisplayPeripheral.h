#pragma once
// What the wall display and the large display drivers have in common: the
// identity taken from the serial number, the discovery answer, the frame
// header and the driver's own transmit socket.
#include <cstdint>
#include <memory>
#include <mutex>

#include "DisplayTypes.h"
#include "KorvaneMsgFrame.h"
#include "SerialNo.h"
#include "platform/CanSocket.h"

class DisplayPeripheral {
public:
	uint8_t getPortNumber() const { return m_u8PortNum; }
	uint16_t HashSerialNumberV2() const;
	uint16_t hid() const { return m_u16HID; }

	bool ProcessExclusiveMessage(KorvaneMsgFrame& fr);
	bool ProcessDiscoveryMessage(KorvaneMsgFrame& fr);
	bool PrepareResponseMessage(KorvaneMsgFrame& fr);
	void setNEMsgFrame(KorvaneMsgFrame& fr);

	void closeSocket();
	void setDefaultIfindex(int index);

protected:
	DisplayPeripheral(eDevTypes type, const char* name);
	~DisplayPeripheral() = default;

	void identify(const serialno_t& sn, const sFirmwareData& fw);
	bool installSocket(std::unique_ptr<platform::CanSocket> sock);
	// Sends on the driver's socket under the transmit lock: 0, the
	// socket's errno value, or -1 without a socket or a wire form.
	int sendFrame(const KorvaneMsgFrame& fr);

	const eDevTypes m_devType;
	const char* const m_name;  // in log lines

	// Held for each public operation: receive, pump, personality and clock
	// threads all reach the same records.
	mutable std::recursive_mutex m_opMx;

	serialno_t m_snDS{};
	uint16_t m_u16HID = 0;
	uint8_t m_u8PortNum = kDisplayPortNumber;
	sockaddr_can m_canAddr{};
	sFirmwareData m_STM32firmwareInfo{};

	std::unique_ptr<platform::CanSocket> m_sock;
	int m_defaultIfindex = 0;
	std::mutex m_timeMx;  // serialises transmissions
};
