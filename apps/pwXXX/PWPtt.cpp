// The push-to-talk button (GPIO 115): a press pages through the server
// (or, with the analog source or type, puts the microphone on the
// outputs); the release hangs up and gives the outputs back. The run loop
// waits here for the button, which paces its pass.
//
// The press's sound device plays on channel 2's playback device, which
// pages open too: the page output decides who has it, in one step with
// the pages and calls, and opens and closes it in order with their
// device work. The page that plays there gives it up for the press and
// comes back after the release, live. An emergency all-call takes the
// device back, and a call takes its place; when either ends while the
// button is still held, the press has it again and its microphone rejoins
// the page call (PressMicrophone). The analog microphone is switched onto
// the outputs: its hold reaches every output, so every page but an
// emergency all-call waits for the release, and an all-call on either
// channel takes the outputs back until its end.
#include "PW.h"

#include "ChannelController.h"
#include "GPIOlineInput.h"
#include "KorvaneCall.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "MulticastSessions.h"
#include "PTTController.h"
#include "PTTswitch.h"
#include "PortController.h"
#include "PressMicrophone.h"
#include "SipLog.h"
#include "SipUserAgent.h"
#include "media/MediaStack.h"

namespace {

constexpr int kButtonWaitMs = 1000;

const ModuleLog kLog{"pwXXX"};

}  // namespace

bool PW::PTTAnalog() const
{
	return pttController_->GetPTTSourceToOut() == PTT_SRC_TO_OUT_ANALOG ||
	       pttController_->GetCallType() == PTT_CALL_TYPE_ANALOG_OUT;
}

void PW::ProcessInputSignals(int& callId)
{
	std::vector<GPIOlineInput*>* pending = PTTswitch::Instance(PTTswitch::kGpioPW).Process(kButtonWaitMs);
	const PTTCallType type = pttController_->GetCallType();
	const PTTOutput output = pttController_->GetPTTOutput();
	const bool unusable = standaloneMode_ ? output == PTT_OUTPUT_NONE
					      : type == PTT_CALL_TYPE_NONE ||
							(output == PTT_OUTPUT_NONE && type == PTT_CALL_TYPE_ANALOG_OUT);
	if (unusable) {
		pending->clear();
		return;
	}
	bool held = false;
	while (PTTswitch::TakeChange(*pending, held)) {
		kLog.log(KorvaneLogCategory::PTT, "PTT_OUTPUT = " + std::to_string(output));
		kLog.log(KorvaneLogCategory::PTT, "PTT_SRC_TO_OUT = " + std::to_string(pttController_->GetPTTSourceToOut()));
		kLog.log(KorvaneLogCategory::PTT, "PTT_CALL_TYPE = " + std::to_string(type));
		if (!held) {
			// A release only ends what a press started: it never pages.
			// A press whose page call ended has given everything back.
			if (!pttController_->IsActive())
				continue;
			if (type != PTT_CALL_TYPE_ANALOG_OUT) {
				LoggerManager::getInstance()->log(KorvaneLogLevel::INFO,
								  "Disconnecting call with call_id " + std::to_string(callId));
				krv_call_hangup_all();
				callId = -1;
				EnableHigherPriorityMulticasts(1);
			}
			EndPTT();
			continue;
		}
		if (!standaloneMode_ && registrar_.accountVector.empty()) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "Not Registered - cannot place call");
			continue;
		}
		if (standaloneMode_) {
			HandleStandalonePTT();
			continue;
		}
		pttController_->SetActive(true);
		const unsigned index = GetPTTCallingAccount();
		SetupCall(kPttPlaybackDevice);
		if (type != PTT_CALL_TYPE_ANALOG_OUT) {
			const int account = registrar_.accountVector[index];
			const std::string host = extract_ip(configuration_->GetRegURI());
			if (pttController_->PlaceCall(account, &callId, host, configuration_->GetSRTPEnabled()) != 0) {
				LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING,
								  "Failed to call using account id " +
									  std::to_string(registrar_.accountVector.front()));
				// No page call: the press holds the path for nothing.
				EndPTT();
			} else {
				microphone_->Placed(callId);
			}
		}
		if (pttController_->IsActive())
			UpdateRouterForPTT();
	}
}

void PW::EndPTT()
{
	pttController_->SetActive(false);
	const PTTOutput output = pttController_->GetPTTOutput();
	if ((output == PTT_OUTPUT_SPEAKER || output == PTT_OUTPUT_BOTH) && SpeakerMode() != KRPWNetSw_NETWORK)
		SetSpeakerMode(KRPWNetSw_DEFAULT);
	if ((output == PTT_OUTPUT_LINE || output == PTT_OUTPUT_BOTH) && LineOutMode() != KRPWNetSw_NETWORK)
		SetLineOutMode(KRPWNetSw_DEFAULT);
	// The microphone's device closes before a page opens the path again.
	microphone_->Released();
	pages_->GiveBackPath(kPttPlaybackDevice);
	pages_->RestartOnNextPacket();
	pages_->ReprocessAll();
}

unsigned PW::GetPTTCallingAccount()
{
	// Only accounts the stack holds: a one-account unit pages from it.
	const unsigned index = pttController_->GetPTTExtension() == lineOutExtension_ ? 0 : 1;
	return index < registrar_.accountVector.size() ? index : 0;
}

int PW::SetupCall(unsigned channel)
{
	if (IsIncomingCallActive())
		return 0;
	kLog.log(KorvaneLogCategory::PTT, "Setting sound device for PTT");
	// Playback device `channel` is the page output's sound path `channel`.
	// Behind a call or an emergency all-call the press gets the path when
	// that ends, if the button is still held. The analog microphone plays
	// on the outputs themselves: its hold reaches every output.
	switch (pages_->HoldPath(channel, "push-to-talk", PTTAnalog())) {
	case MultiChannelPageOutput::Hold::Taken:
	case MultiChannelPageOutput::Hold::NoPath:
		SetRouterToPTT();
		break;
	case MultiChannelPageOutput::Hold::CallUp:
		kLog.log(KorvaneLogCategory::PTT, "Intercom call in progress: no sound device for PTT");
		break;
	case MultiChannelPageOutput::Hold::AllCall:
		kLog.log(KorvaneLogCategory::PTT, "Emergency All-Call in progress: no sound device for PTT");
		break;
	}
	return 0;
}

sm_status_t PW::OpenHeldDevice(unsigned path)
{
	// A standalone press has no page call to feed.
	if (standaloneMode_)
		return SM_SUCCESS;
	const PortController* sound = pages_->SoundPath(path);
	const sm_status_t status = sound ? sm_set_snd_dev(kCallCaptureDevice, sound->GetPlaybackDevice()) : SM_EINVAL;
	if (status != SM_SUCCESS)
		sm_perror(kSender, "Error setting snd_dev", status);
	return status;
}

void PW::CloseHeldDevice(unsigned)
{
	if (!standaloneMode_)
		sm_close_snd_dev();
}

void PW::HeldPathBack(unsigned, bool opened)
{
	SetRouterToPTT();
	microphone_->PathBack(opened);
}

void PW::SetRouterToPTT()
{
	if (!PTTAnalog())
		return;
	const PTTOutput output = pttController_->GetPTTOutput();
	if (output == PTT_OUTPUT_SPEAKER || output == PTT_OUTPUT_BOTH)
		SetSpeakerMode(KRPWNetSw_PTT);
	if (output == PTT_OUTPUT_LINE || output == PTT_OUTPUT_BOTH)
		SetLineOutMode(KRPWNetSw_PTT);
}

void PW::UpdateRouterForPTT()
{
	// Not while an emergency all-call or a call has the press's path.
	if (!standaloneMode_ && pages_->HoldOf(kPttPlaybackDevice) != UnitHold::State::Waits)
		SetRouterToPTT();
}

void PW::HandleStandalonePTT()
{
	switch (pttController_->GetPTTOutput()) {
	case PTT_OUTPUT_NONE:
		kLog.log(KorvaneLogCategory::PTT, "PTT is disabled");
		pttController_->SetActive(false);
		break;
	case PTT_OUTPUT_LINE:
		StartLineOutPTT();
		break;
	case PTT_OUTPUT_SPEAKER:
		StartSpeakerPTT();
		break;
	case PTT_OUTPUT_BOTH:
		StartLineOutPTT();
		StartSpeakerPTT();
		break;
	}
	// The analog microphone has the outputs, as on a networked unit.
	if (pttController_->IsActive() && PTTAnalog())
		(void)pages_->HoldPath(kPttPlaybackDevice, "push-to-talk", true);
}

void PW::StartSpeakerPTT()
{
	StartPortPTT(2);
}

void PW::StartLineOutPTT()
{
	StartPortPTT(1);
}

void PW::StartPortPTT(unsigned port)
{
	if (!standaloneMode_)
		return;
	const bool line = port == 1;
	const eKRPWNetSw mode = line ? LineOutMode() : SpeakerMode();
	if (!lineInPriority_ && mode == KRPWNetSw_NETWORK) {
		kLog.log(KorvaneLogCategory::PTT, line ? "Cannot start PTT on Line-Out when NETWORK is active (line input priority is disabled)"
			    : "Cannot start PTT on Speaker when NETWORK is active (line input priority is disabled)");
		return;
	}
	kLog.log(KorvaneLogCategory::PTT, line ? "Starting PTT on line output" : "Starting PTT on speaker output");
	pttController_->SetActive(true);
	SetPortMode(port, KRPWNetSw_PTT);
}
