#pragma once
// The page side's answer to a call's take of an output, decided in one
// step with the pages: the one-output page output's and the multi-channel
// one's alike, for the call owners and personalities that ask them.
#include <cstdint>

struct CallTake {
	enum class Verdict {
		// Taken: the channel and output are the call's.
		Taken,
		// Something at least as urgent plays on the output (`playing`):
		// an emergency stream, or (one output) a page of a higher rank.
		Busy,
		// No channel is free for a call.
		NoChannel,
		// A call is up or still giving its channel back (on `upChannel`);
		// one output: any call, held under an all-call too, for a call to
		// place that replaces none; the unit's own call being dialled or
		// answered, or one not yet given back, for an arriving call.
		CallUp,
	};
	Verdict verdict = Verdict::NoChannel;
	// What played on the call's output when the take was decided: the
	// priority that refused it, or the one it took the output from.
	unsigned playing = 0;
	unsigned upChannel = 0;
	// One output: the page the call took the output from; null: none.
	const char* page = nullptr;
	// One output: the decision, for the call's device work (OnOutput).
	uint64_t turn = 0;
	// One output: the call the take ended to have the output, for the
	// taker to hang up (-1: none): the unit's own placed call that still
	// rang, for an arriving call; the station's own less urgent call, for
	// its escalation.
	int replaced = -1;

	bool Taken() const { return verdict == Verdict::Taken; }
};
