// The server's NOTIFY commands. The sending tool runs on the tool worker
// with the server's argument text as its one argument, after the answer:
// the SIP thread never waits for it. Each request gets one final answer.
#include <algorithm>

#include "KorvaneAccountConfiguration.h"
#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "MulticastSessions.h"
#include "SipMessageModule.h"
#include "ZR450P.h"

namespace {

void info(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
}

void logMc(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, text);
}

void inputPlay(const std::string& argument)
{
	ModuleHandler::RunToolLater({kInputPlayTool, argument});
}

}  // namespace

bool ZR450P::OnRxMsgHandler(SipRxData* rdata)
{
	if (rdata->info().compare(0, 18, "Request msg NOTIFY") != 0)
		return false;
	const int64_t cseq = rdata->cseq();
	if (cseq == moduleHandler_->GetLastCSeq()) {
		SipMessageModule::Respond(rdata, 200);
		return true;
	}
	moduleHandler_->SetLastCSeq(cseq);

	const std::string& message = rdata->rawText();
	bool handled = true;
	// The commands that answer before their slow work give the one answer
	// themselves.
	bool answered = false;
	switch (moduleHandler_->GetEventType(rdata)) {
	case ModuleHandler::SIP_EVENT_REBOOT:
		moduleHandler_->Reboot(rdata);
		answered = true;
		break;
	case ModuleHandler::SIP_EVENT_CHECK_SYNC:
		if (gProcessingCheckSync.exchange(true)) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "Already processing check-sync message ");
			handled = false;
		} else {
			moduleHandler_->CheckSync(rdata);
			answered = true;
		}
		break;
	case ModuleHandler::SIP_EVENT_START_OPUS_STREAM: {
		const std::string args = ModuleHandler::GetEventArguments(message, "stream;");
		info("Starting OPUS stream from input " +
		     std::to_string(ModuleHandler::GetStreamingInputChannel(args)));
		inputPlay(args + ";" + ModuleHandler::GetContentArguments(message));
		lineInputActive_ = true;
		break;
	}
	case ModuleHandler::SIP_EVENT_START_G722_STREAM: {
		const std::string args = ModuleHandler::GetEventArguments(message, "stream-g722;");
		info("Starting G722 stream from input " +
		     std::to_string(ModuleHandler::GetStreamingInputChannel(args)));
		DisableOpusMulticasts();
		inputPlay(args + ";" + ModuleHandler::GetContentArguments(message));
		break;
	}
	case ModuleHandler::SIP_EVENT_STOP_STREAM:
		inputPlay(ModuleHandler::GetEventArguments(message, "stop"));
		info("Stopping stream ");
		lineInputActive_ = false;
		EnableOpusMulticasts();
		break;
	case ModuleHandler::SIP_EVENT_RESUME_STREAM: {
		const std::string args = ModuleHandler::GetEventArguments(message, "resume");
		info("Resuming line-input from channel " +
		     std::to_string(ModuleHandler::GetStreamingInputChannel(args)));
		inputPlay(args);
		break;
	}
	case ModuleHandler::SIP_EVENT_PAUSE_STREAM:
		info("Pausing stream ");
		moduleHandler_->PauseStream(message);
		break;
	case ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION:
	case ModuleHandler::SIP_EVENT_STOP_AUDIO_DISTRIBUTION: {
		const bool start = moduleHandler_->GetEventType(rdata) == ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION;
		info(start ? "Starting station-based audio distribution " : "Stopping station-based audio distribution ");
		const unsigned port =
			LookupPortFromExtension(*configuration_, std::string(ModuleHandler::UserPart(message)));
		if (start)
			moduleHandler_->StartStationBasedAudioDistribution(message, port);
		else
			moduleHandler_->StopStationBasedAudioDistribution(message, port);
		break;
	}
	case ModuleHandler::SIP_EVENT_DISABLE_AUDIO:
		DisableAudio();
		break;
	case ModuleHandler::SIP_EVENT_ENABLE_AUDIO:
		EnableAudio();
		break;
	case ModuleHandler::SIP_EVENT_MUTE:
		MutePagesForExtension(moduleHandler_->GetEventTarget(rdata));
		break;
	case ModuleHandler::SIP_EVENT_UNMUTE:
		UnmutePagesForExtension(moduleHandler_->GetEventTarget(rdata));
		break;
	case ModuleHandler::SIP_EVENT_MAX:
		LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "OnRxMsgHandler: Unknown SIP_EVENT");
		handled = false;
		break;
	default:
		handled = false;
		break;
	}
	if (!answered)
		SipMessageModule::Respond(rdata, handled ? 200 : 400);
	return true;
}

void ZR450P::MutePagesForExtension(const std::string& extension)
{
	const unsigned port = LookupPortFromExtension(*configuration_, extension);
	logMc("Muting pages for extension " + extension + " (port " + std::to_string(port) + ")");
	std::lock_guard<std::mutex> lock(recordsMutex_);
	if (std::find(pageMuteVector_.begin(), pageMuteVector_.end(), port) == pageMuteVector_.end())
		pageMuteVector_.push_back(port);
	std::sort(pageMuteVector_.begin(), pageMuteVector_.end());
	timeSinceSIPNotify_ = 0;
	mutedCount_ = pageMuteVector_.size();
}

void ZR450P::UnmutePagesForExtension(const std::string& extension)
{
	const unsigned port = LookupPortFromExtension(*configuration_, extension);
	logMc("Unmuting pages for extension " + extension + " (port " + std::to_string(port) + ")");
	std::lock_guard<std::mutex> lock(recordsMutex_);
	pageMuteVector_.erase(std::remove(pageMuteVector_.begin(), pageMuteVector_.end(), port), pageMuteVector_.end());
	timeSinceSIPNotify_ = 0;
	mutedCount_ = pageMuteVector_.size();
}

void ZR450P::CheckForSIPNotifyTimeout()
{
	std::lock_guard<std::mutex> lock(recordsMutex_);
	KorvaneAppliance::CheckForSIPNotifyTimeout();
	mutedCount_ = pageMuteVector_.size();
}
