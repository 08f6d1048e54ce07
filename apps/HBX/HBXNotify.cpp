/*
 * Answers incoming SIP event messages and turns each into an action of the host. The event type is
 * worked out first because it decides who answers: a check-sync that could begin is answered by
 * the host, everything else gets its 200 here before the action runs. Events aimed at one station
 * go through port(), and an extension without a station ends in a warning instead of an action.
 */
#include "HBXNotify.h"

#include <algorithm>

#include "KorvaneAppliance.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "SipRxData.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"HBX"};
}  // namespace

HBXNotify::HBXNotify(Host& host, ModuleHandler& module) : host_(host), module_(module) {}

// The lookup result is passed on even when it is below 1, so callers must test it before
// converting it to unsigned.
int HBXNotify::port(const std::string& extension, const char* what)
{
	int p = host_.PortFromExtension(extension);
	if (p < 1)
		kLog.warning(std::string(what) + ": no station has extension " + extension + ", ignored");
	return p;
}

void HBXNotify::MuteList(std::vector<unsigned>& list, unsigned port, bool mute)
{
	KorvaneAppliance::MuteList(list, port, mute);
}

bool HBXNotify::OnRxMsgHandler(SipRxData* rdata)
{
	kLog.info("Incoming message type: " + rdata->info().substr(0, 18));
	// One answer per request, and always one: the stack must not add
	// another.
	const std::string& msg = rdata->rawText();
	auto type = module_.GetEventType(rdata);
	// A check-sync answers once it knows whether the configuration was kept
	// aside; everything else is answered before it acts.
	const bool checkSync = type == ModuleHandler::SIP_EVENT_CHECK_SYNC && ModuleHandler::BeginCheckSync();
	if (!checkSync)
		host_.Respond(rdata, 200);
	kLog.info("Rx Message Buffer: " + msg);
	switch (type) {
	case ModuleHandler::SIP_EVENT_REBOOT:
		host_.Reboot(rdata);
		break;
	case ModuleHandler::SIP_EVENT_CHECK_SYNC:
		if (!checkSync) {
			kLog.warning("Already processing check-sync message");
			break;
		}
		// No answer has been sent at this point; CheckSync has to give it.
		host_.CheckSync(rdata);
		break;
	case ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION:
	case ModuleHandler::SIP_EVENT_STOP_AUDIO_DISTRIBUTION: {
		bool start = type == ModuleHandler::SIP_EVENT_START_AUDIO_DISTRIBUTION;
		kLog.info(start ? "SIP Event Start Audio Distribution" : "SIP Event Stop Audio Distribution");
		// The station is named by the user part of the raw message here, while the indicator and
		// mute events take it from GetEventTarget.
		int p = port(std::string(ModuleHandler::UserPart(msg)), "Audio distribution");
		if (p < 1)
			break;
		if (start)
			host_.StartAudioDistribution(msg, static_cast<unsigned>(p));
		else
			host_.StopAudioDistribution(msg, static_cast<unsigned>(p));
		break;
	}
	case ModuleHandler::SIP_EVENT_DISABLE_AUDIO:
		kLog.info("SIP Event CB Disable Audio");
		host_.DisableAudio();
		break;
	case ModuleHandler::SIP_EVENT_ENABLE_AUDIO:
		kLog.info("SIP Event Enable Audio");
		host_.EnableAudio();
		break;
	case ModuleHandler::SIP_EVENT_INTERCOM_CALL:
		kLog.info("SIP Event Intercom Call");
		host_.IntercomCall(msg);
		break;
	// Still recognised and answered, but nothing is done.
	case ModuleHandler::SIP_EVENT_CHECKIN:
		kLog.warning("SIP Event Check-In (deprecated)");
		break;
	case ModuleHandler::SIP_EVENT_CB_ENABLE:
	case ModuleHandler::SIP_EVENT_CB_DISABLE: {
		bool on = type == ModuleHandler::SIP_EVENT_CB_ENABLE;
		kLog.info(on ? "SIP Event CB Enable" : "SIP Event CB Disable");
		int p = port(module_.GetEventTarget(rdata), "Call request indicator");
		if (p >= 1)
			host_.SetCallRequestIndicator(static_cast<unsigned>(p), on);
		break;
	}
	case ModuleHandler::SIP_EVENT_MUTE:
	case ModuleHandler::SIP_EVENT_UNMUTE: {
		bool mute = type == ModuleHandler::SIP_EVENT_MUTE;
		std::string extension = module_.GetEventTarget(rdata);
		int p = port(extension, mute ? "Mute" : "Unmute");
		// Logged before the port is tested, so an unknown extension shows up here with a port
		// below 1, after the warning from port().
		LoggerManager::getInstance()->log(KorvaneLogCategory::MULTICAST,
						  std::string(mute ? "Muting" : "Unmuting") + " pages for extension " +
							  extension + " (port " + std::to_string(p) + ")");
		if (p >= 1)
			host_.MutePages(static_cast<unsigned>(p), mute);
		break;
	}
	case ModuleHandler::SIP_EVENT_MAX:
		kLog.warning("Unknown SIP Event");
		break;
	// Other event types have had their 200 and need nothing more.
	default:
		break;
	}
	// True on every path, unknown events included, because the request is answered here and the
	// stack must not answer it again.
	return true;
}
