// The paging server's NOTIFY commands, audio disable and page muting by
// extension. Runs on the SIP thread; every request gets one final answer.
#include "PW.h"

#include <algorithm>
#include <functional>
#include <string>

#include "AccountRegistration.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "MulticastSessions.h"
#include "NotifyActions.h"
#include "SipLog.h"
#include "SipMessageModule.h"

namespace {

void info(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
}

void call(const std::function<void()>& f)
{
	if (f)
		f();
}

// The input player takes the server's text as one argument.
void inputPlay(const std::string& args)
{
	ModuleHandler::RunToolLater({kInputPlayTool, args});
}

}  // namespace

bool PW::OnRxMsgHandler(SipRxData* rdata)
{
	if (!rdata || rdata->method() != "NOTIFY")
		return false;
	if (static_cast<int64_t>(rdata->cseq()) == moduleHandler_->GetLastCSeq()) {
		SipMessageModule::Respond(rdata, 200);
		return true;
	}
	moduleHandler_->SetLastCSeq(rdata->cseq());
	const std::string& msg = rdata->rawText();
	bool handled = true;
	switch (moduleHandler_->GetEventType(rdata)) {
	case ModuleHandler::SIP_EVENT_REBOOT:
		// Answered by the reboot step itself.
		moduleHandler_->Reboot(rdata);
		return true;
	case ModuleHandler::SIP_EVENT_CHECK_SYNC:
		if (gProcessingCheckSync.exchange(true)) {
			LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "Already processing check-sync message ");
			handled = false;
			break;
		}
		// Answered by the sync step (200, or its failure code).
		moduleHandler_->CheckSync(rdata);
		return true;
	case ModuleHandler::SIP_EVENT_START_OPUS_STREAM: {
		const std::string args = ModuleHandler::GetEventArguments(msg, "stream;");
		info("Starting OPUS stream from input " + std::to_string(ModuleHandler::GetStreamingInputChannel(args)));
		inputPlay(args + ";" + ModuleHandler::GetContentArguments(msg));
		lineInputActive_ = true;
		break;
	}
	case ModuleHandler::SIP_EVENT_START_G722_STREAM: {
		const std::string args = ModuleHandler::GetEventArguments(msg, "stream-g722;");
		info("Starting G722 stream from input " + std::to_string(ModuleHandler::GetStreamingInputChannel(args)));
		call(notifyActions().disableOpusMulticasts);
		inputPlay(args + ";" + ModuleHandler::GetContentArguments(msg));
		break;
	}
	case ModuleHandler::SIP_EVENT_STOP_STREAM:
		inputPlay(ModuleHandler::GetEventArguments(msg, "stop"));
		info("Stopping stream ");
		lineInputActive_ = false;
		call(notifyActions().enableOpusMulticasts);
		break;
	case ModuleHandler::SIP_EVENT_RESUME_STREAM: {
		const std::string args = ModuleHandler::GetEventArguments(msg, "resume");
		info("Resuming line-input from channel " + std::to_string(ModuleHandler::GetStreamingInputChannel(args)));
		inputPlay(args);
		break;
	}
	case ModuleHandler::SIP_EVENT_PAUSE_STREAM:
		info("Pausing stream ");
		moduleHandler_->PauseStream(msg);
		break;
	case ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION:
	case ModuleHandler::SIP_EVENT_STOP_AUDIO_DISTRIBUTION: {
		const bool start = moduleHandler_->GetEventType(rdata) == ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION;
		info(start ? "Starting station-based audio distribution " : "Stopping station-based audio distribution ");
		const unsigned port =
			LookupPortFromExtension(*configuration_, std::string(ModuleHandler::UserPart(msg)));
		if (start)
			moduleHandler_->StartStationBasedAudioDistribution(msg, port);
		else
			moduleHandler_->StopStationBasedAudioDistribution(msg, port);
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
	SipMessageModule::Respond(rdata, handled ? 200 : 400);
	return handled;
}

void PW::DisableAudio()
{
	audioDisabled_ = true;
	info(" Disabling Audio (this device will only receive emergency all-call pages)");
	call(notifyActions().disableOpusMulticasts);
	DisableDefaultRoute();
}

void PW::EnableAudio()
{
	info(" Enabling Audio");
	audioDisabled_ = false;
	EnableHigherPriorityMulticasts(3);
	EnableDefaultRoute();
}

void PW::MutePagesForExtension(const std::string& extension)
{
	SetPagesMuted(extension, true);
}

void PW::UnmutePagesForExtension(const std::string& extension)
{
	SetPagesMuted(extension, false);
}

void PW::SetPagesMuted(const std::string& extension, bool muted)
{
	const unsigned port = LookupPortFromExtension(*configuration_, extension);
	// The lookup has warned of an extension no port has.
	if (port == 0)
		return;
	LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST, std::string(muted ? "Muting" : "Unmuting") +
										 " pages for extension " + extension + " (port " +
										 std::to_string(port) + ")");
	std::lock_guard<std::mutex> lock(pageMuteMutex_);
	auto& list = pageMuteVector_;
	list.erase(std::remove(list.begin(), list.end(), port), list.end());
	if (muted)
		list.push_back(port);
	std::sort(list.begin(), list.end());
	timeSinceSIPNotify_ = 0;
}
