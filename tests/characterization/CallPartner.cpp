/*
 * Runs sipp for the signalling of one call while a thread handles the audio on a UDP socket. The
 * socket is bound before sipp starts, because its port is one of sipp's arguments. The thread
 * finds the unit's media port by rereading sipp's log, then sends tone packets and counts what
 * comes back. Call wait() before outcome(), so that the thread has ended and the count is final.
 */
#include "CallPartner.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PagePeers.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;

namespace {

constexpr int kToneHz = 1000;
constexpr int kRate = 8000;
constexpr int kFrame = 160;  // 20 ms
// Packets that prove the unit sends audio: half a second's worth.
constexpr unsigned kAudioPackets = 25;
constexpr const char* kAnswered = "answered 200 media ";

}  // namespace

CallPartner::CallPartner(const std::string& scenario, const std::string& unit, const std::string& user,
			 std::string logPath)
    : log_(std::move(logPath))
{
	fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in local{};
	local.sin_family = AF_INET;
	local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
	// The bind left the port at 0, so the kernel chose one; it is read back here for sipp.
	socklen_t len = sizeof local;
	getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
	sipp_ = testsupport::ChildProcess({"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p",
					   std::to_string(testsupport::freePort(true)), "-m", "1", "-set", "user", user,
					   "-set", "rtp", std::to_string(ntohs(local.sin_port)), "-timeout", "60s",
					   "-trace_logs", "-log_file", log_, "-nostdin", "-nd", unit});
	media_ = std::thread([this] { media(); });
}

CallPartner::~CallPartner()
{
	stop_ = true;
	// wait() may have joined the thread already. The socket is closed only after the join, since
	// the thread uses it until then.
	if (media_.joinable())
		media_.join();
	close(fd_);
}

int CallPartner::wait()
{
	const int status = sipp_.wait(60s);
	stop_ = true;
	if (media_.joinable())
		media_.join();
	return status;
}

void CallPartner::media()
{
	sockaddr_in unit{};
	unit.sin_family = AF_INET;
	unit.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	bool answered = false;
	uint8_t pkt[12 + kFrame];
	uint16_t seq = 1;
	uint32_t ts = 0;
	size_t sample = 0;
	auto next = std::chrono::steady_clock::now();
	while (!stop_) {
		if (!answered) {
			const std::string log = testsupport::readFile(log_);
			const size_t at = log.find(kAnswered);
			if (at != std::string::npos) {
				unit.sin_port = htons(uint16_t(std::atoi(log.c_str() + at + std::strlen(kAnswered))));
				// With no digits after the marker yet, atoi gives 0 and the next pass reads the
				// log again.
				answered = unit.sin_port != 0;
			}
		}
		pollfd p{fd_, POLLIN, 0};
		// The zero timeout empties the queue without holding up the sending below.
		while (poll(&p, 1, 0) == 1) {
			uint8_t buf[1500];
			const ssize_t n = recv(fd_, buf, sizeof buf, 0);
			if (n >= 12 && (buf[0] >> 6) == 2)
				++received_;
			if (n <= 0)
				break;
		}
		if (answered && std::chrono::steady_clock::now() >= next) {
			pkt[0] = 0x80;
			pkt[1] = 0;  // PCMU
			pkt[2] = uint8_t(seq >> 8);
			pkt[3] = uint8_t(seq);
			for (int i = 0; i < 4; ++i) {
				pkt[4 + i] = uint8_t(ts >> (24 - 8 * i));
				pkt[8 + i] = uint8_t(0x5eed4321u >> (24 - 8 * i));
			}
			// The sample count runs on across packets, so the sine has no jump between them: 8
			// samples a period, 20 periods a packet.
			for (int i = 0; i < kFrame; ++i, ++sample)
				pkt[12 + i] = pagepeers::ulaw(
					int16_t(12000 * std::sin(2 * M_PI * kToneHz * double(sample) / kRate)));
			sendto(fd_, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&unit), sizeof unit);
			++seq;
			ts += kFrame;
			// Counting from the schedule, not from now, keeps the 5 ms sleeps from adding up; a
			// late thread starts again from now instead of sending a burst.
			next += 20ms;
			if (next < std::chrono::steady_clock::now())
				next = std::chrono::steady_clock::now();
		}
		std::this_thread::sleep_for(5ms);
	}
}

std::vector<std::string> CallPartner::outcome() const
{
	std::vector<std::string> lines;
	std::string log = testsupport::readFile(log_);
	for (size_t start = 0, nl; (nl = log.find('\n', start)) != std::string::npos; start = nl + 1)
		lines.push_back("call: " + log.substr(start, nl - start));
	lines.push_back(received_ >= kAudioPackets ? "call: the unit sent audio" : "call: the unit sent no audio");
	return lines;
}
