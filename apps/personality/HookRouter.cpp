/*
 * Gives the SIP and media layers plain functions to call and passes each call on to the one
 * ApplianceHooks object held in g_target. Route fills the callback tables; a call then loads the
 * target, runs its hook inside HookRouter::Guard, and answers a neutral value when the hook faults
 * or no target is set. Unroute clears the target but leaves the function pointers in place, so a
 * later call takes the unrouted answer.
 */
#include "HookRouter.h"

#include <atomic>
#include <optional>

#include "KorvaneAppliance.h"
#include "OrderMarks.h"
#include "PageGate.h"
#include "SipMessageModule.h"
#include "media/KorvaneMedia.h"

namespace {

std::atomic<ApplianceHooks*> g_target{nullptr};

// `none` after a fault in the hook, `unrouted` while no personality is
// routed.
template <class F>
auto forward(F&& f, decltype(f(*g_target.load())) none, decltype(none) unrouted)
{
	// Loaded once into a local, so an Unroute between the test and the call cannot turn the tested
	// pointer into null.
	ApplianceHooks* t = g_target.load();
	return t ? HookRouter::Guard([&] { return f(*t); }, none) : unrouted;
}

template <class F>
auto forward(F&& f, decltype(f(*g_target.load())) none)
{
	return forward(std::forward<F>(f), none, none);
}

template <class F>
void forwardVoid(F&& f)
{
	// Guard must return a value, so a void hook is given a 0 that nobody reads.
	forward([&](ApplianceHooks& t) {
		f(t);
		return 0;
	}, 0);
}

int pagePacket(MediaStream* s)
{
	// The forwarding runs inside the gate's Pass, so closing the gate also waits for the hook at
	// work on a packet.
	return PageGate::Paging().Pass([&] { return forward([&](ApplianceHooks& t) { return t.OnPagePacket(s); }, 0); });
}

void soundReset()
{
	forwardVoid([](ApplianceHooks& t) { t.OnSoundReset(); });
}

void talkback(MediaFrame* out, size_t n, const MediaFrame* in)
{
	forwardVoid([&](ApplianceHooks& t) { t.OnTalkback(out, n, in); });
}

void regState(sua_acc_id acc)
{
	forwardVoid([&](ApplianceHooks& t) { t.OnRegState(acc); });
}

void incomingCall(sua_acc_id acc, sua_call_id call, SipRxData* rdata)
{
	forwardVoid([&](ApplianceHooks& t) { t.OnIncomingCall(acc, call, rdata); });
	// Comes after the hook has returned, and is reached with no personality routed as well.
	OrderMarks::Reached(OrderMark::CallHandled);
}

void callState(sua_call_id call, SipEvent* e)
{
	forwardVoid([&](ApplianceHooks& t) { t.OnCallState(call, e); });
}

void callMediaState(sua_call_id call)
{
	forwardVoid([&](ApplianceHooks& t) { t.OnCallMediaState(call); });
}

void streamDestroyed(sua_call_id call, void* stream, unsigned index)
{
	forwardVoid([&](ApplianceHooks& t) { t.OnStreamDestroyed(call, stream, index); });
}

void dtmfDigit(sua_call_id call, int digit)
{
	forwardVoid([&](ApplianceHooks& t) { t.OnDTMFdigit(call, digit); });
}

[[nodiscard]] sm_status_t soundDevOperation(int operation)
{
	return forward([&](ApplianceHooks& t) { return t.OnSoundDevOperation(operation); }, SM_SUCCESS);
}

// The message module's hook: unrouted, the module answers the NOTIFY.
std::optional<bool> rxMessage(SipRxData* rdata)
{
	// The three outcomes stay apart: the hook's own answer, false after a fault, and an empty
	// optional when unrouted.
	return forward([&](ApplianceHooks& t) -> std::optional<bool> { return t.OnRxMessage(rdata); }, false,
		       std::nullopt);
}

}  // namespace

namespace HookRouter {

void Attach(ApplianceHooks* target)
{
	g_target = target;
}

void Route(ApplianceHooks* target, sua_callback& cb, const Options& options)
{
	// Set before the callbacks are filled in, so the first hook to arrive already finds its
	// target.
	g_target = target;
	cb.on_reg_state = &regState;
	cb.on_transport_state = &KorvaneAppliance::OnTransportState;
	cb.on_incoming_call = &incomingCall;
	cb.on_call_state = &callState;
	cb.on_call_media_state = &callMediaState;
	cb.on_stream_destroyed = options.streamDestroyed ? &streamDestroyed : nullptr;
	cb.on_dtmf_digit = &dtmfDigit;
	cb.on_snd_dev_operation = &soundDevOperation;
	talkback_callback = options.talkback ? &talkback : nullptr;
	mc_callback = &pagePacket;
	mcast_finished_callback = &PageFinished;
	sound_reset_callback = &soundReset;
	SipMessageModule::SetPersonalityHook(options.notify ? &rxMessage : nullptr);
}

void Unroute(ApplianceHooks* target)
{
	// Clears the target only if it is still this one; a personality that goes after another was
	// routed leaves the newer one in place.
	g_target.compare_exchange_strong(target, nullptr);
}

int PageFinished(unsigned channel)
{
	return forward([&](ApplianceHooks& t) { return t.OnPageFinished(channel); }, 0);
}

}  // namespace HookRouter
