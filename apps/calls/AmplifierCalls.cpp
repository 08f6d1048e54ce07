#include "AmplifierCalls.h"

#include <string>

#include "CallController.h"
#include "KorvaneCall.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "SipLog.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaPort.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/SoundDevice.h"

namespace {

const ModuleLog kLog{"paging"};

void logIntercom(const std::string& text)
{
	kLog.log(KorvaneLogCategory::INTERCOM, text);
}

// The user agent.
class UserAgentSignals : public AmplifierCallSignals {
public:
	bool Info(int callId, sua_call_info& info) override { return sua_call_get_info(callId, &info) == SM_SUCCESS; }
	void Answer(int callId, unsigned code) override
	{
		// A failed answer is logged by the SIP layer, which ends the call.
		(void)sua_call_answer(callId, code);
	}
	void HangUpAllLater() override { krv_call_hangup_all_later(); }
	int ConfSlot(int callId) override { return sua_call_get_conf_port(callId); }
	const char* StreamName(int callId) override
	{
		CallMedia* media = sua_call_get_media(callId);
		MediaStream* stream = media ? static_cast<MediaStream*>(media->stream()) : nullptr;
		MediaPort* port = nullptr;
		if (!stream || media_stream_get_port(stream, &port) != SM_SUCCESS || !port)
			return nullptr;
		return port->name();
	}
};

UserAgentSignals g_userAgent;

uint64_t bitOf(int callId)
{
	return callId >= 0 && callId < 64 ? uint64_t{1} << callId : 0;
}

}  // namespace

AmplifierCalls::AmplifierCalls(const AmplifierCallPolicy& policy, AmplifierCallUnit& unit,
			       AmplifierCallChannels& channels, std::vector<CallController*> controllers,
			       AmplifierCallSignals* signals)
	: policy_(policy), unit_(unit), channels_(channels), controllers_(std::move(controllers)),
	  signals_(signals ? signals : &g_userAgent)
{
}

CallController* AmplifierCalls::Controller(unsigned channel) const
{
	return channel >= 1 && channel <= controllers_.size() ? controllers_[channel - 1] : nullptr;
}

void AmplifierCalls::OnIncomingCall(int callId, SipRxData* rdata)
{
	if (policy_.incomingText)
		logIntercom(policy_.incomingText);
	if (unit_.RefusesCalls()) {
		signals_->Answer(callId, 486);
		return;
	}
	sua_call_info info;
	AmplifierCall call;
	call.id = callId;
	call.port = signals_->Info(callId, info) ? unit_.PortOfCall(info) : 0;
	if (call.port == 0) {
		// No account of ours has the extension: the caller hears so at
		// once rather than ringing out.
		signals_->Answer(callId, 404);
		return;
	}
	// One step: an emergency all-call deciding at the same moment comes
	// wholly before it (the call is refused busy) or wholly after (the
	// all-call displaces the call and hangs it up).
	const CallTake take = channels_.TakeForCall(call);
	if (call.paused != 0 && policy_.interruptText)
		logIntercom(policy_.interruptText + std::to_string(call.port));
	if (policy_.channelLine)
		logIntercom("Incoming call on channel " + std::to_string(call.channel) +
			    "   Port: " + std::to_string(call.port));
	if (take.verdict != CallTake::Verdict::Taken) {
		Refuse(call, take);
		return;
	}
	if (CallController* calls = Controller(call.channel))
		calls->Update(CallController::CALL_TYPE_NORMAL, CallController::CALL_STATE_INCOMING_PENDING, callId);
	unit_.PostCallWork([this, call] { TakeOutput(call); });
	const unsigned port = call.port;
	unit_.PostCallWork([port] { sr_report(port, SR_EVENT_INTERCOM, SR_STATE_IN_PROGRESS); });
	signals_->Answer(callId, unit_.AnswersAtOnce(rdata) ? 200 : 180);
}

void AmplifierCalls::Refuse(const AmplifierCall& call, const CallTake& take)
{
	switch (take.verdict) {
	case CallTake::Verdict::Busy:
		if (policy_.busyPrinted)
			kLog.printf("%s%u%s\n", policy_.busyText, take.playing, policy_.busyEnd);
		else
			logIntercom(policy_.busyText + std::to_string(take.playing) + policy_.busyEnd);
		break;
	case CallTake::Verdict::CallUp:
		// One intercom call at a time, until the last one has given its
		// channel back.
		logIntercom(std::string(policy_.callUpText) + " " + std::to_string(take.upChannel));
		break;
	case CallTake::Verdict::NoChannel:
	case CallTake::Verdict::Taken:
		break;
	}
	signals_->Answer(call.id, 486);
}

void AmplifierCalls::TakeOutput(const AmplifierCall& call)
{
	// A call that ended meanwhile has its end queued behind this; one an
	// all-call displaced leaves the output to it. An all-call that displaces
	// it after this check posts the device's close behind this.
	if (!channels_.CallSetsUp(call.id))
		return;
	unit_.CallTakesOutput(call);
	const std::optional<AmplifierCallUnit::CallDevice> device = unit_.CallDeviceOf(call);
	if (!device)
		return;
	if (policy_.setUpText)
		logIntercom(policy_.setUpText);
	logIntercom("  Playback device: " + std::to_string(device->shown));
	logIntercom(std::string("  Setting SPEAKER ONLY for ") + (policy_.speakerOnlyNamesPort ? "port " : "channel ") +
		    std::to_string(policy_.speakerOnlyNamesPort ? call.port : call.channel));
	sm_status_t status = SM_SUCCESS;
	// An all-call that displaced the call since the check above has
	// decided, and its connect may have opened the device already:
	// nothing of the call opens after it.
	const bool opened = device_.RunIfDue([&] { return channels_.CallSetsUp(call.id); }, [&] {
		status = sm_set_snd_dev(kNoSoundDevice, device->playback);
		if (status == SM_SUCCESS) {
			deviceOf_ = call.id;
			devicePlayback_ = device->playback;
		}
	});
	if (!opened)
		return;
	if (status != SM_SUCCESS) {
		sm_perror(policy_.sender, policy_.deviceFailText, status);
		return;
	}
	hadDevice_ = true;
}

void AmplifierCalls::ConnectAudio(int callId, int slot)
{
	// Only on the device the call's set-up opened, while it is open: a
	// connect to the bridge with no device would open it again.
	const bool connected = device_.RunIfDue([&] { return channels_.CallSetsUp(callId) && deviceOf_ == callId; },
						[&] {
							sm_check("media", "Unable to connect conference ports",
								 sm_conf_connect(slot, 0));
						});
	if (!connected)
		return;
	if (policy_.audioText)
		logIntercom(policy_.audioText);
}

void AmplifierCalls::CloseDevice()
{
	device_.RunIfDue([&] { return deviceOf_ != SUA_INVALID_ID; }, [&] {
		deviceOf_ = SUA_INVALID_ID;
		sm_close_snd_dev();
	});
}

void AmplifierCalls::CloseDeviceBeforePage(const AmplifierCall& call, int playback)
{
	device_.RunIfDue([&] { return deviceOf_ == call.id && devicePlayback_ == playback; }, [&] {
		deviceOf_ = SUA_INVALID_ID;
		sm_close_snd_dev();
	});
}

void AmplifierCalls::OnCallState(int callId)
{
	sua_call_info info;
	if (!signals_->Info(callId, info))
		return;
	unit_.CallStateSeen(callId, info);
	if (info.state == SUA_INV_STATE_CONFIRMED) {
		const std::optional<AmplifierCall> call = channels_.CallOf(callId);
		if (!call)
			return;
		if (CallController* calls = Controller(call->channel))
			calls->ProgressCall();
		if (policy_.connectsAudio && policy_.audioAtConfirmation) {
			const int slot = signals_->ConfSlot(callId);
			unit_.PostCallWork([this, callId, slot] { ConnectAudio(callId, slot); });
		}
		return;
	}
	if (info.state != SUA_INV_STATE_DISCONNECTED)
		return;
	MediaOver(callId);
	const std::optional<AmplifierCall> ended = channels_.EndCall(callId);
	if (!ended) {
		unit_.OtherCallEnded(callId);
		return;
	}
	if (policy_.logsDurations)
		LogCallDurations(info);
	const AmplifierCall call = *ended;
	// Looked up again as at the start (and logged so); the port recorded
	// then when the configuration has lost it.
	const unsigned looked = unit_.PortOfCall(info);
	const unsigned port = looked != 0 ? looked : call.port;
	if (CallController* calls = Controller(call.channel))
		calls->Update(CallController::CALL_TYPE_NONE, CallController::CALL_STATE_NOT_IN_PROGRESS, SUA_INVALID_ID);
	streamName_ = nullptr;
	unit_.PostCallWork([port] { sr_report(port, SR_EVENT_INTERCOM, SR_STATE_TERMINATED); });
	unit_.PostCallWork([this, call] { Finish(call); });
}

void AmplifierCalls::Finish(const AmplifierCall& call)
{
	// The call's device writes into its output's path until it is closed:
	// the path goes back to the pages only then.
	CloseDevice();
	const CallReturn back = channels_.GiveBackFromCall(call);
	unit_.CallLeavesOutput(call, back);
	if (hadDevice_ && policy_.restartsPagesAfterCall)
		channels_.RestartPages();
	hadDevice_ = false;
}

void AmplifierCalls::OnCallMediaState(int callId)
{
	sua_call_info info;
	if (!signals_->Info(callId, info)) {
		sm_perror(policy_.sender, "Error getting call info", SM_EINVAL);
		return;
	}
	if (info.media_status != SUA_CALL_MEDIA_ACTIVE)
		return;
	if (policy_.flagsIncomingCall) {
		mediaCalls_ |= bitOf(callId);
		g_incoming_intercom_call = 1;
	}
	const int slot = signals_->ConfSlot(callId);
	unit_.CallMediaActive(callId, slot);
	if (!channels_.CallOf(callId))
		return;
	streamName_ = signals_->StreamName(callId);
	if (policy_.connectsAudio && !policy_.audioAtConfirmation)
		unit_.PostCallWork([this, callId, slot] { ConnectAudio(callId, slot); });
}

void AmplifierCalls::MediaOver(int callId)
{
	if (!policy_.flagsIncomingCall)
		return;
	const uint64_t bit = bitOf(callId);
	if ((mediaCalls_.fetch_and(~bit) & ~bit) == 0)
		g_incoming_intercom_call = 0;
}

void AmplifierCalls::OnDtmfDigit(int callId)
{
	if (policy_.digitText)
		logIntercom(policy_.digitText + std::to_string(callId));
	// A digit establishes the call.
	if (const std::optional<AmplifierCall> call = channels_.CallOf(callId))
		if (CallController* calls = Controller(call->channel))
			calls->ProgressCall();
}

void AmplifierCalls::Displaced(const AmplifierCall& call)
{
	logIntercom(std::string(policy_.callUpText) + " " + std::to_string(call.channel));
	signals_->HangUpAllLater();
	// The call's audio stops with the all-call's first packet, not when
	// the hang-up is through.
	unit_.PostCallWork([this] { CloseDevice(); });
}
