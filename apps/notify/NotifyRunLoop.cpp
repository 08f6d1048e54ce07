#include "NotifyRunLoop.h"

#include <mutex>

namespace {

// Held while a command is posted, so a receiver that detaches is never
// posted to afterwards.
std::mutex g_mutex;
NotifyRunLoop::Receiver* g_receiver = nullptr;

}  // namespace

void NotifyRunLoop::Attach(Receiver* receiver)
{
	std::lock_guard lock(g_mutex);
	g_receiver = receiver;
}

void NotifyRunLoop::Detach(Receiver* receiver)
{
	std::lock_guard lock(g_mutex);
	if (g_receiver == receiver)
		g_receiver = nullptr;
}

bool NotifyRunLoop::post(const std::function<void(Receiver&)>& command)
{
	std::lock_guard lock(g_mutex);
	Receiver* r = g_receiver;
	if (!r)
		return false;
	// The work runs on the receiver's own run loop, which ends before it goes.
	r->PostNotifyWork([r, command] { command(*r); });
	return true;
}

bool NotifyRunLoop::RequestIntercomCall(IntercomCall call)
{
	return post([call = std::move(call)](Receiver& r) { r.PlaceRequestedCall(call); });
}

bool NotifyRunLoop::RequestPageMute(unsigned extension, bool mute)
{
	return post([extension, mute](Receiver& r) { r.MuteRequestedPages(extension, mute); });
}
