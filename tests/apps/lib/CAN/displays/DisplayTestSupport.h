#pragma once
// A CAN socket that records what the drivers send and answers with
// scripted errors, and helpers to read display frames back.
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CanSocket.h"
#include "platform/Paths.h"
#include "platform/RecordingCommandRunner.h"

#include <filesystem>

namespace displaytest {

struct Sent {
	uint8_t msgId;
	uint8_t dst;
	uint8_t devLen;
	std::vector<uint8_t> data;
};

inline Sent decode(const can_frame& f)
{
	Sent s{static_cast<uint8_t>((f.can_id >> 16) & 0xFF), static_cast<uint8_t>((f.can_id >> 8) & 0xFF), f.len,
	       std::vector<uint8_t>(f.data, f.data + f.len)};
	return s;
}

class FakeCanSocket : public platform::CanSocket {
public:
	// Shared with the test after the driver took ownership.
	struct State {
		std::mutex mx;
		std::vector<can_frame> frames;
		std::deque<int> answers;  // scripted send results, then 0
	};
	explicit FakeCanSocket(State& s) : s_(s) {}
	int setFilters(const std::vector<can_filter>&) override { return 0; }
	int send(const can_frame& frame) override
	{
		std::lock_guard lk(s_.mx);
		int rc = 0;
		if (!s_.answers.empty()) {
			rc = s_.answers.front();
			s_.answers.pop_front();
		}
		if (rc == 0)
			s_.frames.push_back(frame);
		return rc;
	}
	int receive(can_frame&, int) override { return 0; }
	int fd() const override { return -1; }
	int interfaceIndex() const override { return 1; }

private:
	State& s_;
};

inline std::vector<Sent> sent(FakeCanSocket::State& s)
{
	std::lock_guard lk(s.mx);
	std::vector<Sent> out;
	for (const auto& f : s.frames)
		out.push_back(decode(f));
	return out;
}

inline std::string textOf(const std::vector<Sent>& frames)
{
	std::string t;
	for (const auto& f : frames)
		if (f.msgId == 5)
			t.append(f.data.begin(), f.data.end());
	return t;
}

// The message copies are "cp <from> <to>" lines of the program; the
// recording runner carries them out inside the test root.
inline bool copyLikeCp(const platform::RecordingCommandRunner::Call& c)
{
	const std::string& line = c.argv[0];
	if (c.kind != platform::RecordingCommandRunner::Call::Shell || line.rfind("cp ", 0) != 0)
		return false;
	const auto sp = line.find(' ', 3);
	std::filesystem::copy_file(platform::path(line.substr(3, sp - 3)), platform::path(line.substr(sp + 1)),
				   std::filesystem::copy_options::overwrite_existing);
	return true;
}

}  // namespace displaytest
