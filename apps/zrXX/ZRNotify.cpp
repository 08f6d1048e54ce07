// The server's NOTIFY commands on the network amplifier; the display
// commands only on the model with the text display.
#include "ZR.h"

#include <optional>

#include "DeviceFacts.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "ModuleHandler.h"
#include "ToolWorker.h"

namespace {

constexpr const char* kEventTextTool = "/usr/local/bin/event_text";
constexpr const char* kDisplayUpdateTool = "/usr/local/bin/get_display_update";

const ModuleLog kLog{"zrXX"};

}  // namespace

std::optional<std::string> ZR::EventTextBody(const std::string& request)
{
	const size_t header = request.find("Content-Length: ");
	if (header == std::string::npos)
		return std::nullopt;
	const size_t lineEnd = request.find('\n', header);
	if (lineEnd == std::string::npos || lineEnd + 3 > request.size())
		return std::string();
	std::string body = request.substr(lineEnd + 3);
	// The message's closing line break is no part of the text.
	while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
		body.pop_back();
	return body;
}

bool ZR::OnRxMsgHandler(SipRxData* rdata)
{
	using M = ModuleHandler;
	return NotifyDispatch::Handle(rdata, *moduleHandler_, NotifyDispatch::Answer::Final, *this,
				      [this](M::sip_event_type type, SipRxData* request) -> NotifyDispatch::Outcome {
		// The display commands are the kr-zr12pv's only.
		if (!DeviceFacts::Of(g_device_type).textDisplay)
			return NotifyDispatch::OneOutputCommands(type, request, *moduleHandler_);
		switch (type) {
		case M::SIP_EVENT_EVENT_TEXT: {
			kLog.info("Event Text for ZR12PV");
			// The body is the server's text: one argument, never a
			// shell word.
			const std::optional<std::string> body = EventTextBody(request->rawText());
			if (!body)
				return {};
			ModuleHandler::NotifyResponse(request);
			ModuleHandler::RunToolLater({kEventTextTool, *body});
			return {true, true};
		}
		case M::SIP_EVENT_MESSAGE_UPDATE:
			ModuleHandler::NotifyResponse(request);
			DisplayUpdateTool().Request();
			return {true, true};
		case M::SIP_EVENT_CHECKIN_STATUS:
			kLog.info("Check-in Status Message Update for ZR12PV");
			ModuleHandler::NotifyResponse(request);
			ModuleHandler::RunToolLater({kDisplayUpdateTool, "checkin-status"});
			return {true, true};
		default:
			return NotifyDispatch::OneOutputCommands(type, request, *moduleHandler_);
		}
	});
}
