#pragma once
// The NOTIFY commands that ask the run loop to act: an intercom call to
// place, a page mute or unmute. Each is posted to the run loop as work
// that carries its own data, in the order the commands came, so a command
// that comes before the one ahead of it was carried out takes nothing from
// it: each is carried out as if it had come alone.
//
// It also keeps the intake of every server command, the one gate the
// message module asks before a NOTIFY is looked at (Admit). The gate
// refuses a command at once (the module answers 503) while the run loop
// waits to leave (StopTaking until TakeAgain: a restart's check, a restart
// held by a firmware update, the way out), and while kMaxWaiting commands
// wait for the run loop, so what waits for it is bounded in every run
// state. A command taken is carried out: one that comes while its run
// loop waits has been refused instead.
//
// Threads: the requests and admissions come on the SIP thread (or the run
// loop); the receiver's commands run on the run loop. Attach, Detach,
// StopTaking and TakeAgain on the run loop; a receiver detaches before it
// goes, and a request never reaches one that did.
#include <cstddef>
#include <functional>
#include <string>

class NotifyRunLoop {
public:
	struct IntercomCall {
		std::string dial;
		// The request URI's user part; empty for a standalone press.
		std::string extension;
	};

	// The running personality. A command it does not take does nothing.
	class Receiver {
	public:
		virtual ~Receiver() = default;
		// Any thread: `work` runs on the run loop after the work posted
		// before it.
		virtual void PostNotifyWork(std::function<void()> work) = 0;
		virtual void PlaceRequestedCall(const IntercomCall&) {}
		virtual void MuteRequestedPages(unsigned /*extension*/, bool /*mute*/) {}
	};

	static void Attach(Receiver* receiver);
	// Only forgets `receiver` when it is the attached one.
	static void Detach(Receiver* receiver);

	// Posted to the attached receiver; false, and nothing done, without
	// one or while kMaxWaiting commands wait for it.
	static bool RequestIntercomCall(IntercomCall call);
	static bool RequestPageMute(unsigned extension, bool mute);

	// A server command in hand on the SIP thread, from the gate's answer
	// until it has been dealt with (the admission's end).
	class Admission {
	public:
		Admission(Admission&& other) noexcept;
		Admission& operator=(Admission&&) = delete;
		~Admission();
		// The command may be carried out.
		bool Taken() const { return taken_; }
		// Refused: why, and whether this is the first refusal since the
		// gate last changed (the reason is logged once per wait).
		const std::string& Refusal() const { return refusal_; }
		bool SayRefusal() const { return say_; }

	private:
		friend class NotifyRunLoop;
		Admission() = default;
		bool taken_ = false;
		bool say_ = false;
		std::string refusal_;
	};
	static Admission Admit();
	// The run loop waits to leave: from now on no command is taken.
	// `reason` ("a configuration change is being checked") goes with the
	// first refusal.
	static void StopTaking(std::string reason);
	// The run loop runs again: commands are taken.
	static void TakeAgain();
	// A command taken before StopTaking is still being dealt with on the
	// SIP thread: what it posts is yet to come.
	static bool CommandsInHand();
	// Commands posted that the run loop has not carried out (or dropped).
	static std::size_t Waiting();

	static constexpr std::size_t kMaxWaiting = 64;

private:
	static bool post(const std::function<void(Receiver&)>& command);
};
