#pragma once
// Refusals counted in bursts, so that a flood of refused commands writes a
// few log lines and not one each: a burst is said when it begins (with its
// reason) and once it has ended (with how many it refused). A wait (the
// unit waits to leave) lasts as long as its reason; a full queue lasts
// while refusals keep coming, and ends once none came for kQuiet: longer
// than a run loop's pass, so that a queue the loop empties once a pass
// and a flood fills again at once makes one burst, not one a pass.
//
// Not thread-safe: the owner holds its own lock, and writes the lines
// after letting go of it.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class RefusalBursts {
public:
	using TimePoint = std::chrono::steady_clock::time_point;
	static constexpr std::chrono::seconds kQuiet{5};

	enum class Kind {
		Wait,       // lasts while its reason is in force
		FullQueue,  // lasts while refusals keep coming
	};
	struct Said {
		bool begins;  // else: the burst ended, having refused `count`
		std::string reason;
		std::size_t count;
		bool operator==(const Said&) const = default;
	};

	// One refusal for `reason` at `now`.
	void Refused(std::string_view reason, Kind kind, TimePoint now, std::vector<Said>& say);
	// A look at `now`, from a command taken or the run loop: `inForce` is
	// the wait in force ("": none); a burst that is over ends.
	void Look(std::string_view inForce, TimePoint now, std::vector<Said>& say);
	// Whatever burst is on ends now (nothing more will be refused).
	void End(std::vector<Said>& say);
	// Forgets the burst without saying it.
	void Forget();

private:
	void end(std::vector<Said>& say);

	bool on_ = false;
	std::string reason_;
	Kind kind_ = Kind::Wait;
	std::size_t count_ = 0;
	TimePoint last_{};
};
