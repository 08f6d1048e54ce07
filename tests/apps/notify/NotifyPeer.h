#pragma once
// The paging server's side of NOTIFY commands in integration tests: sipp
// sends one NOTIFY (and a marker request after it), and the test reads the
// codes of every answer to it from sipp's message trace.
#include <string>
#include <vector>

#include "support/TempRoot.h"

namespace notifypeer {

// Codes of the answers to `cseq` in a sipp message trace, in order.
inline std::vector<int> answersTo(const std::string& trace, unsigned cseq)
{
	std::vector<int> out;
	const std::string text = testsupport::readFile(trace);
	const std::string mark = "message received [";
	for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
		const size_t end = text.find("-----", at);
		const std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
		const size_t st = block.find("SIP/2.0 ");
		const size_t cs = block.find("CSeq: ");
		if (st != std::string::npos && cs != std::string::npos && unsigned(std::stoul(block.substr(cs + 6))) == cseq)
			out.push_back(std::stoi(block.substr(st + 8)));
	}
	return out;
}

}  // namespace notifypeer
