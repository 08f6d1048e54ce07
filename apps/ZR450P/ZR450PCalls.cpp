// Intercom calls: each takes priority 3 on the port of the account it was
// addressed to and plays speaker-only on that port's path.
#include <chrono>
#include <cstdlib>
#include <thread>

#include "CallController.h"
#include "LogSink.h"
#include "ChannelController.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "MulticastSessions.h"
#include "PersonalityCalls.h"
#include "PortController.h"
#include "SipLog.h"
#include "StatusReport.h"
#include "ZR450P.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"

namespace {

constexpr const char* kSender = "apps/ZR450P/zr450p";

const ModuleLog kLog{"ZR450P"};

}  // namespace

unsigned ZR450P::GetPortFromExtension(const std::string& extension)
{
	return personality::PortOfExtension(*configuration_, extension, 2);
}

unsigned ZR450P::GetPortFromCallInfo(int callId)
{
	sua_call_info info;
	if (sua_call_get_info(callId, &info) != SM_SUCCESS)
		return 0;
	return GetPortFromExtension(personality::CalledExtension(*configuration_, info));
}

unsigned ZR450P::GetChannelFromCallId(int callId)
{
	return pages_->Channels().ChannelOfCall(callId);
}

void ZR450P::OnIncomingCall(int, int callId, SipRxData*)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "Incoming call");
	if (unicastSendConfigured_) {
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 486);
		return;
	}
	const unsigned port = GetPortFromCallInfo(callId);
	// No account of ours has the extension: the caller hears so at once.
	if (port != 1 && port != 2) {
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 404);
		return;
	}
	unsigned channel = GetFreeChannel(3);
	// Nothing is paused until the call is taken.
	const std::optional<PagePortTakeover> takeover = pages_->TwoPortTakeover({port}, 3);
	if (takeover) {
		channel = takeover->channel;
		kLog.log(KorvaneLogCategory::INTERCOM, " Interrupting port " + std::to_string(port));
	}
	const unsigned held = PathPriority(port - 1);
	if (held <= 2) {
		kLog.log(KorvaneLogCategory::INTERCOM, "  Current Stream Priority " + std::to_string(held) + " - ignoring this call");
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 486);
		return;
	}
	if (channel == 0) {
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 486);
		return;
	}
	HandleIncomingIntercomCall(callId, channel, port, takeover ? takeover->paused : 0);
}

void ZR450P::HandleIncomingIntercomCall(int callId, unsigned channel, unsigned port, unsigned paused)
{
	if (IntercomCallInProgress()) {
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 486);
		return;
	}
	if (paused != 0)
		DisableMulticastPriority(paused);
	SetVolume(kMuted, port, 0);
	// A page on the channel lets go of it.
	pages_->GiveChannelToCall(channel, {port});
	if (SetupCall(port) != SM_SUCCESS) {
		sm_perror(kSender, "Failed to set up inbound call", SM_EINVAL);
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 500);
		return;
	}
	pages_->Channels()[channel].SetCallId(callId);
	pages_->Channels()[channel].SetPriority(3);
	SetPortPriority(port, 3);
	// Recorded only once accepted.
	callController_[channel - 1]->Update(CallController::CALL_TYPE_NORMAL,
					     CallController::CALL_STATE_INCOMING_PENDING, callId);
	// A failed answer is logged by the SIP layer, which ends the call.
	(void)sua_call_answer(callId, 200);
	const int volume = std::atoi(configuration_->GetIntercomVolume(port).c_str());
	SetVolume(volume, port, 250);
	SetBaseVolume(volume, port);
	PostToRunLoop([port] { sr_report(port, SR_EVENT_INTERCOM, SR_STATE_IN_PROGRESS); });
	CallMedia* media = sua_call_get_media(callId);
	MediaStream* stream = media ? static_cast<MediaStream*>(media->stream()) : nullptr;
	MediaPort* streamPort = nullptr;
	if (stream && media_stream_get_port(stream, &streamPort) == SM_SUCCESS && streamPort)
		intercomStreamName_ = streamPort->name();
}

sm_status_t ZR450P::SetupCall(unsigned port)
{
	if (IsIncomingCallActive())
		return SM_SUCCESS;
	const unsigned path = GetPlaybackDeviceFromPort({port});
	kLog.log(KorvaneLogCategory::INTERCOM, "  Playback device: " + std::to_string(path));
	// The pages on the port's paths are heard again after the call.
	LetPathGo(path);
	LetPathGo(kPaths - 1);
	kLog.log(KorvaneLogCategory::INTERCOM, "  Setting SPEAKER ONLY for port " + std::to_string(port));
	return personality::SelectCallSoundDevice(kSender, -1, playbackDevice_[path]);
}

void ZR450P::OnCallMediaState(int callId)
{
	sua_call_info info;
	if (sua_call_get_info(callId, &info) != SM_SUCCESS) {
		sm_perror(kSender, "Error getting call info", SM_EINVAL);
		return;
	}
	if (info.media_status != SUA_CALL_MEDIA_ACTIVE)
		return;
	g_incoming_intercom_call = 1;
	if (personality::ConnectCallAudio(callId, kSender) >= 0)
		kLog.log(KorvaneLogCategory::INTERCOM, "   -- Microphone not connected to call");
}

void ZR450P::OnCallState(int callId, SipEvent*)
{
	sua_call_info info;
	if (sua_call_get_info(callId, &info) != SM_SUCCESS)
		return;
	if (info.state == SUA_INV_STATE_CONFIRMED) {
		for (auto& calls : callController_)
			if (calls->GetCallId() == callId)
				calls->ProgressCall();
		return;
	}
	if (info.state != SUA_INV_STATE_DISCONNECTED)
		return;
	const unsigned channel = GetChannelFromCallId(callId);
	if (channel == 0)
		return;
	const unsigned priority = ChannelPriority(channel);
	const unsigned port = GetPortFromCallInfo(callId);
	if (port == 1 || port == 2)
		SetVolume(kMuted, port, 0);
	callController_[channel - 1]->Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS,
					     -1);
	intercomStreamName_ = nullptr;
	streams_->ClearActive(channel);
	g_incoming_intercom_call = 0;
	PostToRunLoop([port] { sr_report(port, SR_EVENT_INTERCOM, SR_STATE_TERMINATED); });
	// The call's device writes into the port's path until it is closed:
	// the path goes back to the pages only then.
	PostToRunLoop([this, channel, port, priority] { FinishCall(channel, port, priority); });
}

void ZR450P::FinishCall(unsigned channel, unsigned port, unsigned priority)
{
	sm_close_snd_dev();
	const bool known = port == 1 || port == 2;
	if (known)
		SetPortPriority(port, kIdle);
	pages_->CallEnded(channel, known ? std::vector<unsigned>{port} : std::vector<unsigned>{}, priority);
	pages_->RestartOnNextPacket();
}

void ZR450P::OnDTMFdigit(int callId, int)
{
	kLog.log(KorvaneLogCategory::INTERCOM, "OnDTMFdigit Call ID: " + std::to_string(callId));
	for (auto& calls : callController_)
		if (calls->GetCallId() == callId)
			calls->ProgressCall();
}
