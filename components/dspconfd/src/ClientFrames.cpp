/*
 * Runs a state machine over the received bytes: feed() gathers a head, begin() checks it and sets
 * up the payload, feed() unmasks that payload, and end() turns a finished frame into an event. All
 * progress sits in members, so a read may stop at any byte and the next one goes on from there.
 * Control payloads have their own buffer, which lets a ping arrive between the fragments of a
 * message.
 */
#include "ClientFrames.h"

#include <algorithm>
#include <cstring>

namespace dspconfd {
namespace {

constexpr uint8_t kContinuation = 0x0, kText = 0x1, kBinary = 0x2, kClose = 0x8, kPing = 0x9, kPong = 0xA;

// The codes a close frame may carry on the wire.
bool sendableCode(uint16_t code)
{
	// 1005 is outside the ranges, so the value end() reports for a missing code can't be sent by a
	// client.
	return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

}  // namespace

bool validUtf8(const std::string& text)
{
	const auto* p = reinterpret_cast<const unsigned char*>(text.data());
	const auto* const end = p + text.size();
	while (p < end) {
		const unsigned char c = *p;
		if (c < 0x80) {
			p++;
			continue;
		}
		size_t more;
		unsigned char low = 0x80, high = 0xBF;
		// C0 and C1 match no branch and are refused: they could only start overlong forms. So are
		// stray continuation bytes, 80 to BF.
		if (c >= 0xC2 && c <= 0xDF) {
			more = 1;
		} else if (c >= 0xE0 && c <= 0xEF) {
			more = 2;
			if (c == 0xE0)
				low = 0xA0;	// overlong
			else if (c == 0xED)
				high = 0x9F;	// surrogates
		} else if (c >= 0xF0 && c <= 0xF4) {
			more = 3;
			if (c == 0xF0)
				low = 0x90;	// overlong
			else if (c == 0xF4)
				high = 0x8F;	// past U+10FFFF
		} else {
			return false;
		}
		// The whole sequence needs `more` + 1 bytes: E2 82 at the end leaves 2, not over 2, and is
		// refused before p[2] is read.
		if (static_cast<size_t>(end - p) <= more)
			return false;
		if (p[1] < low || p[1] > high)
			return false;
		for (size_t i = 2; i <= more; i++)
			if (p[i] < 0x80 || p[i] > 0xBF)
				return false;
		p += more + 1;
	}
	return true;
}

void ClientFrames::fail(uint16_t code)
{
	// The first failure keeps its code; a later one can still break the stream.
	if (failure_ == 0)
		failure_ = code;
	if (code == 1002)
		stage_ = Stage::Broken;
}

void ClientFrames::feed(const char* data, size_t n, std::vector<Event>& out)
{
	size_t at = 0;
	while (at < n && stage_ != Stage::Broken) {
		if (stage_ == Stage::Head) {
			// Two bytes, then the rest of the head they announce.
			size_t whole = 2;
			// The length byte decides the rest: 5 gives 2 + 4 = 6 bytes, 126 gives 8, 127 gives
			// 14, which fills `head_`.
			if (headHave_ >= 2) {
				const uint8_t length = head_[1] & 0x7F;
				whole += (length == 126 ? 2 : length == 127 ? 8 : 0) + 4;
			}
			const size_t take = std::min(whole - headHave_, n - at);
			std::memcpy(head_ + headHave_, data + at, take);
			headHave_ += take;
			at += take;
			if (headHave_ == 2 && !(head_[1] & 0x80)) {
				// A client's frames are masked.
				fail(1002);
				return;
			}
			if (headHave_ == whole && whole > 2)
				begin(out);
			continue;
		}
		const size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n - at));
		if (!skip_) {
			// `maskAt_` counts over the whole frame: if 3 bytes came in the last read, this one
			// starts with mask_[3].
			std::string& to = opcode_ >= kClose ? control_ : message_;
			const size_t from = to.size();
			to.append(data + at, take);
			for (size_t i = 0; i < take; i++)
				to[from + i] = static_cast<char>(to[from + i] ^ mask_[(maskAt_ + i) & 3]);
		}
		at += take;
		left_ -= take;
		maskAt_ += take;
		if (left_ == 0)
			end(out);
	}
}

void ClientFrames::begin(std::vector<Event>& out)
{
	const uint8_t b0 = head_[0];
	fin_ = (b0 & 0x80) != 0;
	opcode_ = b0 & 0x0F;
	uint64_t length = head_[1] & 0x7F;
	size_t maskAt = 2;
	if (length == 126) {
		length = (static_cast<uint64_t>(head_[2]) << 8) | head_[3];
		maskAt = 4;
	} else if (length == 127) {
		length = 0;
		for (int i = 0; i < 8; i++)
			length = (length << 8) | head_[2 + i];
		maskAt = 10;
	}
	std::memcpy(mask_, head_ + maskAt, 4);
	headHave_ = 0;
	// No extension was agreed: the reserved bits stay clear.
	if ((b0 & 0x70) != 0 || (length >> 63) != 0)
		return fail(1002);
	const bool control = opcode_ >= kClose;
	if (control) {
		if ((opcode_ != kClose && opcode_ != kPing && opcode_ != kPong) || !fin_ || length > 125)
			return fail(1002);
		skip_ = false;
		control_.clear();
	} else {
		if (opcode_ != kContinuation && opcode_ != kText && opcode_ != kBinary)
			return fail(1002);
		if ((opcode_ == kContinuation) != inMessage_)
			return fail(1002);
		if (opcode_ != kContinuation) {
			inMessage_ = true;
			messageBinary_ = opcode_ == kBinary;
			// Taken after a failure only to be skipped.
			skipMessage_ = failure_ != 0;
			message_.clear();
		}
		// `message_` never exceeds the bound, so the subtraction can't wrap. With a bound of 1000
		// and 600 bytes held, a fragment of 500 is over the 400 left and fails.
		if (!skipMessage_ && length > maxMessage_ - message_.size()) {
			fail(1009);
			skipMessage_ = true;
			message_ = std::string();
		}
		skip_ = skipMessage_;
		if (!skip_)
			message_.reserve(message_.size() + static_cast<size_t>(length));
	}
	left_ = length;
	maskAt_ = 0;
	stage_ = Stage::Payload;
	// An empty payload ends here, as feed() would otherwise wait for a further byte before
	// reporting it.
	if (left_ == 0)
		end(out);
}

void ClientFrames::end(std::vector<Event>& out)
{
	// Set first, since a close frame or a failure below replaces it with Broken.
	stage_ = Stage::Head;
	switch (opcode_) {
	case kClose: {
		uint16_t code = 1005;
		if (control_.size() == 1)
			return fail(1002);
		if (control_.size() >= 2) {
			// High byte first: 03 E8 is 1000.
			code = static_cast<uint16_t>((static_cast<uint8_t>(control_[0]) << 8) | static_cast<uint8_t>(control_[1]));
			if (!sendableCode(code))
				return fail(1002);
		}
		out.push_back({Kind::Close, control_.size() > 2 ? control_.substr(2) : std::string(), code});
		// Nothing follows a close frame.
		stage_ = Stage::Broken;
		return;
	}
	case kPing:
		out.push_back({Kind::Ping, control_, 0});
		return;
	case kPong:
		out.push_back({Kind::Pong, control_, 0});
		return;
	default:
		break;
	}
	if (!fin_)
		return;
	inMessage_ = false;
	if (skip_) {
		skipMessage_ = false;
		return;
	}
	// Checked on the joined message, because a character may be split between two fragments.
	if (!messageBinary_ && !validUtf8(message_)) {
		fail(1007);
		message_ = std::string();
		return;
	}
	out.push_back({messageBinary_ ? Kind::Binary : Kind::Text, std::move(message_), 0});
	message_ = std::string();
}

}  // namespace dspconfd
