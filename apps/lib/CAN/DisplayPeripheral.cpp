/*
 * Answers discovery for a display and sends frames on the driver's own socket. The operation lock
 * is recursive because the discovery methods call one another while holding it. The transmit lock
 * guards the bus address and the socket; it is not recursive and is taken second, so code holding
 * it must call nothing that takes either lock.
 */
#include "DisplayPeripheral.h"

#include <iostream>
#include <sys/socket.h>

#include "DisplayFrames.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

DisplayPeripheral::DisplayPeripheral(eDevTypes type, const char* name) : m_devType(type), m_name(name)
{
	m_canAddr.can_family = AF_CAN;
}

void DisplayPeripheral::identify(const serialno_t& sn, const sFirmwareData& fw)
{
	m_snDS = sn;
	// The HID is derived from the serial number, so both are set together.
	m_u16HID = ::HashSerialNumberV2(sn);
	m_STM32firmwareInfo = fw;
}

uint16_t DisplayPeripheral::HashSerialNumberV2() const
{
	return ::HashSerialNumberV2(m_snDS);
}

bool DisplayPeripheral::ProcessExclusiveMessage(KorvaneMsgFrame& fr)
{
	std::lock_guard lk(m_opMx);
	if (fr.m_msgHeader.hid != m_u16HID) {
		kLog.out() << "HID mismatch: switch=0x" << std::hex << fr.m_msgHeader.hid << " appliance=0x" << m_u16HID
			  << std::dec << " dropping frame " << std::endl;
		return false;
	}
	return ProcessDiscoveryMessage(fr);
}

bool DisplayPeripheral::ProcessDiscoveryMessage(KorvaneMsgFrame& fr)
{
	std::lock_guard lk(m_opMx);
	// Clears the received payload, since the response overwrites only part of it.
	fr.m_msgData.can_data = 0;
	PrepareResponseMessage(fr);
	return true;
}

bool DisplayPeripheral::PrepareResponseMessage(KorvaneMsgFrame& fr)
{
	std::lock_guard lk(m_opMx);
	{
		// Whole, under the send lock: a frame being built sees one address.
		std::lock_guard tx(m_timeMx);
		m_canAddr = fr.m_canAddr;
	}
	return displayframes::prepareDiscoveryResponse(fr, m_u16HID, m_STM32firmwareInfo, "Display");
}

void DisplayPeripheral::setNEMsgFrame(KorvaneMsgFrame& fr)
{
	std::lock_guard tx(m_timeMx);
	displayframes::setHeader(fr, m_devType, m_canAddr);
}

bool DisplayPeripheral::installSocket(std::unique_ptr<platform::CanSocket> sock)
{
	if (!sock)
		return false;
	std::lock_guard tx(m_timeMx);
	// Read before the move, which leaves sock null.
	m_defaultIfindex = sock->interfaceIndex();
	m_sock = std::move(sock);
	return true;
}

void DisplayPeripheral::closeSocket()
{
	std::lock_guard tx(m_timeMx);
	m_sock.reset();
}

void DisplayPeripheral::setDefaultIfindex(int index)
{
	std::lock_guard tx(m_timeMx);
	m_defaultIfindex = index;
}

int DisplayPeripheral::sendFrame(const KorvaneMsgFrame& fr)
{
	// Held through the send, so closeSocket cannot destroy the socket in the middle of it.
	std::lock_guard tx(m_timeMx);
	if (!m_sock)
		return -1;
	// Works on a copy, so filling in the default interface leaves the caller's frame unchanged.
	KorvaneMsgFrame out(fr);
	if (out.m_canAddr.can_ifindex == 0)
		out.m_canAddr.can_ifindex = m_defaultIfindex;
	can_frame wire{};
	if (!displayframes::toWire(out, wire)) {
		kLog.err() << "[" << m_name << "] Failed to serialize KorvaneMsgFrame\n";
		return -1;
	}
	return m_sock->send(wire);
}
