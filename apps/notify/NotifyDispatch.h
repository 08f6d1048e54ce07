#pragma once
// The frame of a personality's NOTIFY handler: the commands every
// personality carries out alike (reboot, check-sync, audio disable and
// enable, page mute and unmute, an event no command matches) and the
// answer. It gets the NOTIFYs the message module let through (the method,
// the sender and the repeated CSeq are checked there, once). Each request
// gets exactly one answer: either a 200 at once, before the request is
// looked at, or one final answer once the command has run.
//
// Threads: the SIP thread, the personality's commands included; the
// commands post slow work (tools) to the tool worker.
#include <atomic>
#include <functional>
#include <string>

#include "ModuleHandler.h"

class KorvaneConfiguration;

// The INFO lines of an amplifier's line-input stream commands; the input
// number follows the start texts.
struct AmplifierStreamTexts {
	const char* startOpus = "Starting OPUS stream from input ";
	const char* startG722 = "Starting G722 stream from input ";
	const char* stop = "Stopping stream ";
	const char* pause = "Pausing stream ";
};

class NotifyDispatch {
public:
	enum class Answer {
		// 200 when the command was handled, else 400.
		Final,
		// 200 to every NOTIFY before anything else; nothing after it.
		AtOnce,
	};

	// What audio disable and page muting do to the personality's outputs.
	class AudioCommands {
	public:
		virtual ~AudioCommands() = default;
		virtual void DisableAudio() = 0;
		virtual void EnableAudio() = 0;
		virtual void MutePagesForExtension(const std::string& extension) = 0;
		virtual void UnmutePagesForExtension(const std::string& extension) = 0;
		// What must be kept before the server's reboot restarts the unit.
		virtual void BeforeReboot() {}
	};

	struct Outcome {
		bool handled = false;
		// The command gave the request its answer itself (Final only).
		bool answered = false;
	};

	// The personality's own commands: every event but those above;
	// SIP_EVENT_MAX is logged here after they return.
	using Commands = std::function<Outcome(ModuleHandler::sip_event_type type, SipRxData* rdata)>;

	// True: the request has its answer, so the stack must not add one, also
	// when the command was not handled.
	static bool Handle(SipRxData* rdata, ModuleHandler& module, Answer answer, AudioCommands& audio,
			   const Commands& commands);

	// The commands the one-output units share beyond those above: the
	// station-based audio distribution on output 1, the intercom call and
	// the call request indicator; anything else is not handled.
	static Outcome OneOutputCommands(ModuleHandler::sip_event_type type, SipRxData* rdata, ModuleHandler& module);

	// The whole handler of an amplifier that answers once the command has
	// run, with the amplifier commands below (ports by the accounts'
	// extensions in `configuration`).
	static bool HandleAmplifier(SipRxData* rdata, ModuleHandler& module, AudioCommands& audio,
				    std::atomic<bool>& lineInputActive, const KorvaneConfiguration& configuration);

	// The commands the amplifiers with several outputs share beyond those
	// above: the line-input streams through the input player (the server's
	// text as its one argument; `lineInputActive` follows the Opus stream)
	// and the station-based audio distribution on the port whose account
	// has the request's extension (`portOf`; 0: ignored with a warning);
	// anything else is not handled.
	static Outcome AmplifierCommands(ModuleHandler::sip_event_type type, SipRxData* rdata, ModuleHandler& module,
					 std::atomic<bool>& lineInputActive,
					 const std::function<unsigned(const std::string& extension)>& portOf,
					 const AmplifierStreamTexts& texts = {});
};
