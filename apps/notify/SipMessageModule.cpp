#include "SipMessageModule.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "BuiltinNotifyCommands.h"
#include "DeviceFacts.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ToolWorker.h"
#include "platform/Command.h"
#include "LogSink.h"
#include "NotifyRunLoop.h"
#include "OrderMarks.h"

namespace {
const ModuleLog kLog{"notify"};
}  // namespace

namespace {

constexpr const char* kSender = "krv_msg";

std::atomic<SipMessageModule::PersonalityHook> g_personality{nullptr};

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

	// The one gate of every command: while the run loop waits to leave,
	// or too much waits for it, the command is refused now rather than
	// answered and never carried out. A refused one is no repeat later.
	const NotifyRunLoop::Admission admission = NotifyRunLoop::Admit();
	if (!admission.Taken()) {
		SipMessageModule::Respond(rdata, SipMessageModule::kUnavailableCode);
		return true;
	}
	OrderMarks::Reached(OrderMark::CommandTaken);

	const SipMessageModule::PersonalityHook personality = g_personality.load();
	if (const std::optional<bool> taken = personality ? personality(rdata) : std::nullopt) {
		g_last_cseq.store(cseq);
		return *taken;
	}
	if (DeviceFacts::Of(g_device_type).notifyByPersonality) {
		// The type's personality does not take it (not routed yet, gone,
		// or not part of the build).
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
	const bool answered = KorvaneGoOnAfterFault([rdata] { return dispatchRxMsg(rdata); }, false);
	if (answered)
		OrderMarks::Reached(OrderMark::NotifyAnswered);
	return answered;
}

void SipMessageModule::SetPersonalityHook(PersonalityHook hook)
{
	g_personality.store(hook);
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
	NotifyRunLoop::ForgetRefusals();
	SetPersonalityHook(nullptr);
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
