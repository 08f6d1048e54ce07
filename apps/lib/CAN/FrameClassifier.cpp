#include "FrameClassifier.h"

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
