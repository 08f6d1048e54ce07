#include "SipMessageModule.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "BuiltinNotifyCommands.h"
#include "DeviceFacts.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ToolWorker.h"
#include "platform/Command.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"notify"};
}  // namespace

namespace {

constexpr const char* kSender = "krv_msg";

// The routed personality's handler and the calls of it in progress. The
// lock only guards these fields: nothing is called while it is held.
struct HandlerSlot {
	std::mutex mutex;
	std::condition_variable callEnded;
	std::shared_ptr<const SipMessageModule::Handler> handler;
	// One entry per call in progress: the thread that makes it.
	std::vector<std::thread::id> calling;
	std::function<void()> removalWaitHook;
};

HandlerSlot& slot()
{
	static HandlerSlot s;
	return s;
}

// A call of the registered handler, counted from the moment it is taken
// until it returns (or throws), so that a removal can wait for it.
class HandlerCall {
public:
	HandlerCall()
	{
		HandlerSlot& s = slot();
		std::lock_guard lock(s.mutex);
		handler_ = s.handler;
		if (handler_)
			s.calling.push_back(std::this_thread::get_id());
	}
	~HandlerCall()
	{
		if (!handler_)
			return;
		HandlerSlot& s = slot();
		{
			std::lock_guard lock(s.mutex);
			s.calling.erase(std::find(s.calling.begin(), s.calling.end(), std::this_thread::get_id()));
		}
		s.callEnded.notify_all();
	}
	HandlerCall(const HandlerCall&) = delete;
	HandlerCall& operator=(const HandlerCall&) = delete;

	explicit operator bool() const { return handler_ != nullptr; }
	bool operator()(SipRxData* rdata) const { return (*handler_)(rdata); }

private:
	std::shared_ptr<const SipMessageModule::Handler> handler_;
};

// Puts `handler` in place, then waits until no call of the one before is
// in progress on another thread (a handler that removes itself from its
// own call would wait for itself).
void replaceHandler(SipMessageModule::Handler handler)
{
	std::shared_ptr<const SipMessageModule::Handler> next, before;
	if (handler)
		next = std::make_shared<const SipMessageModule::Handler>(std::move(handler));
	HandlerSlot& s = slot();
	const std::thread::id self = std::this_thread::get_id();
	const auto othersDone = [&] {
		return std::all_of(s.calling.begin(), s.calling.end(), [&](std::thread::id t) { return t == self; });
	};
	// `before` goes after the lock is given up.
	std::unique_lock lock(s.mutex);
	before = std::exchange(s.handler, std::move(next));
	if (othersDone())
		return;
	std::function<void()> hook = s.removalWaitHook;
	if (hook) {
		lock.unlock();
		hook();
		lock.lock();
	}
	if (!s.callEnded.wait_for(lock, SipMessageModule::kHandlerCallBound, othersDone)) {
		lock.unlock();
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR,
						  "NOTIFY handler still busy after " +
							  std::to_string(SipMessageModule::kHandlerCallBound.count()) +
							  " s; removed while it runs");
	}
}

// The one last-CSeq store of every NOTIFY path; the SIP receive path reads
// and writes it.
std::atomic<int64_t> g_last_cseq{-1};

std::mutex g_hooks_mutex;
SipMessageModule::Responder g_responder;
SipMessageModule::SenderCheck g_sender_check;

}  // namespace

SipModule mod_krv_msg_rx = [] {
	SipModule m;
	m.name = "mod-krv-msg-rx";
	m.priority = 64;
	m.on_rx_request = krv_on_rx_msg;
	return m;
}();

[[nodiscard]] sm_status_t RegisterModules(SipEndpoint* endpt)
{
	kLog.printf("Registering Modules\n");
	return sm_endpt_register_module(endpt, &mod_krv_msg_rx);
}

void NotifyResponse(SipRxData* rdata)
{
	SipMessageModule::Respond(rdata, 200);
}

void ExecuteCommand(const std::vector<std::string>& argv)
{
	std::string line;
	for (const auto& a : argv)
		line += (line.empty() ? "" : " ") + a;
	sm_log(4, kSender, "    Running command %s", line.c_str());
	RunToolBounded(argv);
}

namespace {

bool dispatchRxMsg(SipRxData* rdata)
{
	if (rdata->info().compare(0, 18, "Request msg NOTIFY") != 0)
		return false;

	if (!SipMessageModule::SenderAllowed(*rdata)) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
						  "NOTIFY from " + rdata->sourceIp() +
							  " refused: not the configured SIP server");
		SipMessageModule::Respond(rdata, 403);
		return true;
	}

	// A repeat is answered and not carried out, whoever would carry it out.
	const int64_t cseq = rdata->cseq();
	if (cseq == g_last_cseq.load()) {
		SipMessageModule::Respond(rdata, 200);
		return true;
	}

	if (const HandlerCall personality; personality) {
		g_last_cseq.store(cseq);
		return personality(rdata);
	}
	if (DeviceFacts::Of(g_device_type).notifyByPersonality) {
		// The type's personality has not registered its handler (not
		// routed yet, gone, or not part of the build).
		sm_log(3, kSender, "  No NOTIFY handler for %s", g_device_type.c_str());
		SipMessageModule::Respond(rdata, 400);
		return true;
	}

	g_last_cseq.store(cseq);
	SipMessageModule::Respond(rdata, BuiltinNotifyCommands::FinalCode(rdata));
	// Also when not handled: the 400 is our final answer and the layer
	// must not add one of its own.
	return true;
}

}  // namespace

bool krv_on_rx_msg(SipRxData* rdata)
{
	// A fault in a command goes to the run loop; the SIP loop goes on.
	return KorvaneGoOnAfterFault([rdata] { return dispatchRxMsg(rdata); }, false);
}

void SipMessageModule::SetHandler(Handler handler)
{
	replaceHandler(std::move(handler));
}

void SipMessageModule::RemoveHandler()
{
	replaceHandler(nullptr);
}

void SipMessageModule::SetRemovalWaitHook(std::function<void()> hook)
{
	HandlerSlot& s = slot();
	std::lock_guard lock(s.mutex);
	s.removalWaitHook = std::move(hook);
}

void SipMessageModule::SetResponder(Responder responder)
{
	std::lock_guard lock(g_hooks_mutex);
	g_responder = std::move(responder);
}

void SipMessageModule::SetSenderCheck(SenderCheck check)
{
	std::lock_guard lock(g_hooks_mutex);
	g_sender_check = std::move(check);
}

int64_t SipMessageModule::LastCSeq()
{
	return g_last_cseq.load();
}

void SipMessageModule::Reset()
{
	g_last_cseq.store(-1);
	RemoveHandler();
	SetRemovalWaitHook(nullptr);
	SetResponder(nullptr);
	SetSenderCheck(nullptr);
}

void SipMessageModule::Respond(SipRxData* rdata, int code)
{
	Responder r;
	{
		std::lock_guard lock(g_hooks_mutex);
		r = g_responder;
	}
	if (r)
		r(rdata, code);
	else
		sm_check("sip", "Unable to answer request",
			 sm_endpt_respond_stateless(sua_get_endpoint(), rdata, code, nullptr));
}

bool SipMessageModule::SenderAllowed(const SipRxData& rdata)
{
	SenderCheck check;
	{
		std::lock_guard lock(g_hooks_mutex);
		check = g_sender_check;
	}
	if (check)
		return check(rdata);
	return rdata.fromRegistrar() || !AnyServerConfigured();
}

bool SipMessageModule::AnyServerConfigured()
{
	sua_acc_id ids[SUA_MAX_ACC];
	unsigned count = SUA_MAX_ACC;
	if (sua_enum_accs(ids, &count) != SM_SUCCESS)
		return false;
	for (unsigned i = 0; i < count; ++i) {
		sua_acc_info info;
		if (sua_acc_get_info(ids[i], &info) == SM_SUCCESS && info.has_registration)
			return true;
	}
	return false;
}
