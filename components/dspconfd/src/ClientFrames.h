#pragma once
// The frames a WebSocket client sends, taken from the bytes as they are
// read: its messages put together, its pings, pongs and close frame as
// they come, so the server sees a close however much was sent before it
// without walking any of that first.
//
// A client that breaks the protocol (an unmasked frame, reserved bits or
// opcodes, a control frame that is fragmented or too long, a continuation
// with no message, a close frame of one byte or of a code no endpoint may
// send), sends a text that is not UTF-8, or a message larger than the
// bound, is failed with the close code that says so (1002, 1007, 1009):
// nothing it sends after that is taken, but control frames after an
// oversized message, whose bytes are skipped, so its close frame is still
// seen.
//
// Pure: bytes in, events out; one thread, the loop's.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dspconfd {

class ClientFrames {
public:
	enum class Kind { Text, Binary, Ping, Pong, Close };
	struct Event {
		Kind kind;
		// A message's payload, a ping's or a pong's; a close frame's
		// reason.
		std::string payload;
		// A close frame's code; 1005 when it carried none.
		uint16_t code = 0;
	};

	explicit ClientFrames(size_t maxMessageBytes) : maxMessage_(maxMessageBytes) {}

	// Takes `n` bytes read, adds the events they complete to `out`, in
	// order. After a failure, only the control frames behind a skipped
	// message still come.
	void feed(const char* data, size_t n, std::vector<Event>& out);
	// The close code the client is failed with; 0 while it keeps the
	// rules.
	uint16_t failure() const { return failure_; }

private:
	enum class Stage { Head, Payload, Broken };

	void fail(uint16_t code);
	// The head in `head_` is whole: checks it and starts its payload.
	void begin(std::vector<Event>& out);
	// The frame's payload is all here.
	void end(std::vector<Event>& out);

	size_t maxMessage_;
	uint16_t failure_ = 0;
	Stage stage_ = Stage::Head;
	// The head as read so far, and its whole length once known.
	uint8_t head_[14]{};
	size_t headHave_ = 0;
	// The frame under way.
	uint8_t opcode_ = 0;
	bool fin_ = false;
	uint8_t mask_[4]{};
	uint64_t left_ = 0;
	uint64_t maskAt_ = 0;
	// Its payload is dropped: the message it belongs to was too large.
	bool skip_ = false;
	// A data message is under way (its first frame had no fin).
	bool inMessage_ = false;
	bool messageBinary_ = false;
	// The rest of a message too large is skipped.
	bool skipMessage_ = false;
	std::string message_;
	std::string control_;
};

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or
// code points past U+10FFFF).
bool validUtf8(const std::string& text);

}  // namespace dspconfd
