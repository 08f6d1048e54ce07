/*
 * Orders volume controllers by hardware id and prepares the header of frames sent to them.
 */
#include "KorvaneVolumeController.h"

#include "KorvaneDigitalSwitch.h"
#include "KorvaneMsgFrame.h"

bool KorvaneVolumeController::operator<(const KorvaneVolumeController& other) const
{
	return m_base.getHID() < other.m_base.getHID();
}

void KorvaneVolumeController::setVolMsgFrame(KorvaneMsgFrame& frame, uint8_t port)
{
	frame.m_msgHeader.req = 0;
	frame.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_NON_EXCLUSIVE;
	frame.m_msgHeader.src = 0;
	frame.m_msgHeader.dst = port;
	// Clears all eight data bytes, so callers fill byte 0 afterwards.
	frame.m_msgData.can_data = 0;
	frame.m_devType = eDevTypeVol;
}
