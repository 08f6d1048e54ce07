// Input: one byte choosing the device type, then a NOTIFY text (headers
// and body). The text goes through classification, every parser and the
// built-in dispatch; tools are recorded, never started.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "BuiltinNotifyCommands.h"
#include "IoOutputRequests.h"
#include "KorvaneShared.h"
#include "ModuleHandler.h"
#include "NotifyActions.h"
#include "platform/RecordingCommandRunner.h"

namespace {

struct Silence {
	Silence()
	{
		platform::setCommands(&runner);
		SetNotifyActions(NotifyActions{});
	}
	platform::RecordingCommandRunner runner;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static Silence silence;
	if (size < 1)
		return 0;
	static const char* const types[] = {"kr-mix", "kr-obx07", "kr-io", "kr-hbx"};
	g_device_type = types[data[0] % 4];
	std::string_view msg(reinterpret_cast<const char*>(data + 1), size - 1);

	ModuleHandler::GetEventType(msg);
	std::string args = ModuleHandler::GetEventArguments(msg, "stream;");
	ModuleHandler::GetStreamingInputChannel(args);
	ModuleHandler::GetContentArguments(msg);
	ModuleHandler::GetEventTarget(msg);
	ModuleHandler::IntercomRequest call;
	if (ModuleHandler::ParseIntercomCall(msg, call) &&
	    (!ModuleHandler::IsDialString(call.dial) || !ModuleHandler::IsDialString(call.extension)))
		abort();
	ModuleHandler::ParseCheckin(msg);
	krv_on_io_notify(ModuleHandler::EventLine(msg));

	BuiltinNotifyCommands::Dispatch(msg, [] {});
	for (const auto& c : silence.runner.calls())
		if (c.kind == platform::RecordingCommandRunner::Call::Shell)
			abort();
	silence.runner.clear();
	IoOutputRequests::Instance().Clear();
	return 0;
}
