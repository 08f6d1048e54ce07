#pragma once
// The NOTIFY commands that the message module carries out itself for the
// mixer ("kr-mix"), the call box ("kr-obx07") and the I/O controller
// ("kr-io"), which have no handler of their own.
#include <atomic>
#include <functional>
#include <string_view>

#include "SipLayer.h"

class BuiltinNotifyCommands {
public:
	// Carries out the command of the first Event header; true when it was
	// handled. Most commands answer 200 themselves before the module's
	// final answer.
	static bool Dispatch(SipRxData* rdata);
	// The same over the raw text; `answer200` sends one stateless 200.
	static bool Dispatch(std::string_view msg, const std::function<void()>& answer200);
	// The same, giving the code of the module's final answer: 200 handled,
	// 400 not, or the error a command reports (a failed check-sync, 503
	// when the run loop takes no more).
	static int FinalCode(SipRxData* rdata);
	static int FinalCode(std::string_view msg, const std::function<void()>& answer200);

private:
	static int handle(std::string_view msg, const std::function<void()>& answer200);
};

// The request URI's user part as a number (0 when it is none).
unsigned GetEventTarget(SipRxData* rdata);
unsigned GetEventTarget(std::string_view msg);
// Posted to the run loop (NotifyRunLoop); false when it takes no more.
bool SIPMute(unsigned extension);
bool SIPUnmute(unsigned extension);
void UpdateCRI(bool enable);

// The I/O controller's output command from the Event header line (or its
// value): only "[name;]terminal;action[;duration]", digits only, is one.
// 1 handled (the output request is posted to the main loop), 0 not
// handled, -1 refused (too many requests wait for the main loop).
int krv_on_io_notify(std::string_view eventLine);
