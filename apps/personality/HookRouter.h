#pragma once
// One router for the SIP and media hooks of a personality. The SIP layer
// and the media layer call plain functions; the router forwards each call
// to the one personality that routed them to itself, so no personality
// keeps static trampolines of its own.
//
// Threads: each hook runs on the thread the layer calls it on (SIP loop,
// media thread, page-end timer); Route and Unroute run on the run loop.
// A personality unroutes itself in its destructor, before its members go.
//
// The NOTIFY hook is the message module's, not the SIP layer's: Route
// registers the personality's OnRxMessage with the module as its handler,
// and Unroute removes it, waiting for a NOTIFY being answered.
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
	// The personality carries out the server's NOTIFYs itself: its
	// OnRxMessage is the message module's handler while it is routed.
	bool notify = false;
};

// Hooks go to `target` from now on (its constructor).
void Attach(ApplianceHooks* target);
// Every hook of `cb` and the media layer goes to `target` from now on, and
// the NOTIFYs when `options.notify` (else a handler registered before is
// removed).
void Route(ApplianceHooks* target, sua_callback& cb, const Options& options);
// No hook reaches `target` any more (when it is the routed one); its NOTIFY
// handler, when it registered one, is removed, and a call of it in progress
// has ended when this returns.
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
