#pragma once
// What every amplifier protection handler shares: the report rate limit
// and the protection marker that the appliance program watches (it only
// looks at the file's modification time).
//
// One thread: the server's loop.
#include <cstdint>
#include <string>

namespace protection {

// One report line a minute; the edges in between are only counted.
class Throttle {
public:
	// True when a line is due at wall second `now` (more than 59 s since the
	// last one): `suffix` is then " - repeated <k> times" for k counted
	// pairs of edges, or "". False: the edge is counted.
	bool due(int64_t now, std::string& suffix);

private:
	int64_t last_ = 0;
	unsigned count_ = 0;
};

// The wall clock in whole seconds (platform clock, so tests inject it).
int64_t nowSeconds();

// Creates /etc/korvane/protection or updates its times; never follows a
// link. Failures are not reported: the next edge tries again.
void touchMarker();

}  // namespace protection
