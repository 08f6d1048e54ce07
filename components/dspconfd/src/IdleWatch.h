#pragma once
// When a client that has gone silent is pinged, and when it is dropped: a
// ping once it has neither said a word nor taken a byte for one interval,
// the drop once it stays so for another interval after the ping. A client
// that vanished (its packets lost, its host gone) so frees the one-client
// slot two intervals after its last sign of life, whatever it did before.
//
// Pure: the session tells it what it saw and when; one thread, the loop's.
#include <chrono>
#include <optional>

namespace dspconfd {

class IdleWatch {
public:
	using Clock = std::chrono::steady_clock;
	enum class Step { Wait, Ping, Drop };

	IdleWatch(Clock::duration interval, Clock::time_point now) : interval_(interval), last_(now) {}

	// A sign of life at `now`: a frame from the client, or bytes it took
	// (as seen then). A ping under way is answered by it.
	void alive(Clock::time_point now);
	// What is due at `now`: the ping (once), then the drop.
	Step due(Clock::time_point now);
	// When due() has something new to say.
	Clock::time_point next() const { return pinged_ ? *pinged_ + interval_ : last_ + interval_; }

private:
	Clock::duration interval_;
	Clock::time_point last_;
	std::optional<Clock::time_point> pinged_;
};

}  // namespace dspconfd
