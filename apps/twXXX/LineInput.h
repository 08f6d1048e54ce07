#pragma once
// Which amplifier outputs a line input holds, and which ports of a page
// the line inputs leave to it. Pure functions: the run loop passes the
// signal states it read.
#include <vector>

namespace lineinput {

// The outputs 1..`outputs` that line input `input` (from 1) acts on: its
// own output, or every output on a unit whose line inputs feed all of them
// (`feedsAll`). An output number outside 1..`outputs` is never returned.
std::vector<unsigned> Outputs(unsigned input, unsigned outputs, bool feedsAll);

// The page's ports that no line input with a signal holds, in the page's
// order; `signalled[k]` is the state of line input k + 1. Ports outside
// 1..`outputs` are kept: the caller drops them.
std::vector<unsigned> PortsWithoutLineSignal(const std::vector<unsigned>& ports, const std::vector<bool>& signalled,
					     unsigned outputs, bool feedsAll);

}  // namespace lineinput
