/*
 * Keeps one handler per message id, the last one bound; it may alter its copy, not the caller's
 * frame.
 */
#include "IDevice.h"

#include "KorvaneMsgFrame.h"

void IDevice::onExclusive(const KorvaneMsgFrame& frame)
{
	auto rule = exclusive_rules_.find(static_cast<uint16_t>(frame.m_msgHeader.msg_id));
	if (rule == exclusive_rules_.end())
		return;
	KorvaneMsgFrame copy(frame);
	rule->second(copy);
}

void IDevice::bindExclusive(uint16_t msg_id, Handler handler)
{
	exclusive_rules_[msg_id] = std::move(handler);
}
