// The SIP side of the bridge's intercom calls.
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "CallController.h"
#include "HBX.h"
#include "HBXPortController.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "MulticastSessions.h"
#include "MQTTManager.h"
#include "PersonalityCalls.h"
#include "SipLoop.h"
#include "SipMessageModule.h"
#include "KorvaneLogger.h"
#include "LogSink.h"
#include "StatusReport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/MediaStream.h"
#include "media/MediaLayer.h"

// Adapter through which the intercom logic reaches the SIP stack, the station bus and the sound
// path. Its queries about a call ask the stack afresh and fall back to a neutral answer (an empty
// string, 0 or false) when the call can no longer be read, so a call that ends between two steps
// needs no special handling. It keeps a plain reference, so the HBX must outlive it.
class HBX::IntercomHost : public HBXIntercom::Host {
public:
	explicit IntercomHost(HBX& hbx) : hbx_(hbx) {}

	unsigned CallCount() override { return sua_call_get_count(); }
	void Answer(int callId, unsigned code) override { (void)sua_call_answer(callId, code); }
	std::string CalledExtension(int callId) override
	{
		sua_call_info info;
		if (sua_call_get_info(callId, &info) != SM_SUCCESS)
			return "";
		return personality::CalledExtension(*hbx_.configuration_, info);
	}
	unsigned StationOfCall(int callId) override
	{
		// A negative account id has to be turned away before the cast below, because -1 would
		// become a huge unsigned number. 0 means no station, as port numbers start at 1.
		sua_call_info info;
		if (sua_call_get_info(callId, &info) != SM_SUCCESS || info.acc_id < 0)
			return 0;
		// The call names the stack's account id, not a list position.
		return hbx_.LookupPortFromAccountId(static_cast<unsigned>(info.acc_id));
	}
	bool MediaActive(int callId) override
	{
		// A call whose details can't be read counts as having no active media.
		sua_call_info info;
		return sua_call_get_info(callId, &info) == SM_SUCCESS && info.media_status == SUA_CALL_MEDIA_ACTIVE;
	}
	std::string StreamName(int callId) override
	{
		// Media, stream and name can each be missing. The name is tested too, because building a
		// std::string from a null pointer is undefined. The caller gets its own copy, which stays
		// valid after the stream is destroyed.
		if (CallMedia* media = sua_call_get_media(callId))
			if (auto* stream = static_cast<MediaStream*>(media->stream()))
				if (const char* name = stream->name())
					return name;
		return "";
	}
	bool IsIncoming(int callId) override
	{
		sua_call_info info;
		// UAS is the SIP role of the side that received the INVITE, hence an incoming call.
		return sua_call_get_info(callId, &info) == SM_SUCCESS && info.role == SUA_ROLE_UAS;
	}
	int ConfPort(int callId) override { return sua_call_get_conf_port(callId); }
	void Connect(int source, int sink) override
	{
		// Negative numbers stand for no conference port and are skipped without a log line, while
		// 0 counts as a real port. Disconnect follows the same rule, so it can be called for a
		// call that never had a port.
		if (source >= 0 && sink >= 0)
			sm_check("media", "Unable to connect conference ports", sm_conf_connect(source, sink));
	}
	void Disconnect(int source, int sink) override
	{
		if (source >= 0 && sink >= 0)
			sm_check("media", "Unable to disconnect conference ports", sm_conf_disconnect(source, sink));
	}
	void SelectSoundDevice(int device) override { (void)hbx_.intercomDevice_->Select(device); }
	bool PostToSipLoop(std::function<void()> work) override { return SipLoop::get().post(std::move(work)); }
	int PortFromExtension(const std::string& extension) override
	{
		return hbx_.LookupPortFromExtension(extension);
	}
	void StationConnected(unsigned port) override { hbx_.bus_->CallConnected(port); }
	void StationDisconnected(unsigned port) override { hbx_.bus_->CallDisconnected(port); }
	bool StationEscalatedAndConnected(unsigned port) override { return hbx_.bus_->EscalatedAndConnected(port); }
	bool StationPrivacy(unsigned port) override { return hbx_.bus_->Privacy(port); }
	void Dequeue(unsigned port) override { hbx_.bus_->Dequeue(port); }
	void Report(unsigned port, bool inProgress) override
	{
		sr_report(port, SR_EVENT_INTERCOM, inProgress ? SR_STATE_IN_PROGRESS : SR_STATE_TERMINATED);
	}
	void ClearCallRequestIndicator(unsigned port) override { hbx_.bus_->ClearCallRequestIndicator(port); }
	bool CheckinBlocksMedia(int callId) override
	{
		// The station's own progress matters only while a check-in runs. Outside one, the left
		// side is false and the check-in object isn't asked.
		return HBXCheckin::InProgress() && !hbx_.checkin_->IsStationDoneWithCheckin(callId);
	}
	void ApplyTalkbackGain(unsigned port, unsigned channel) override
	{
		// The gain is stored as text. atoi gives 0 for text that doesn't start with a number, so
		// an empty setting acts as a gain of 0.
		hbx_.talkback_->ApplyTalkbackGain(std::atoi(hbx_.configuration_->GetTalkbackGain(port).c_str()), channel);
	}
	void SetIntercomVolume(unsigned port, unsigned channel) override
	{
		// The last argument is false here and true in QueueHost's version, so the two methods
		// aren't interchangeable.
		hbx_.SetVolume(std::atoi(hbx_.configuration_->GetIntercomVolume(port).c_str()), 0, channel, false);
	}
	void Mute(unsigned channel) override { hbx_.Mute(channel); }
	void SoundPortDisconnect(unsigned channel) override { (void)hbx_.SoundPortDisconnect(channel); }
	void PausePages(unsigned priority) override { DisableMulticastPriority(priority); }
	void ResumePages(unsigned priority) override { EnableHigherPriorityMulticasts(priority); }
	unsigned CurrentStreamPriority() override { return g_current_stream.priority; }
	void Sleep(unsigned ms) override { hbx_.clock().sleepFor(std::chrono::milliseconds(ms)); }

private:
	HBX& hbx_;
};

// Adapter through which the call-request queue turns waiting station requests into outgoing calls.
// It keeps the intercom logic informed of each placement, so queue and intercom share one view of
// the call. It too holds a plain reference to the HBX.
class HBX::QueueHost : public HBXCallQueue::Host {
public:
	explicit QueueHost(HBX& hbx) : hbx_(hbx) {}

	bool Head(StationCall& head) override { return hbx_.bus_->QueueHead(head); }
	void BumpActiveCallForEmergency() override { hbx_.bus_->BumpActiveCallForEmergency(); }
	void Dequeue(unsigned port) override { hbx_.bus_->Dequeue(port); }
	int PlaceAdminCall(int account, int* callId, int callType, unsigned port) override
	{
		// The intercom hears of the new call before the call is placed, since SIP callbacks may
		// come in on another thread before PlaceAdminCall returns. The queue closes this bracket
		// later through PlacementRecorded. Call below keeps the same order.
		hbx_.intercom_->NewCall();
		hbx_.intercom_->PlacementStarted();
		return hbx_.callController_->PlaceAdminCall(account, callId,
							    static_cast<CallController::eCallType>(callType),
							    hbx_.configuration_->GetRegURI(), hbx_.configuration_->GetSRTPEnabled(), port);
	}
	void PlacementRecorded() override { hbx_.intercom_->PlacementRecorded(); }
	void Hangup(int callId) override
	{
		// A negative id means there is no call to end.
		if (callId >= 0)
			// Ending the call: one already gone is no fault.
			(void)sua_call_hangup(callId);
	}
	int Call(int accountId, int* callId, const std::string& dial, unsigned port) override
	{
		hbx_.intercom_->NewCall();
		hbx_.intercom_->PlacementStarted();
		return hbx_.callController_->Call(accountId, callId, dial, hbx_.configuration_->GetRegURI(),
						  hbx_.configuration_->GetSRTPEnabled(), port);
	}
	int AccountId(unsigned port) override { return hbx_.StationAccountId(port); }
	int PortFromExtension(const std::string& extension) override
	{
		return hbx_.LookupPortFromExtension(extension);
	}
	// The first selection of each call the bridge places.
	void SelectSoundDevice(unsigned channel) override
	{
		// NewCall has to come before the selection, just as OnIncomingCall does it for calls that
		// arrive from outside.
		hbx_.intercomDevice_->NewCall();
		// Logs its own failure.
		(void)hbx_.intercomDevice_->SelectChannel(channel);
	}
	void StationIdle(unsigned port) override { hbx_.bus_->CallDisconnected(port); }
	void ClearCallRequestIndicator(unsigned port) override { hbx_.bus_->ClearCallRequestIndicator(port); }
	void ApplyTalkbackGain(unsigned port, unsigned channel) override
	{
		hbx_.talkback_->ApplyTalkbackGain(std::atoi(hbx_.configuration_->GetTalkbackGain(port).c_str()), channel);
	}
	void SetIntercomVolume(unsigned port, unsigned channel) override
	{
		hbx_.SetVolume(std::atoi(hbx_.configuration_->GetIntercomVolume(port).c_str()), 0, channel, true);
	}
	void Mute(unsigned channel) override { hbx_.Mute(channel); }
	void SoundPortDisconnect(unsigned channel) override { (void)hbx_.SoundPortDisconnect(channel); }
	void PausePages(unsigned priority) override { DisableMulticastPriority(priority); }
	void ResumePages(unsigned priority) override { EnableHigherPriorityMulticasts(priority); }
	void Sleep(unsigned ms) override { hbx_.clock().sleepFor(std::chrono::milliseconds(ms)); }
	void Print(const std::string& line) override { ModuleLog{"HBX"}.write(LogStream::Out, line); }

private:
	HBX& hbx_;
};

// Carries out what HBXNotify reads from incoming SIP messages. Some actions take effect at once,
// such as muting pages, while a call-request indicator change is only noted here and applied later
// by HandleCRI.
class HBX::NotifyHost : public HBXNotify::Host {
public:
	explicit NotifyHost(HBX& hbx) : hbx_(hbx) {}

	void Respond(SipRxData* rdata, int code) override { SipMessageModule::Respond(rdata, code); }
	int PortFromExtension(const std::string& extension) override
	{
		return hbx_.LookupPortFromExtension(extension);
	}
	// The request is answered already: no second answer from here on.
	void Reboot(SipRxData*) override { ModuleHandler::RunToolLater({kRebootTool}); }
	// Answers itself: 200, or the failure code when the copy failed.
	void CheckSync(SipRxData* rdata) override { hbx_.moduleHandler_->CheckSync(rdata); }
	void StartAudioDistribution(std::string_view msg, unsigned port) override
	{
		hbx_.moduleHandler_->StartStationBasedAudioDistribution(msg, port);
	}
	void StopAudioDistribution(std::string_view msg, unsigned port) override
	{
		hbx_.moduleHandler_->StopStationBasedAudioDistribution(msg, port);
	}
	void DisableAudio() override { hbx_.DisableAudio(); }
	void EnableAudio() override { hbx_.EnableAudio(); }
	bool IntercomCall(std::string_view msg) override { return hbx_.moduleHandler_->IntercomCall(msg); }
	void SetCallRequestIndicator(unsigned port, bool on) override
	{
		// The port is stored before the update is flagged, so that HandleCRI finds the right port
		// once it sees the flag. There is room for one request: a second one arriving before
		// HandleCRI runs replaces the first.
		hbx_.channels_->setIntercomPort(port);
		hbx_.moduleHandler_->SetUpdateCRI(on);
	}
	void MutePages(unsigned port, bool mute) override
	{
		// The list, its count and the timer change under one lock. The count is a copy of the
		// list's size, so it has to be renewed after each change: with ports 4 and 9 muted it is
		// 2. The timer restarts on unmuting as well as on muting.
		std::lock_guard lock(hbx_.pageMuteMutex_);
		HBXNotify::MuteList(hbx_.pageMuteVector_, port, mute);
		hbx_.mutedPorts_ = hbx_.pageMuteVector_.size();
		hbx_.timeSinceSIPNotify_ = 0;
	}

private:
	HBX& hbx_;
};

bool HBX::OnRxMessage(SipRxData* rdata)
{
	return notify_->OnRxMsgHandler(rdata);
}

void HBX::DisableAudio()
{
	// The flag is set before the multicasts are stopped, so it already holds while they go down.
	audioDisabled_ = true;
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
					  "Disabling Audio (this device will only receive emergency all-call pages)");
	DisableOpusMulticasts();
}

void HBX::EnableAudio()
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Enabling Audio");
	// The flag is cleared before the multicasts come back, so that none starts while it still says
	// audio is off.
	audioDisabled_ = false;
	EnableHigherPriorityMulticasts(3);
}

void HBX::MutePagesForExtension(const std::string& extension)
{
	int port = LookupPortFromExtension(extension);
	// Station ports start at 1, so a lookup result of 0 or below means no such station, and the
	// request is dropped. Going through NotifyHost keeps the list, count and timer in step. It
	// needs CreateIntercom to have run.
	if (port >= 1)
		notifyHost_->MutePages(static_cast<unsigned>(port), true);
}

void HBX::UnmutePagesForExtension(const std::string& extension)
{
	int port = LookupPortFromExtension(extension);
	if (port >= 1)
		notifyHost_->MutePages(static_cast<unsigned>(port), false);
}

// Polling step for the indicator change noted by NotifyHost. It has to be called repeatedly,
// because a change that meets a call in progress is put off to a later pass.
void HBX::HandleCRI()
{
	if (moduleHandler_->GetUpdateCRI())
		SetCallRequestIndicator(channels_->intercomPort());
}

void HBX::SetCallRequestIndicator(unsigned port)
{
	// Returning here leaves the update flag set, which is what makes the next HandleCRI try again.
	if (callController_->IsCallPending() || callController_->IsCallInProgress()) {
		LoggerManager::getInstance()->log(KorvaneLogCategory::INTERCOM,
						  "Call in progress, wait to finish before updating CRI");
		return;
	}
	// The wanted state is read now and not when the request came in, so after a wait the indicator
	// follows the latest setting.
	bool on = moduleHandler_->GetCRIEnable();
	LoggerManager::getInstance()->log(KorvaneLogCategory::INTERCOM, std::string(on ? "Enabling" : "Disabling") +
										 " CRI for port " + std::to_string(port));
	bus_->SetCallRequestIndicator(port, on);
	// Cleared only once the bus has been told. Clearing it earlier would lose a change put off by
	// a call.
	moduleHandler_->ClearUpdateCRI();
}

class HBX::CheckinHost : public HBXCheckin::Host {
public:
	explicit CheckinHost(HBX& hbx) : hbx_(hbx) {}

	int PortFromExtension(const std::string& extension) override
	{
		return hbx_.LookupPortFromExtension(extension);
	}
	std::string ExtensionFromPort(unsigned port) override { return hbx_.LookupExtensionFromPort(port); }
	bool Publish(const std::string& topic, const std::string& payload) override
	{
		// False tells the check-in that there is no MQTT client. True says only that the message
		// was handed to one, not that it was delivered.
		if (!hbx_.mqtt)
			return false;
		// The length goes along with the data, so the payload needs no terminating zero. It is
		// sent with QoS 1 and not retained, so later subscribers don't receive an old check-in
		// message.
		hbx_.mqtt->publish(nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(), 1, false);
		return true;
	}
	void Report(const std::vector<unsigned>& ports, bool inProgress) override
	{
		sr_report(ports, SR_EVENT_CHECKIN, inProgress ? SR_STATE_IN_PROGRESS : SR_STATE_TERMINATED);
	}
	void StationReset(unsigned port) override { hbx_.bus_->CallDisconnected(port); }

private:
	HBX& hbx_;
};

// Builds the helpers in dependency order: each host comes before the object that takes a reference
// to it, and the module handler before HBXNotify, which uses both. The channels and the call
// controller must exist already, as they are dereferenced here. The SIP hooks below use these
// objects unchecked, so this has to run before the stack delivers calls.
void HBX::CreateIntercom()
{
	checkinHost_ = std::make_unique<CheckinHost>(*this);
	checkin_ = std::make_unique<HBXCheckin>(*checkinHost_);
	moduleHandler_ = std::make_unique<ModuleHandler>();
	notifyHost_ = std::make_unique<NotifyHost>(*this);
	notify_ = std::make_unique<HBXNotify>(*notifyHost_, *moduleHandler_);
	queueHost_ = std::make_unique<QueueHost>(*this);
	callQueue_ = std::make_unique<HBXCallQueue>(*queueHost_, *channels_, *callController_);
	// A negative device selects the null sound device, so the stack runs without hardware. Any
	// other number, 0 included, is passed for both directions: 3 gives (3, 3). The intercom gets
	// the same device table below, so the table must stay in place as long as both objects live.
	intercomDevice_ = std::make_unique<HBXIntercomDevice>(intercomSndDevice_.data(), [](int device) {
		return device < 0 ? sm_set_null_snd_dev() : sm_set_snd_dev(device, device);
	});
	intercomHost_ = std::make_unique<IntercomHost>(*this);
	intercom_ = std::make_unique<HBXIntercom>(*intercomHost_, *channels_, *callController_, intercomSndDevice_.data());
}

// The SIP layer's hooks.
void HBX::OnIncomingCall(int, int call_id, SipRxData* rdata)
{
	// The device state is renewed first, because handling the call may already select a sound
	// device through IntercomHost.
	intercomDevice_->NewCall();
	intercom_->OnIncomingCall(call_id, GetAutoAnswer(rdata), GetStationMonitor(rdata));
}

// Passes on only the two states the intercom acts on, answered and ended. Ringing and other steps
// between are dropped, and so is an event whose call can no longer be read.
void HBX::OnCallState(int call_id, SipEvent*)
{
	sua_call_info info;
	if (sua_call_get_info(call_id, &info) != SM_SUCCESS)
		return;
	if (info.state == SUA_INV_STATE_CONFIRMED)
		intercom_->OnConfirmed(call_id);
	else if (info.state == SUA_INV_STATE_DISCONNECTED)
		intercom_->OnDisconnected(call_id);
}

// Only the id is passed on. Whoever handles the event asks IntercomHost for media state, stream
// name or conference port, and so sees them as they stand at that moment.
void HBX::OnCallMediaState(int call_id)
{
	intercom_->OnMediaState(call_id);
}

// The digit itself is dropped, so the intercom treats any key alike.
void HBX::OnDTMFdigit(int call_id, int)
{
	intercom_->OnDTMF(call_id);
}

void HBX::OnStreamDestroyed(int call_id, void*, unsigned)
{
	intercom_->OnStreamDestroyed(call_id);
}
