// Intercom calls: an incoming call takes priority 3 on the port of the
// account it was addressed to, through a free channel (or the one that
// feeds only that port), and plays on the speaker side of the sound device.
#include "PW.h"

#include <cstdlib>

#include "CallController.h"
#include "ChannelController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "MulticastSessions.h"
#include "PTTController.h"
#include "PersonalityCalls.h"
#include "PortController.h"
#include "SipLog.h"
#include "SipUserAgent.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"pwXXX"};
}  // namespace

namespace {

constexpr unsigned kIdle = LOWEST_PRIORITY;
constexpr unsigned kIntercom = NORM_INTERCOM_PRIORITY;

// The extension the call is for, as every unit with an account per port
// reads it.
std::string calledExtension(const KorvaneConfiguration& configuration, int callId)
{
	sua_call_info info;
	if (sua_call_get_info(callId, &info) != SM_SUCCESS)
		return "";
	return personality::CalledExtension(configuration, info);
}

}  // namespace

unsigned PW::GetPortFromExtension(const std::string& extension)
{
	return personality::PortOfExtension(*configuration_, extension, kChannels);
}

unsigned PW::GetChannelFromCallId(int callId)
{
	return pages_->Channels().ChannelOfCall(callId);
}

void PW::OnIncomingCall(int, int callId, SipRxData*)
{
	const std::string extension = calledExtension(*configuration_, callId);
	unsigned port = GetPortFromExtension(extension);
	if (port < 1 || port > kChannels) {
		// No account of this unit has the extension: say so at once
		// rather than leave the caller ringing.
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 404);
		return;
	}
	unsigned channel = GetFreeChannel(kIntercom);
	// Nothing is paused until the call is taken.
	const std::optional<PagePortTakeover> takeover = pages_->TwoPortTakeover({port}, kIntercom);
	if (takeover)
		channel = takeover->channel;
	kLog.log(KorvaneLogCategory::INTERCOM, "Incoming call on channel " + std::to_string(channel) + "   Port: " + std::to_string(port));
	const unsigned current = PortPriority(port);
	if (current > 2) {
		if (channel != 0)
			HandleIncomingIntercomCall(callId, channel, port, takeover ? takeover->paused : 0);
		else
			// A failed answer is logged by the SIP layer, which ends the call.
			(void)sua_call_answer(callId, 486);
		return;
	}
	kLog.printf("Incoming intercom, Current Stream Priority %u - ignoring\n", current);
	// A failed answer is logged by the SIP layer, which ends the call.
	(void)sua_call_answer(callId, 486);
}

void PW::HandleIncomingIntercomCall(int callId, unsigned channel, unsigned port, unsigned paused)
{
	// Only a call that is taken is recorded: a refused one must not
	// overwrite the record of the call that plays.
	if (IntercomCallInProgress()) {
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 486);
		return;
	}
	if (paused != 0)
		DisableMulticastPriority(paused);
	// A page on the channel lets go of it.
	pages_->GiveChannelToCall(channel, {port});
	callController_[channel - 1]->Update(CallController::CALL_TYPE_NORMAL,
					     CallController::CALL_STATE_INCOMING_PENDING, callId);
	Mute(port);
	pages_->Channels()[channel].SetCallId(callId);
	pages_->Channels()[channel].SetPriority(kIntercom);
	SetPortPriority(port, kIntercom);
	SetPortMode(port, KRPWNetSw_NETWORK);
	MapRouterInput(channel, port);
	// A failed answer is logged by the SIP layer, which ends the call.
	(void)sua_call_answer(callId, 200);
	const unsigned volumePort = configuration_->GetNumAccounts() == 1 ? 1 : port;
	const int volume = std::atoi(configuration_->GetIntercomVolume(volumePort).c_str());
	SetVolume(volume, port, 0);
	SetBaseVolume(volume, port);
	PostToRunLoop([port] { sr_report(port, SR_EVENT_INTERCOM, SR_STATE_IN_PROGRESS); });
}

void PW::OnCallState(int callId, SipEvent*)
{
	sua_call_info info;
	if (sua_call_get_info(callId, &info) != SM_SUCCESS)
		return;
	sm_log(3, kSender, "Call %d state=%s", callId, info.state_text.c_str());
	if (info.state == SUA_INV_STATE_DISCONNECTED) {
		const unsigned channel = GetChannelFromCallId(callId);
		if (channel == 0)
			return;
		const unsigned priority = ChannelPriority(channel);
		sm_log(3, kSender, "Finishing call on channel %u with priority %u", channel, priority);
		const unsigned port = GetPortFromExtension(calledExtension(*configuration_, callId));
		const bool known = port >= 1 && port <= kChannels;
		if (known)
			Mute(port);
		callController_[channel - 1]->Update(CallController::CALL_TYPE_NONE,
						     CallController::CALL_STATE_NOT_IN_PROGRESS, -1);
		waitForHangup_ = true;
		if (known)
			SetPortPriority(port, kIdle);
		ResetChannel(channel);
		pages_->CallEnded(channel, known ? std::vector<unsigned>{port} : std::vector<unsigned>{}, priority);
		if (known)
			PostToRunLoop([port] { sr_report(port, SR_EVENT_INTERCOM, SR_STATE_TERMINATED); });
		return;
	}
	if (info.state != SUA_INV_STATE_CONFIRMED)
		return;
	for (auto& calls : callController_) {
		if (calls->GetCallId() != callId)
			continue;
		calls->ProgressCall();
		const unsigned channel = GetChannelFromCallId(callId);
		if (channel == 0)
			continue;
		kLog.log(KorvaneLogCategory::INTERCOM, "Setting up call");
		kLog.log(KorvaneLogCategory::INTERCOM, "  Playback device: " + std::to_string(channel));
		kLog.log(KorvaneLogCategory::INTERCOM, "  Setting SPEAKER ONLY for channel " + std::to_string(channel));
		const sm_status_t status = sm_set_snd_dev(kCallCaptureDevice, static_cast<int>(channel) - 1);
		if (status != SM_SUCCESS)
			sm_perror(kSender, "Error setting snd_dev", status);
		// The caller is heard; the unit has no microphone for the call.
		sm_check("media", "Unable to connect conference ports",
			 sm_conf_connect(sua_call_get_conf_port(callId), 0));
		kLog.log(KorvaneLogCategory::INTERCOM, "Incoming station-based call...microphone not connected to call");
	}
}

void PW::OnCallMediaState(int callId)
{
	sua_call_info info;
	if (sua_call_get_info(callId, &info) != SM_SUCCESS || info.media_status != SUA_CALL_MEDIA_ACTIVE)
		return;
	g_incoming_intercom_call = true;
	if (pttController_->IsActive()) {
		LoggerManager::getInstance()->log(KorvaneLogCategory::PTT,
						  "Outbound PTT call...microphone connected to call");
		personality::ConnectMicrophone(sua_call_get_conf_port(callId), false);
	}
}
