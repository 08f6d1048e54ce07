#pragma once
// The requests of one client that wait while its replies drain, and the
// replies it is owed for them, in the order it asked.
//
// Up to `keptBytes` they are kept as they came: each is walked at its
// turn as if it had just come, and answered so. Past that, every request
// is done at once, in the order it came (those kept before it first, as
// one), and what waits is only what answers it at its turn: a request
// that reads back what it asked for (a write is answered with the value
// that then stands, whether or not it was refused), or its reply itself
// (a text that does not parse). So the settings end as if every request
// had been walked as it came, whatever is refused on the way, and each
// request gets its one reply, in order. Consecutive requests answered
// alike (a drag's positions, a read repeated) wait as one, answered that
// many times; a request the same as the one before it is done once for
// both. Once all has been answered, requests are kept as they came again.
//
// What waits is counted as the memory it takes, not the length of its
// text. Past `maxBytes` (requests answered each in its own way, and ever
// more of them) add() says so: the client is then closed.
//
// Pure: the session hands it what it read and takes its turns; what is
// done at once is the caller's (DoNow). One thread, the loop's.
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dspconfd {

class WaitingRequests {
public:
	struct Request {
		std::string text;
		bool binary = false;
	};
	// What answers a request done at once.
	struct Done {
		// Walked at its turn for its reply; with `answered`, its reply.
		std::string text;
		bool answered = false;
	};
	// Does the writes of `texts` now, in order, as one (each settings
	// file rewritten once); for each, what answers it.
	using DoNow = std::function<std::vector<Done>(const std::vector<std::string_view>& texts)>;

	// One turn: walk `text` (or, `answered`, send it as it is) and send
	// its reply `replies` times, of the kind `binary`.
	struct Turn {
		std::string text;
		bool binary = false;
		bool answered = false;
		size_t replies = 1;
	};
	// What a client that went left: the requests not yet done, oldest
	// first, for their writes to take effect; how many requests in all
	// are left without their reply.
	struct Left {
		std::vector<std::string> texts;
		size_t unanswered = 0;
	};

	WaitingRequests(size_t keptBytes, size_t maxBytes) : keptBytes_(keptBytes), maxBytes_(maxBytes) {}

	// Requests read, oldest first. False when what waits passes maxBytes.
	bool add(std::vector<Request> requests, const DoNow& doNow);
	// The oldest turn, taken out; none when nothing waits.
	std::optional<Turn> next();
	// Everything, taken out.
	Left leave();

	bool empty() const { return turns_.empty(); }
	// Requests are done as they come.
	bool doneAtOnce() const { return atOnce_; }
	// The memory what waits takes.
	size_t bytes() const;

private:
	struct Entry {
		std::string text;
		bool binary = false;
		// Kept as it came: not done yet.
		bool kept = false;
		bool answered = false;
		size_t replies = 1;
	};

	static size_t cost(const Entry& e);
	void push(Entry e);
	// What was kept as it came, and `more`, done at once as one.
	void doAll(std::vector<Request> more, const DoNow& doNow);

	size_t keptBytes_;
	size_t maxBytes_;
	std::deque<Entry> turns_;
	size_t bytes_ = 0;
	bool atOnce_ = false;
	// The last request done at once and what answers it: the same text
	// again is answered alike without being done again.
	std::optional<Request> lastDone_;
	Done lastAnswer_;
};

// The memory a string takes beside its own object: its characters where
// they do not fit in the object, and what the heap adds to them.
size_t heapBytes(const std::string& s);

}  // namespace dspconfd
