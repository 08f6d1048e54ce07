#pragma once
// The NOTIFY commands that ask the run loop to act: an intercom call to
// place, a page mute or unmute. Each is posted to the run loop as work
// that carries its own data, in the order the commands came, so a command
// that comes before the one ahead of it was carried out takes nothing from
// it: each is carried out as if it had come alone.
//
// Threads: the requests come on the SIP thread (or the run loop); the
// receiver's commands run on the run loop. Attach and Detach on the run
// loop; a receiver detaches before it goes, and a request never reaches
// one that did.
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

	// Posted to the attached receiver; false, and nothing done, without one.
	static bool RequestIntercomCall(IntercomCall call);
	static bool RequestPageMute(unsigned extension, bool mute);

private:
	static bool post(const std::function<void(Receiver&)>& command);
};
