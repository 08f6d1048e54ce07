/*
 * Works out which outputs each line input feeds and drops from a page the ports whose line input
 * has a signal.
 */
#include "LineInput.h"

#include <algorithm>

namespace lineinput {

std::vector<unsigned> Outputs(unsigned input, unsigned outputs, bool feedsAll)
{
	std::vector<unsigned> out;
	if (input < 1)
		return out;
	if (feedsAll) {
		for (unsigned o = 1; o <= outputs; ++o)
			out.push_back(o);
	} else if (input <= outputs) {
		out.push_back(input);
	}
	return out;
}

std::vector<unsigned> PortsWithoutLineSignal(const std::vector<unsigned>& ports, const std::vector<bool>& signalled,
					     unsigned outputs, bool feedsAll)
{
	std::vector<unsigned> held;
	// With signals {false, true}, two outputs and feedsAll off, only output 2 is held, so a page
	// for {1, 2} keeps {1}.
	for (unsigned k = 0; k < signalled.size(); ++k)
		if (signalled[k])
			for (unsigned o : Outputs(k + 1, outputs, feedsAll))
				held.push_back(o);
	std::vector<unsigned> out;
	for (unsigned p : ports)
		if (std::find(held.begin(), held.end(), p) == held.end())
			out.push_back(p);
	return out;
}

}  // namespace lineinput
