#pragma once
// The NOTIFY commands that ask the run loop to act: an intercom call to
// place, a page mute or unmute. Each is posted to the run loop as work
// that carries its own data, in the order the commands came, so a command
// that comes before the one ahead of it was carried out takes nothing from
// it: each is carried out as if it had come alone.
//
// It also keeps the intake of every server command, the one gate the
// message module asks before a NOTIFY is looked at (Admit). The gate
// follows the running personality's run state (Receiver::Refusal): while
// the unit waits to leave (a restart's check, a restart held by a firmware
// update, a stop from the moment it is asked, the way out) a command is
// refused at once (the module answers 503); so is one that finds
// kMaxWaiting commands waiting for the run loop, so what waits for it is
// bounded in every run state. A command taken is carried out. Refusals are
// logged in bursts (RefusalBursts): a flood writes a few lines, not one
// per command.
//
// Threads: the requests and admissions come on the SIP thread (or the run
// loop); the receiver's commands run on the run loop. Attach, Detach and
// SayRefusals on the run loop; a receiver detaches before it goes, and a
// request never reaches one that did.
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
		// Any thread, at once and calling out to nothing: why no server
		// command is taken now, as the run state says; nullptr while
		// they are.
		virtual const char* Refusal() const { return nullptr; }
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
		// Refused: why (the gate has logged it with its burst).
		const std::string& Refusal() const { return refusal_; }

	private:
		friend class NotifyRunLoop;
		Admission() = default;
		bool taken_ = false;
		std::string refusal_;
	};
	static Admission Admit();
	// A command taken before the gate closed is still being dealt with on
	// the SIP thread: what it posts is yet to come.
	static bool CommandsInHand();
	// Commands posted that the run loop has not carried out (or dropped).
	static std::size_t Waiting();

	// Run loop, each pass: a burst of refusals that is over is said with
	// its count.
	static void SayRefusals();
	// No command comes any more (the SIP side is gone): the burst in
	// progress is said.
	static void EndRefusals();
	// Back to no burst, saying nothing (a fresh start of the module).
	static void ForgetRefusals();

	static constexpr std::size_t kMaxWaiting = 64;

private:
	static bool post(const std::function<void(Receiver&)>& command);
};
