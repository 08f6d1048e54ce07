#pragma once
// One router for the SIP and media hooks of a personality. The SIP layer
// and the media layer call plain functions; the router forwards each call
// to the one personality that routed them to itself, so no personality
// keeps static trampolines of its own.
//
// Threads: each hook runs on the thread the layer calls it on (SIP loop,
// media thread, page-end timer); Route and Unroute run on the run loop.
//
// One lifetime rule for all of a unit's hooks, the message module's
// NOTIFY hook among them: a hook reaches a personality only from its
// Attach or Route to its Unroute. The personality unroutes itself in
// its destructor, before its members go, and Unroute waits for nothing:
// the threads that call hooks have ended their work on it before then.
// The way out tears the SIP stack down on its loop after the event
// under way, closes the page gate (which waits for the packet in hand)
// and closes the sound ports (each waits for its frame under way).
#include <cstddef>
#include <utility>

#include "KorvaneExit.h"
#include "SipLayer.h"

class MediaStream;
struct MediaFrame;

class ApplianceHooks {
public:
	virtual ~ApplianceHooks() = default;

	// Media layer.
	virtual int OnPagePacket(MediaStream*) { return 0; }
	virtual int OnPageFinished(unsigned) { return 0; }
	virtual void OnSoundReset() {}
	virtual void OnTalkback(MediaFrame*, size_t, const MediaFrame*) {}

	// SIP layer.
	virtual void OnRegState(int) {}
	virtual void OnIncomingCall(int, int, SipRxData*) {}
	virtual void OnCallState(int, SipEvent*) {}
	virtual void OnCallMediaState(int) {}
	virtual void OnStreamDestroyed(int, void*, unsigned) {}
	virtual void OnDTMFdigit(int, int) {}
	[[nodiscard]] virtual sm_status_t OnSoundDevOperation(int) { return SM_SUCCESS; }
	virtual bool OnRxMessage(SipRxData*) { return false; }
};

namespace HookRouter {

// Which optional hooks a personality takes.
struct Options {
	bool talkback = false;
	bool streamDestroyed = false;
	// The personality carries out the server's NOTIFYs itself: the
	// message module hands them to its OnRxMessage.
	bool notify = false;
};

// Hooks go to `target` from now on (its constructor).
void Attach(ApplianceHooks* target);
// Every hook of `cb`, the media layer and, when `options.notify`, the
// message module goes to `target` from now on.
void Route(ApplianceHooks* target, sua_callback& cb, const Options& options);
// No hook reaches `target` any more (when it is the routed one).
void Unroute(ApplianceHooks* target);
// The page-end hook as a plain function, for the base's restart step.
int PageFinished(unsigned channel);

// Runs a hook of the SIP or media layer. Those threads serve others and
// must go on: a fault there is handed to the run loop, which leaves in
// order, and the hook answers `none`. On the run loop (a page end from
// the end check) the fault goes on to the program's main, which has the
// personality leave the same way. Every routed hook runs through it; a
// personality that sets its own hooks wraps them in it.
template <class F, class R>
R Guard(F&& hook, R none)
{
	return KorvaneGoOnAfterFault(std::forward<F>(hook), none);
}

}  // namespace HookRouter
