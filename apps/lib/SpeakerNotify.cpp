/*
 * Carries out one NOTIFY per call: it passes over other requests, catches a repeat by its sequence
 * number, has ModuleHandler classify the text and runs the matching branch. A branch sets
 * `handled` on success and `answered` when the reply has already been sent; the code after the
 * switch turns them into the final answer. Types without a branch go to the unit's own step.
 */
#include "SpeakerNotify.h"

#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "SipMessageModule.h"

namespace {

void log(KorvaneLogLevel level, const std::string& text)
{
	LoggerManager::getInstance()->log(level, text);
}

}  // namespace

bool HandleSpeakerNotify(SipRxData* rdata, ModuleHandler& module, const SpeakerNotifySteps& steps)
{
	// 18 is the length of "Request msg NOTIFY", so only the beginning of the info text is
	// compared.
	if (rdata->info().compare(0, 18, "Request msg NOTIFY") != 0)
		return false;
	const int64_t cseq = rdata->cseq();
	// A repeat of the latest request is answered again without running its command twice, so a
	// resent reboot or call has no second effect.
	if (cseq == module.GetLastCSeq()) {
		ModuleHandler::NotifyResponse(rdata);
		return true;
	}
	// Stored before the command runs, whatever its outcome.
	module.SetLastCSeq(cseq);

	const std::string& text = rdata->rawText();
	bool handled = false;
	// The commands that answer before their slow work leave the final
	// answer to themselves: one answer per request.
	bool answered = false;
	const ModuleHandler::sip_event_type type = module.GetEventType(rdata);
	switch (type) {
	case ModuleHandler::SIP_EVENT_REBOOT:
		module.Reboot(rdata);
		handled = answered = true;
		break;
	case ModuleHandler::SIP_EVENT_CHECK_SYNC:
		// exchange sets the flag and returns its old value in one step, so only one of two
		// competing requests starts an update. The other stays unhandled and is answered 400. The
		// flag is not cleared in this function.
		if (gProcessingCheckSync.exchange(true)) {
			log(KorvaneLogLevel::WARNING, "Already processing check-sync message ");
		} else {
			module.CheckSync(rdata);
			handled = answered = true;
		}
		break;
	case ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION:
		module.StartStationBasedAudioDistribution(text, 1);
		handled = true;
		break;
	case ModuleHandler::SIP_EVENT_STOP_AUDIO_DISTRIBUTION:
		module.StopStationBasedAudioDistribution(text, 1);
		handled = true;
		break;
	case ModuleHandler::SIP_EVENT_DISABLE_AUDIO:
		steps.disableAudio();
		handled = true;
		break;
	case ModuleHandler::SIP_EVENT_ENABLE_AUDIO:
		steps.enableAudio();
		handled = true;
		break;
	case ModuleHandler::SIP_EVENT_INTERCOM_CALL:
		// A request without a valid number is refused rather than dialled.
		handled = module.IntercomCall(text);
		break;
	case ModuleHandler::SIP_EVENT_CB_ENABLE:
		log(KorvaneLogLevel::INFO, "OnRxMsgHandler: SIP_EVENT_CB_ENABLE ");
		module.SetUpdateCRI(true);
		handled = true;
		break;
	case ModuleHandler::SIP_EVENT_CB_DISABLE:
		log(KorvaneLogLevel::INFO, "OnRxMsgHandler: SIP_EVENT_CB_DISABLE ");
		module.SetUpdateCRI(false);
		handled = true;
		break;
	case ModuleHandler::SIP_EVENT_MUTE:
		steps.mutePages(module.GetEventTarget(rdata));
		handled = true;
		break;
	case ModuleHandler::SIP_EVENT_UNMUTE:
		steps.unmutePages(module.GetEventTarget(rdata));
		handled = true;
		break;
	case ModuleHandler::SIP_EVENT_MAX:
		log(KorvaneLogLevel::WARNING, "OnRxMsgHandler: Unknown SIP_EVENT");
		break;
	// Stream, pause, resume, text and check-in events arrive here; without a step of the unit's
	// own they are answered 400.
	default:
		if (steps.own) {
			const SpeakerNotifySteps::Outcome outcome = steps.own(type, *rdata);
			handled = outcome.handled;
			answered = outcome.answered;
		}
		break;
	}
	if (!answered)
		SipMessageModule::Respond(rdata, handled ? 200 : 400);
	return true;
}
