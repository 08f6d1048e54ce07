// The frames a client sends, taken from its bytes however they are split
// by the reads: messages put together, control frames as they come, and
// a client that breaks the rules failed with the code that says so.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ClientFrames.h"

namespace {

using dspconfd::ClientFrames;

// A client's frame: masked unless asked otherwise.
std::string frame(uint8_t opcode, const std::string& payload, bool fin = true, bool masked = true, uint8_t rsv = 0)
{
	// The first byte holds the final-frame bit, the reserved bits and the opcode. rsv is given in
	// place, so 0x40 sets the highest reserved bit.
	std::string f;
	f += static_cast<char>((fin ? 0x80 : 0) | rsv | opcode);
	const uint64_t n = payload.size();
	const char mask = masked ? '\x80' : 0;
	// Lengths up to 125 fit in the second byte. 126 there announces two length bytes and 127
	// eight, high byte first: 300 becomes 126, 0x01, 0x2C.
	if (n < 126) {
		f += static_cast<char>(mask | static_cast<char>(n));
	} else if (n < 65536) {
		f += static_cast<char>(mask | 126);
		f += static_cast<char>(n >> 8);
		f += static_cast<char>(n);
	} else {
		f += static_cast<char>(mask | 127);
		for (int shift = 56; shift >= 0; shift -= 8)
			f += static_cast<char>(n >> shift);
	}
	// Any key would do. Payload byte i is XORed with key byte i % 4, and the same step undoes it.
	// An unmasked frame carries neither key nor change.
	const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
	if (masked)
		f.append(reinterpret_cast<const char*>(key), 4);
	for (size_t i = 0; i < payload.size(); i++)
		f += static_cast<char>(masked ? payload[i] ^ key[i % 4] : payload[i]);
	return f;
}

std::string text(const std::string& p, bool fin = true)
{
	return frame(0x1, p, fin);
}
// Opcode 0 continues the message opened by an earlier frame sent with fin false.
std::string more(const std::string& p, bool fin = true)
{
	return frame(0x0, p, fin);
}
std::string closeFrame(const std::string& payload)
{
	return frame(0x8, payload);
}
// High byte first, so 1000 becomes 0x03 0xE8.
std::string code(uint16_t c)
{
	return std::string{static_cast<char>(c >> 8), static_cast<char>(c & 0xff)};
}

// The events as lines, and the failure.
std::string shown(const std::vector<ClientFrames::Event>& events, uint16_t failure)
{
	std::string out;
	for (const auto& e : events) {
		switch (e.kind) {
		case ClientFrames::Kind::Text: out += "T:" + e.payload; break;
		case ClientFrames::Kind::Binary: out += "B:" + e.payload; break;
		case ClientFrames::Kind::Ping: out += "PING:" + e.payload; break;
		case ClientFrames::Kind::Pong: out += "PONG:" + e.payload; break;
		case ClientFrames::Kind::Close: out += "CLOSE:" + std::to_string(e.code) + ":" + e.payload; break;
		}
		out += "\n";
	}
	// Zero means no failure. The line comes last whenever the failure happened, so a CLOSE above
	// it may have been read after it.
	if (failure)
		out += "FAILED " + std::to_string(failure) + "\n";
	return out;
}

struct Case {
	const char* name;
	std::string bytes;
	std::string events;
	size_t bound = 100000;	// the largest message taken
};

TEST(ClientFrames, EventsAndFailuresWhateverTheReadsSplit)
{
	const std::string big(300, 'b'), huge(70000, 'h');
	// After a 1002 nothing more is taken, so the text c is missing from the unmasked case. After
	// 1007 or 1009 later messages are dropped, but control frames are still reported. The bound
	// applies to the joined message: 60 and 60 bytes pass 100 together, though neither frame does
	// alone. C0 AF is an overlong form of a slash, and ED A0 80 encodes the surrogate U+D800.
	const std::vector<Case> cases = {
		{"a text and a binary", text("{}") + frame(0x2, "\x01\x02"), "T:{}\nB:\x01\x02\n"},
		{"lengths in two and in eight bytes", text(big) + frame(0x2, huge), "T:" + big + "\nB:" + huge + "\n"},
		{"a message in three frames, a ping between", text("ab", false) + frame(0x9, "p") + more("cd", false) + more("ef"),
		 "PING:p\nT:abcdef\n"},
		{"a close with its code and reason; nothing after it taken", closeFrame(code(1000) + "bye") + text("late"),
		 "CLOSE:1000:bye\n"},
		{"a close without a code", closeFrame(""), "CLOSE:1005:\n"},
		{"a pong", frame(0xA, "x"), "PONG:x\n"},
		{"an unmasked frame", text("a") + frame(0x1, "b", true, false) + text("c"), "T:a\nFAILED 1002\n"},
		{"a reserved bit", frame(0x1, "a", true, true, 0x40), "FAILED 1002\n"},
		{"a reserved opcode", frame(0x3, "a"), "FAILED 1002\n"},
		{"a control frame too long", frame(0x9, std::string(126, 'p')), "FAILED 1002\n"},
		{"a fragmented ping", frame(0x9, "p", false), "FAILED 1002\n"},
		{"a continuation with no message", more("a"), "FAILED 1002\n"},
		{"a new message inside another", text("a", false) + text("b"), "FAILED 1002\n"},
		{"a close of one byte", closeFrame("\x03"), "FAILED 1002\n"},
		{"a close code no endpoint sends", closeFrame(code(1005)), "FAILED 1002\n"},
		{"a text that is not UTF-8; its close still seen", text("a\xC0\xAF") + text("b") + closeFrame(code(1001)),
		 "CLOSE:1001:\nFAILED 1007\n"},
		{"a message past the bound: skipped, its pings and close still seen",
		 text(std::string(60, 'a'), false) + frame(0x9, "p") + more(std::string(60, 'b')) + text("next") +
			 closeFrame(code(1000)),
		 "PING:p\nCLOSE:1000:\nFAILED 1009\n", 100},
		{"well-formed UTF-8 of every length", text("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"),
		 "T:a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\n"},
		{"a surrogate", text("\xED\xA0\x80"), "FAILED 1007\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Whole, then one byte a read, then in reads of seven bytes.
		for (size_t step : {c.bytes.size(), size_t{1}, size_t{7}}) {
			SCOPED_TRACE(step);
			// Partial frames and a failure stay in the object, so each way of splitting needs a
			// new one.
			ClientFrames frames(c.bound);
			std::vector<ClientFrames::Event> events;
			// The last read may be shorter than the step. Feeding goes on after a failure, so feed
			// must cope with bytes that arrive then.
			for (size_t at = 0; at < c.bytes.size(); at += step)
				frames.feed(c.bytes.data() + at, std::min(step, c.bytes.size() - at), events);
			EXPECT_EQ(shown(events, frames.failure()), c.events);
		}
	}
}

}  // namespace
