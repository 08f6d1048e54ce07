// Intercom calls on the amplifier channels.
//
// Every hook here runs on the SIP loop thread. The records are changed
// under recordsMutex_, which is let go of before any call into the SIP or
// media layer: answering a call runs its media hook at once, and a failed
// answer its end.
#include "TwinAmp.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "CallController.h"
#include "ChannelController.h"
#include "GainController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "MulticastSessions.h"
#include "PersonalityCalls.h"
#include "PortController.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/StreamSetup.h"

namespace {

constexpr unsigned kIntercomPriority = NORM_INTERCOM_PRIORITY;

const ModuleLog kLog{"twXXX"};

}  // namespace

unsigned TwinAmp::GetPortFromExtension(const std::string& extension)
{
	return personality::PortOfExtension(*configuration_, extension, traits_.slots);
}

unsigned TwinAmp::GetPortFromCallInfo(const sua_call_info& ci)
{
	return GetPortFromExtension(personality::CalledExtension(*configuration_, ci));
}

unsigned TwinAmp::GetChannelFromCallId(int callId)
{
	return pages_->Channels().ChannelOfCall(callId);
}

void TwinAmp::OnIncomingCall(int, int callId, SipRxData*)
{
	sua_call_info ci;
	const unsigned port = sua_call_get_info(callId, &ci) == SM_SUCCESS ? GetPortFromCallInfo(ci) : 0;
	if (port == 0) {
		// Left unanswered it would only ring out.
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 404);
		return;
	}
	unsigned channel = GetFreeChannel(kIntercomPriority);
	// Nothing is paused or cut until the call is taken.
	const auto takeover = FindPortTakeover({port}, kIntercomPriority);
	if (takeover)
		channel = takeover->channel;
	kLog.log(KorvaneLogCategory::INTERCOM, "Incoming call on channel " + std::to_string(channel) + "   Port: " + std::to_string(port));
	unsigned playing;
	{
		std::lock_guard<std::mutex> lock(recordsMutex_);
		playing = portController_[OutputOfPort(port) - 1]->GetPriority();
	}
	if (playing <= static_cast<unsigned>(E_ALL_CALL_PRIORITY)) {
		const std::string q = std::to_string(playing);
		kLog.log(KorvaneLogCategory::INTERCOM, traits_.fourChannelRules ? "  current stream priority " + q + " - ignoring this call"
					       : " Current stream priority is " + q + " - ignoring");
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

void TwinAmp::HandleIncomingIntercomCall(int callId, unsigned channel, unsigned port, unsigned paused)
{
	if (channel < 1 || channel > traits_.slots || port < 1 || port > traits_.slots) {
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 486);
		return;
	}
	if (IntercomCallInProgress()) {
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, 486);
		return;
	}
	// A page on the channel lets go of it (bridged: the page on output 1).
	pages_->GiveChannelToCall(channel, {OutputOfPort(port)});
	{
		// Only this thread gives a channel the intercom priority, so the
		// test above still holds.
		std::lock_guard<std::mutex> lock(recordsMutex_);
		callController_[channel - 1]->Update(CallController::CALL_TYPE_NORMAL,
						     CallController::CALL_STATE_INCOMING_PENDING, callId);
		ChannelController& cc = pages_->Channels()[channel];
		cc.SetCallId(callId);
		cc.SetPriority(kIntercomPriority);
	}
	if (paused != 0)
		DisableMulticastPriority(paused);
	if (Bridged())
		DisableLowerPriorityMulticasts(kIntercomPriority);

	const unsigned output = OutputOfPort(port);
	const int volume = std::atoi(IntercomVolumeText(port).c_str());
	// A line input that outranks the network keeps its output.
	const bool lineKeepsOutput = RemoveLineInPriorityPorts({output}).empty();
	if (!lineKeepsOutput) {
		gainController_->Adjust(volume, output, 0);
		SetBaseVolume(volume, output);
		SetRouterOutput(output, eAmpNetSwNetwork, true);
	}
	{
		std::lock_guard<std::mutex> lock(recordsMutex_);
		portController_[output - 1]->SetPriority(kIntercomPriority);
	}
	if (!lineKeepsOutput)
		MapRouterInput(channel, output);
	PostToRunLoop([port] { sr_report(port, SR_EVENT_INTERCOM, SR_STATE_IN_PROGRESS); });
	// No pause after the answer: the call's audio is connected once the
	// call is confirmed, and this thread answers the other requests.
	// A failed answer is logged by the SIP layer, which ends the call.
	(void)sua_call_answer(callId, 200);
}

void TwinAmp::OnCallState(int callId, SipEvent*)
{
	sua_call_info ci;
	if (sua_call_get_info(callId, &ci) != SM_SUCCESS)
		return;
	if (ci.state == SUA_INV_STATE_CONFIRMED) {
		{
			std::lock_guard<std::mutex> lock(recordsMutex_);
			for (auto& calls : callController_)
				if (calls && calls->GetCallId() == callId)
					calls->ProgressCall();
		}
		const unsigned n = GetChannelFromCallId(callId);
		// The device opens before SetupCall returns: the call's audio can
		// follow at once.
		if (n != 0 && SetupCall(n) == SM_SUCCESS)
			personality::ConnectCallAudio(callId, traits_.sender);
		return;
	}
	if (ci.state != SUA_INV_STATE_DISCONNECTED)
		return;
	const unsigned n = GetChannelFromCallId(callId);
	if (n == 0)
		return;
	personality::LogCallDurations(ci);
	const unsigned port = GetPortFromCallInfo(ci);
	const unsigned output = port == 0 ? 0 : OutputOfPort(port);
	if (port != 0)
		PostToRunLoop([port] { sr_report(port, SR_EVENT_INTERCOM, SR_STATE_TERMINATED); });
	if (output != 0 && !RemoveLineInPriorityPorts({output}).empty())
		Mute(output);
	const unsigned priority = ChannelPriority(n);
	{
		std::lock_guard<std::mutex> lock(recordsMutex_);
		callController_[n - 1]->Update(CallController::CALL_TYPE_NONE,
					       CallController::CALL_STATE_NOT_IN_PROGRESS, SUA_INVALID_ID);
		if (output != 0)
			portController_[output - 1]->SetPriority(channelchoice::kIdle);
	}
	waitForHangup_ = true;
	g_incoming_intercom_call = 0;
	if (output != 0)
		SetRouterOutput(output, eAmpNetSwDefault, true);
	ResetChannel(n);
	pages_->CallEnded(n, output != 0 ? std::vector<unsigned>{output} : std::vector<unsigned>{}, priority);
	// The channel's playback device goes back to the pages; its close
	// tells them so (OnSoundDevOperation).
	sm_close_snd_dev();
}

void TwinAmp::OnCallMediaState(int callId)
{
	sua_call_info ci;
	if (sua_call_get_info(callId, &ci) == SM_SUCCESS && ci.media_status == SUA_CALL_MEDIA_ACTIVE)
		g_incoming_intercom_call = 1;
}

void TwinAmp::OnDTMFdigit(int callId, int)
{
	// A digit establishes the call; nothing here waits for it.
	std::atomic<bool> established{false};
	std::lock_guard<std::mutex> lock(recordsMutex_);
	bool logged = true;
	for (auto& calls : callController_)
		if (calls) {
			personality::ProgressOnDigit(*calls, established, callId, logged);
			logged = false;
		}
}

sm_status_t TwinAmp::OnSoundDevOperation(int operation)
{
	if (operation == 0 && waitForHangup_.exchange(false))
		pages_->RestartOnNextPacket();
	return SM_SUCCESS;
}

sm_status_t TwinAmp::SetupCall(unsigned channel)
{
	if (channel < 1 || channel > traits_.slots || !portController_[channel - 1])
		return SM_EINVAL;
	const int playback = portController_[channel - 1]->GetPlaybackDevice();
	kLog.log(KorvaneLogCategory::INTERCOM, "Setting up call");
	kLog.log(KorvaneLogCategory::INTERCOM, "  Playback device: " + std::to_string(playback));
	// The bridge has no echo canceller to switch off; the call only plays.
	kLog.log(KorvaneLogCategory::INTERCOM, "  Setting SPEAKER ONLY for channel " + std::to_string(channel));
	const sm_status_t status = personality::SelectCallSoundDevice(traits_.sender, kNoSoundDevice, playback);
	if (status != SM_SUCCESS)
		sm_perror(traits_.sender, "Failed to create sound port", status);
	return status;
}
