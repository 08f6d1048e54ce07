/*
 * Tests the header of a frame that KorvaneMsgFrame::Parse() has filled; the serial test also needs
 * the payload and device type it leaves.
 */
#include "FrameClassifier.h"

#include "SerialNo.h"

bool FrameClassifier::isExclusive(const KorvaneMsgFrame& frame)
{
	return frame.m_msgHeader.amode == KorvaneMsgFrame::KRV_MMODE_EXCLUSIVE;
}

bool FrameClassifier::isNonExclusive(const KorvaneMsgFrame& frame)
{
	return frame.m_msgHeader.amode == KorvaneMsgFrame::KRV_MMODE_NON_EXCLUSIVE;
}

bool FrameClassifier::isDiscovery(const KorvaneMsgFrame& frame)
{
	const unsigned id = frame.m_msgHeader.msg_id;
	return id == eCanMsg_Discovery || id == eCanMsg_DiscoveryV2;
}

bool FrameClassifier::isBootDone(const KorvaneMsgFrame& frame)
{
	const unsigned id = frame.m_msgHeader.msg_id;
	return id == eCanMsg_BootDone || id == eCanMsg_BootDoneV2;
}

bool FrameClassifier::hidMatchesSerial(const KorvaneMsgFrame& frame)
{
	serialno_t sn{};
	// Parse() has already rearranged a version 2 payload into the serial record, so both versions
	// are read the same way here.
	sn.u64SN = frame.m_msgData.can_data;
	const bool v2 = frame.m_devType > eDevTypeButtonGen2;
	return frame.m_msgHeader.hid == (v2 ? HashSerialNumberV2(sn) : HashSerialNumber(sn));
}
