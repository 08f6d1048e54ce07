/*
 * Fills bus frames in place for the display drivers and opens the sockets they go out on. An
 * outgoing message starts with setHeader, which resets the header and payload; a function such as
 * fillDateTime then adds the message id and bytes, and toWire makes the socket frame. A discovery
 * answer instead rewrites the received frame. No state is kept between calls, so locking is left
 * to the caller.
 */
#include "DisplayFrames.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <net/if.h>

#include "platform/Clock.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

namespace displayframes {

void setHeader(KorvaneMsgFrame& fr, eDevTypes type, const sockaddr_can& addr)
{
	fr.m_msgHeader.can_id = 0;
	fr.m_msgHeader.eff = 1;
	fr.m_msgHeader.src = 0;
	fr.m_msgHeader.dst = kDisplayPortNumber;
	fr.m_msgHeader.req = 0;
	fr.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_NON_EXCLUSIVE;
	fr.m_devType = type;
	fr.m_msgData.can_data = 0;
	fr.manual_dlc_override = KorvaneMsgFrame::kNoDlcOverride;
	fr.m_canAddr = addr;
}

bool prepareDiscoveryResponse(KorvaneMsgFrame& fr, uint16_t hid, const sFirmwareData& fw, const char* who)
{
	kLog.out() << who << " Discovery Response CRC: " << std::hex << fw.uCRC << " FWVER: " << unsigned(fw.uSwVersion)
		  << std::dec << std::endl;
	if (fr.m_msgHeader.msg_id != KorvaneMsgFrame::KRV_DISCOVERYV2)
		return false;
	fr.m_msgHeader.req = 0;
	fr.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_EXCLUSIVE;
	fr.m_msgHeader.hid = hid;
	fr.m_msgData.u8SN[0] = fw.uSwVersion;
	// The checksum is copied in host byte order from byte 4; bytes 1 to 3 keep what the caller
	// left in them, so the payload has to be cleared beforehand.
	std::memcpy(&fr.m_msgData.u8SN[4], &fw.uCRC, sizeof fw.uCRC);
	return true;
}

void fillDateTime(KorvaneMsgFrame& fr, eTIMEFORMAT format)
{
	const time_t now = std::chrono::system_clock::to_time_t(platform::clock().wallNow());
	tm local{};
	localtime_r(&now, &local);
	char text[32] = {};
	asctime_r(&local, text);
	text[24] = '\0';  // the calendar text without its line end
	kLog.out() << "Current Time: " << text << std::endl;
	tm parsed{};
	if (!strptime(text, "%a %b  %d %H:%M:%S %Y", &parsed))
		parsed = local;
	uint8_t* d = fr.m_msgData.u8SN;
	d[0] = static_cast<uint8_t>(parsed.tm_sec);
	d[1] = static_cast<uint8_t>(parsed.tm_min);
	d[2] = static_cast<uint8_t>(parsed.tm_hour);
	// tm_mon counts from 0, the message from 1: March is 2 in tm and goes out as 3.
	d[3] = static_cast<uint8_t>(parsed.tm_mon + 1);
	d[4] = static_cast<uint8_t>(parsed.tm_mday);
	d[5] = transformWeekday4Stm32(parsed);
	d[6] = format;
	fr.m_msgHeader.msg_id = eCanMsgDis_NTCRequest;
	kLog.out() << "Value: " << fr.m_msgData.can_data << std::endl;
}

uint8_t transformWeekday4Stm32(const tm& t)
{
	// Sunday, 0 in tm, becomes 6; Monday goes from 1 to 0 and Saturday from 6 to 5.
	if (t.tm_wday == 0)
		return 6;
	if (t.tm_wday >= 1 && t.tm_wday <= 6)
		return static_cast<uint8_t>(t.tm_wday - 1);
	return 0;
}

std::unique_ptr<platform::CanSocket> openSocket(const char* iface, const char* who)
{
	// IFNAMSIZ includes the terminator, so a name this long cannot belong to an interface and is
	// reported as a missing device.
	if (std::strlen(iface) >= IFNAMSIZ) {
		kLog.err() << who << " ioctl(SIOCGIFINDEX): " << std::strerror(ENODEV) << std::endl;
		return nullptr;
	}
	platform::CanOpenError err;
	auto sock = platform::openCanSocket(iface, &err);
	if (!sock) {
		static const char* const steps[] = {" socket()", " ioctl(SIOCGIFINDEX)", " bind()"};
		kLog.err() << who << steps[err.step] << ": " << std::strerror(err.error) << std::endl;
	}
	return sock;
}

bool toWire(const KorvaneMsgFrame& fr, can_frame& out)
{
	if (!fr.Unparse(out))
		return false;
	// Without this flag the kernel would take the id for an 11-bit standard one.
	out.can_id |= CAN_EFF_FLAG;
	return true;
}

}  // namespace displayframes
