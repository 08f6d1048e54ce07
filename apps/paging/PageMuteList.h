#pragma once
// The ports the server's MUTE commands leave out of pages, and the lapse
// of those mutes after an hour without a command. One list serves every
// unit: a one-output unit mutes its port 1, a multi-output one the port of
// the muted extension's account.
//
// Threads: the commands come on the SIP thread (or the run loop), the
// lapse count on the run loop, the reads on the media thread. The list has
// its own lock; AllMuted, the packet path's test, takes none.
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

class PageMuteList {
public:
	// Run-loop passes without a command after which the mutes lapse: an
	// hour, at one pass a second.
	static constexpr unsigned kLapsePasses = 3600;

	// The ports whose mutes together silence every page (the unit's
	// outputs, or the ports its accounts serve); none: never all muted.
	void SetPagePorts(std::vector<unsigned> ports);

	// Puts `port` on the list or takes every entry of it off; a command
	// resets the lapse count either way. `once`: a port already listed is
	// not listed again (else each command adds an entry, as the one-output
	// speakers count them).
	void Mute(unsigned port, bool once = true);
	void Unmute(unsigned port);
	// Every mute ends.
	void Clear();

	// `ports` less the muted ones, sorted.
	void RemoveMuted(std::vector<unsigned>& ports) const;
	// Every page port is muted: pages are let pass unheard.
	bool AllMuted() const { return allMuted_.load(); }

	// One run-loop pass without a command. After `timeoutPasses` of them a
	// list that holds a port is emptied (logged " SIP Notify Timeout....
	// clearing muted stations"): true then.
	bool CountPass(unsigned timeoutPasses);

private:
	// Under mutex_.
	void NoteAllMuted();

	mutable std::mutex mutex_;
	std::vector<unsigned> muted_;
	std::vector<unsigned> pagePorts_;
	unsigned passes_ = 0;
	std::atomic<bool> allMuted_{false};
};
