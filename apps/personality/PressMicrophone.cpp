#include "PressMicrophone.h"

#include <string>
#include <utility>

#include "KorvaneCall.h"
#include "KorvaneLogger.h"
#include "PageGate.h"

PressMicrophone::PressMicrophone(OnHeldPath onHeldPath, std::function<void(int)> join)
	: onHeldPath_(std::move(onHeldPath)), join_(std::move(join))
{
}

bool PressMicrophone::MediaUp(int callId, int slot)
{
	if (callId < 0 || callId != callId_)
		return false;
	slot_ = slot;
	Join();
	return true;
}

void PressMicrophone::Join()
{
	const int slot = slot_;
	// A connect to the bridge with no device would open one beside a page.
	if (slot >= 0)
		onHeldPath_([&] { join_(slot); });
}

void PressMicrophone::PathBack(bool opened)
{
	LoggerManager::getInstance()->log(KorvaneLogCategory::PTT, opened ? "PTT has its sound device again"
									  : "PTT could not have its sound device again");
	int callId = callId_;
	// An analog press has no page call; a call whose media is not up yet
	// joins when it is.
	if (callId < 0)
		return;
	if (opened) {
		Join();
		return;
	}
	const std::string line = "Push-to-talk lost its microphone: ending its page call " + std::to_string(callId);
	LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, line);
	callId_ = -1;
	slot_ = -1;
	krv_call_hangup(&callId);
}

bool PressMicrophone::CallEnded(int callId)
{
	int mine = callId;
	if (callId < 0 || !callId_.compare_exchange_strong(mine, -1))
		return false;
	slot_ = -1;
	// The way out hangs it up: the press ends with the unit.
	if (!PageGate::Paging().IsOpen())
		return false;
	LoggerManager::getInstance()->log(KorvaneLogCategory::PTT, "PTT page call " + std::to_string(callId) +
									   " ended: the sound path goes back to the pages");
	return true;
}

void PressMicrophone::Released()
{
	callId_ = -1;
	slot_ = -1;
}
