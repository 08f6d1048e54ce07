/*
 * Builds one volume-controller frame that switches DCS on or off and hands it to the bus.
 */
#include "KrvUtilsDcsEnable.h"

#include "InterfacePortHost.h"
#include "KorvaneMsgFrame.h"
#include "KorvaneVolumeController.h"
#include "LogSink.h"

#include <iostream>

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

namespace KrvUtils {

bool send_dcs_enable_message(bool enable, InterfacePortHost& bus)
{
	KorvaneMsgFrame frame;
	KorvaneVolumeController::setVolMsgFrame(frame, 1);
	frame.m_msgHeader.msg_id = kCanMsgDcsEnable;
	// Follows setVolMsgFrame, which zeroes the data; enabling sends 255, disabling 0.
	frame.m_msgData.u8SN[0] = enable ? 255 : 0;
	bus.SendCANmessage(frame);
	kLog.out() << "Sent DCS Enable message: " << (enable ? "enabled" : "disabled") << std::endl;
	return true;
}

}  // namespace KrvUtils
