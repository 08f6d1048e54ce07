/*
 * Turns one NOTIFY into an action and sees to its single answer. Handle runs the common commands
 * itself and passes the other events to the personality's callback; the Outcome that comes back
 * tells it whether a closing response is still due and which one. HandleAmplifier is Handle with
 * AmplifierCommands bound in, while OneOutputCommands is there for a one-output unit's callback to
 * use.
 */
#include "NotifyDispatch.h"

#include "AccountRegistration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "MulticastSessions.h"
#include "SipMessageModule.h"

namespace {

const ModuleLog kLog{"notify"};

// Under AtOnce the 200 is already out, so only the tool is queued. Otherwise Reboot gets the
// request and answers it, and the second true keeps Handle from sending another response.
NotifyDispatch::Outcome reboot(SipRxData* rdata, ModuleHandler& module, NotifyDispatch::Answer answer)
{
	if (answer == NotifyDispatch::Answer::AtOnce) {
		ModuleHandler::RunToolLater({kRebootTool});
		return {true, false};
	}
	module.Reboot(rdata);
	return {true, true};
}

NotifyDispatch::Outcome checkSync(SipRxData* rdata, ModuleHandler& module, NotifyDispatch::Answer answer)
{
	// When a sync is already in progress the outcome is neither handled nor answered, which Handle
	// turns into a 400 under Final.
	if (!ModuleHandler::BeginCheckSync()) {
		kLog.warning("Already processing check-sync message ");
		return {};
	}
	// A failed copy is answered with its own code where the answer waits.
	if (answer == NotifyDispatch::Answer::AtOnce) {
		// Its result has nowhere to go: the 200 went out before the copy was tried.
		ModuleHandler::CheckSyncUnanswered();
		return {true, false};
	}
	module.CheckSync(rdata);
	// CheckSync answers on success and on failure alike, so its result makes no difference here.
	return {true, true};
}

}  // namespace

bool NotifyDispatch::Handle(SipRxData* rdata, ModuleHandler& module, Answer answer, AudioCommands& audio,
			    const Commands& commands)
{
	if (answer == Answer::AtOnce)
		SipMessageModule::Respond(rdata, 200);
	const ModuleHandler::sip_event_type type = module.GetEventType(rdata);
	Outcome outcome;
	switch (type) {
	case ModuleHandler::SIP_EVENT_REBOOT:
		// Comes before the tool is queued, since the restart may follow at any moment after that.
		audio.BeforeReboot();
		outcome = reboot(rdata, module, answer);
		break;
	case ModuleHandler::SIP_EVENT_CHECK_SYNC:
		outcome = checkSync(rdata, module, answer);
		break;
	case ModuleHandler::SIP_EVENT_DISABLE_AUDIO:
		audio.DisableAudio();
		outcome.handled = true;
		break;
	case ModuleHandler::SIP_EVENT_ENABLE_AUDIO:
		audio.EnableAudio();
		outcome.handled = true;
		break;
	case ModuleHandler::SIP_EVENT_MUTE:
		audio.MutePagesForExtension(module.GetEventTarget(rdata));
		outcome.handled = true;
		break;
	case ModuleHandler::SIP_EVENT_UNMUTE:
		audio.UnmutePagesForExtension(module.GetEventTarget(rdata));
		outcome.handled = true;
		break;
	default:
		// The callback gets SIP_EVENT_MAX too; the warning below is written whatever it returns.
		outcome = commands(type, rdata);
		if (type == ModuleHandler::SIP_EVENT_MAX)
			kLog.warning("OnRxMsgHandler: Unknown SIP_EVENT");
		break;
	}
	// For example, a mute ends here with 200, and a call that IntercomCall turned down with 400.
	if (answer == Answer::Final && !outcome.answered)
		SipMessageModule::Respond(rdata, outcome.handled ? 200 : 400);
	return true;
}

NotifyDispatch::Outcome NotifyDispatch::OneOutputCommands(ModuleHandler::sip_event_type type, SipRxData* rdata,
							  ModuleHandler& module)
{
	using M = ModuleHandler;
	const std::string& text = rdata->rawText();
	switch (type) {
	case M::SIP_EVENT_START_AUDIO_DISTRIBUTION:
		module.StartStationBasedAudioDistribution(text, 1);
		return {true};
	case M::SIP_EVENT_STOP_AUDIO_DISTRIBUTION:
		module.StopStationBasedAudioDistribution(text, 1);
		return {true};
	case M::SIP_EVENT_INTERCOM_CALL:
		// A request without a valid number is refused rather than dialled.
		return {module.IntercomCall(text)};
	case M::SIP_EVENT_CB_ENABLE:
	case M::SIP_EVENT_CB_DISABLE: {
		const bool on = type == M::SIP_EVENT_CB_ENABLE;
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, on ? "OnRxMsgHandler: SIP_EVENT_CB_ENABLE "
									      : "OnRxMsgHandler: SIP_EVENT_CB_DISABLE ");
		module.SetUpdateCRI(on);
		return {true};
	}
	default:
		return {};
	}
}

bool NotifyDispatch::HandleAmplifier(SipRxData* rdata, ModuleHandler& module, AudioCommands& audio,
				     std::atomic<bool>& lineInputActive, const KorvaneConfiguration& configuration)
{
	// Both lambdas capture by reference, which holds because Handle calls them before it returns.
	return Handle(rdata, module, Answer::Final, audio, [&](ModuleHandler::sip_event_type type, SipRxData* r) {
		return AmplifierCommands(type, r, module, lineInputActive, [&](const std::string& extension) {
			return LookupPortFromExtension(configuration, extension);
		});
	});
}

NotifyDispatch::Outcome NotifyDispatch::AmplifierCommands(ModuleHandler::sip_event_type type, SipRxData* rdata,
							  ModuleHandler& module, std::atomic<bool>& lineInputActive,
							  const std::function<unsigned(const std::string&)>& portOf,
							  const AmplifierStreamTexts& texts)
{
	using M = ModuleHandler;
	const std::string& msg = rdata->rawText();
	const auto info = [](const std::string& text) { LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text); };
	// The channel number is parsed for the log line only; the player gets the whole argument text.
	const auto input = [](const std::string& args) { return std::to_string(M::GetStreamingInputChannel(args)); };
	switch (type) {
	case M::SIP_EVENT_START_OPUS_STREAM: {
		std::string argument = M::StreamStartArgument(msg, "stream;");
		// Logged first, because the move below gives the text away.
		info(texts.startOpus + input(argument));
		M::RunInputPlayer(std::move(argument));
		// In this function only the Opus start raises the flag and only the stop lowers it; a G722
		// start, a resume and a pause leave it as it is.
		lineInputActive = true;
		return {true};
	}
	case M::SIP_EVENT_START_G722_STREAM: {
		std::string argument = M::StreamStartArgument(msg, "stream-g722;");
		info(texts.startG722 + input(argument));
		// Done here on the calling thread, ahead of the player, which runs later on the tool
		// worker.
		DisableOpusMulticasts();
		M::RunInputPlayer(std::move(argument));
		return {true};
	}
	case M::SIP_EVENT_STOP_STREAM:
		info(texts.stop);
		lineInputActive = false;
		M::StopInputStream(msg, "stop");
		return {true};
	case M::SIP_EVENT_RESUME_STREAM: {
		// A resume passes the event's own arguments alone, without the content's arguments that a
		// start appends.
		std::string args = M::GetEventArguments(msg, "resume");
		info("Resuming line-input from channel " + input(args));
		M::RunInputPlayer(std::move(args));
		return {true};
	}
	case M::SIP_EVENT_PAUSE_STREAM:
		info(texts.pause);
		module.PauseStream(msg);
		return {true};
	case M::SIP_EVENT_START_AUDIO_DISTRIBUTION:
	case M::SIP_EVENT_STOP_AUDIO_DISTRIBUTION: {
		const bool start = type == M::SIP_EVENT_START_AUDIO_DISTRIBUTION;
		info(start ? "Starting station-based audio distribution " : "Stopping station-based audio distribution ");
		// From `NOTIFY sip:201@unit SIP/2.0` this takes "201"; a message without a user part gives
		// an empty string, which portOf still gets to look up.
		const std::string extension(M::UserPart(msg));
		// No account's port: never port 0 on the distribution list.
		if (const unsigned port = portOf(extension); port == 0)
			kLog.warning("Audio distribution for extension " + extension + ": no account has it, ignored");
		else if (start)
			module.StartStationBasedAudioDistribution(msg, port);
		else
			module.StopStationBasedAudioDistribution(msg, port);
		// Handled even when no account matched, so under Final the server gets 200 for an ignored
		// request.
		return {true};
	}
	default:
		// Intercom calls and the CB events end here as well, so through HandleAmplifier they are
		// answered 400.
		return {};
	}
}
