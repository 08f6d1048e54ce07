#pragma once
// Frame building shared by the display and strobe drivers.
#include <cstdint>
#include <ctime>
#include <memory>

#include "DisplayTypes.h"
#include "KorvaneMsgFrame.h"
#include "platform/CanSocket.h"

namespace displayframes {

// Non-exclusive header to port 25 with zeroed data.
void setHeader(KorvaneMsgFrame& fr, eDevTypes type, const sockaddr_can& addr);

// Turns a V2 discovery into its response in place (port and class of
// service are the bus manager's); false for any other message id.
bool prepareDiscoveryResponse(KorvaneMsgFrame& fr, uint16_t hid, const sFirmwareData& fw, const char* who);

// Date and time message for the local time now.
void fillDateTime(KorvaneMsgFrame& fr, eTIMEFORMAT format);

// The displays count weekdays from Monday.
uint8_t transformWeekday4Stm32(const tm& t);

// Opens the driver's own transmit socket; failures are printed after `who`
// + " socket()", " ioctl(SIOCGIFINDEX)" or " bind()".
std::unique_ptr<platform::CanSocket> openSocket(const char* iface, const char* who);

// Serialises a frame for the socket; false when it has no wire form.
bool toWire(const KorvaneMsgFrame& fr, can_frame& out);

}  // namespace displayframes
