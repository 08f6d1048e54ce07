#pragma once
// The far ends of a device's audio in integration tests: ffmpeg sending a
// page tone to a multicast group, the server's end of an intercom call
// that answers the device's RTP with a 1 kHz PCMU tone, and an ambient
// noise sensor's reports. Used inside the test's private network.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "SoundSink.h"
#include "support/PrivateNetwork.h"

namespace pagepeers {

using namespace std::chrono_literals;

// A `freq` Hz page of `seconds` to group:port, G.722 (or 8 kHz µ-law).
inline testsupport::ChildProcess ffmpegPage(const std::string& group, int port, int freq, double seconds,
					    bool g711 = false)
{
	const int rate = g711 ? 8000 : 16000;
	const std::string src = "sine=frequency=" + std::to_string(freq) + ":sample_rate=" + std::to_string(rate) +
				":samples_per_frame=" + std::to_string(rate / 50);
	return testsupport::ChildProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f",
					  "lavfi", "-i", src, "-t", std::to_string(seconds), "-ac", "1", "-c:a",
					  g711 ? "pcm_mulaw" : "g722", "-f", "rtp",
					  "rtp://" + group + ":" + std::to_string(port) + "?ttl=0&localaddr=127.0.0.1"});
}

// A page of ffmpegPage's, held back until the test lets it go: ffmpeg
// sends to a loopback socket of the test from its start, and from
// release() on each packet goes on to group:port as it comes, the latest
// held one at once. The unit gets the page's first packet at the moment
// the test chooses, not whenever ffmpeg has started.
class HeldPage {
public:
	HeldPage(const std::string& group, int port, int freq, double seconds)
	{
		in_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_in local{};
		local.sin_family = AF_INET;
		local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(in_, reinterpret_cast<sockaddr*>(&local), sizeof local);
		socklen_t len = sizeof local;
		getsockname(in_, reinterpret_cast<sockaddr*>(&local), &len);
		out_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		in_addr loopback{htonl(INADDR_LOOPBACK)};
		setsockopt(out_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
		dst_.sin_family = AF_INET;
		dst_.sin_port = htons(uint16_t(port));
		inet_pton(AF_INET, group.c_str(), &dst_.sin_addr);
		ffmpeg_ = ffmpegPage("127.0.0.1", ntohs(local.sin_port), freq, seconds);
		relay_ = std::thread([this] { relay(); });
	}
	~HeldPage()
	{
		ffmpeg_.stop(SIGKILL);
		stop_ = true;
		if (relay_.joinable())
			relay_.join();
		close(in_);
		close(out_);
	}
	HeldPage(const HeldPage&) = delete;
	HeldPage& operator=(const HeldPage&) = delete;

	// ffmpeg's packets come: the page can be let go at once.
	bool ready(std::chrono::milliseconds timeout)
	{
		return testsupport::waitUntil([&] { return held(); }, timeout);
	}
	// From now on the page goes to its group.
	void release()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		released_ = true;
		if (!last_.empty())
			sendto(out_, last_.data(), last_.size(), 0, reinterpret_cast<const sockaddr*>(&dst_), sizeof dst_);
		last_.clear();
	}

private:
	bool held()
	{
		std::lock_guard<std::mutex> lock(mutex_);
		return !last_.empty();
	}
	void relay()
	{
		while (!stop_) {
			pollfd p{in_, POLLIN, 0};
			if (poll(&p, 1, 50) != 1)
				continue;
			uint8_t buf[1500];
			const ssize_t n = recv(in_, buf, sizeof buf, 0);
			if (n <= 0)
				continue;
			std::lock_guard<std::mutex> lock(mutex_);
			if (released_)
				sendto(out_, buf, size_t(n), 0, reinterpret_cast<const sockaddr*>(&dst_), sizeof dst_);
			else
				last_.assign(buf, buf + n);
		}
	}

	int in_ = -1;
	int out_ = -1;
	sockaddr_in dst_{};
	testsupport::ChildProcess ffmpeg_;
	std::thread relay_;
	std::atomic<bool> stop_{false};
	std::mutex mutex_;
	bool released_ = false;
	std::vector<uint8_t> last_;
};

// A page that says one tone, then another from the moment the test
// chooses: two ffmpegPage senders to loopback sockets of the test, relayed
// to group:port as one stream, the first tone's packets until switchTone()
// and the second's after, carried on under the first's sender, sequence
// and time stamps (so the unit sees one page whose sound changes). What a
// unit plays of it after the switch tells live audio from old.
class TwoTonePage {
public:
	TwoTonePage(const std::string& group, int port, int firstHz, int secondHz, double seconds)
	{
		out_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		in_addr loopback{htonl(INADDR_LOOPBACK)};
		setsockopt(out_, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
		dst_.sin_family = AF_INET;
		dst_.sin_port = htons(uint16_t(port));
		inet_pton(AF_INET, group.c_str(), &dst_.sin_addr);
		for (int k = 0; k < 2; ++k) {
			in_[k] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
			sockaddr_in local{};
			local.sin_family = AF_INET;
			local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
			bind(in_[k], reinterpret_cast<sockaddr*>(&local), sizeof local);
			socklen_t len = sizeof local;
			getsockname(in_[k], reinterpret_cast<sockaddr*>(&local), &len);
			ffmpeg_[k] = ffmpegPage("127.0.0.1", ntohs(local.sin_port), k == 0 ? firstHz : secondHz, seconds);
		}
		relay_ = std::thread([this] { relay(); });
	}
	~TwoTonePage()
	{
		for (testsupport::ChildProcess& f : ffmpeg_)
			f.stop(SIGKILL);
		stop_ = true;
		if (relay_.joinable())
			relay_.join();
		for (int fd : in_)
			close(fd);
		close(out_);
	}
	TwoTonePage(const TwoTonePage&) = delete;
	TwoTonePage& operator=(const TwoTonePage&) = delete;

	// From now on the page says the second tone.
	void switchTone() { second_ = true; }
	// The page ends now: nothing more is sent.
	void stop() { stop_ = true; }

private:
	static uint16_t u16(const uint8_t* b) { return uint16_t(b[0] << 8 | b[1]); }
	static uint32_t u32(const uint8_t* b)
	{
		return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
	}
	static void put16(uint8_t* b, uint16_t v)
	{
		b[0] = uint8_t(v >> 8);
		b[1] = uint8_t(v);
	}
	static void put32(uint8_t* b, uint32_t v)
	{
		for (int i = 0; i < 4; ++i)
			b[i] = uint8_t(v >> (24 - 8 * i));
	}

	void relay()
	{
		bool mapped = false;
		uint16_t seqShift = 0;
		uint32_t tsShift = 0;
		while (!stop_) {
			pollfd p[2] = {{in_[0], POLLIN, 0}, {in_[1], POLLIN, 0}};
			if (poll(p, 2, 50) <= 0)
				continue;
			for (int k = 0; k < 2; ++k) {
				if (!(p[k].revents & POLLIN))
					continue;
				uint8_t buf[1500];
				const ssize_t n = recv(in_[k], buf, sizeof buf, 0);
				if (n < 12 || k != (second_ ? 1 : 0))
					continue;
				if (k == 0) {
					// The stream the unit knows: its sender, where it is and
					// its step.
					const uint32_t ts = u32(buf + 4);
					if (haveLast_)
						step_ = ts - lastTs_;
					haveLast_ = true;
					lastSeq_ = u16(buf + 2);
					lastTs_ = ts;
					ssrc_ = u32(buf + 8);
				} else {
					if (!mapped) {
						mapped = true;
						seqShift = uint16_t(lastSeq_ + 1 - u16(buf + 2));
						tsShift = lastTs_ + step_ - u32(buf + 4);
					}
					put16(buf + 2, uint16_t(u16(buf + 2) + seqShift));
					put32(buf + 4, u32(buf + 4) + tsShift);
					put32(buf + 8, ssrc_);
				}
				sendto(out_, buf, size_t(n), 0, reinterpret_cast<const sockaddr*>(&dst_), sizeof dst_);
			}
		}
	}

	int in_[2] = {-1, -1};
	int out_ = -1;
	sockaddr_in dst_{};
	testsupport::ChildProcess ffmpeg_[2];
	std::thread relay_;
	std::atomic<bool> stop_{false};
	std::atomic<bool> second_{false};
	// The first tone's stream, the relay's own.
	bool haveLast_ = false;
	uint16_t lastSeq_ = 0;
	uint32_t lastTs_ = 0;
	uint32_t step_ = 160;
	uint32_t ssrc_ = 0;
};

// µ-law of one 16-bit sample.
inline uint8_t ulaw(int16_t pcm)
{
	const int bias = 0x84;
	const int sign = pcm < 0 ? 0x80 : 0;
	int v = pcm < 0 ? -int(pcm) : pcm;
	v = std::min(v, 32635) + bias;
	int exponent = 7;
	for (int mask = 0x4000; !(v & mask) && exponent > 0; mask >>= 1)
		--exponent;
	const int mantissa = (v >> (exponent + 3)) & 0x0F;
	return uint8_t(~(sign | (exponent << 4) | mantissa));
}

// The server's end of an intercom call from the server that the device
// answers (sipp running `scenario`, whose SDP points at the test's socket):
// RTP from the device arrives on that socket, and once it has, a 1 kHz
// PCMU tone (`freq` Hz) goes back to where it came from. The call lasts
// `holdMs`; `extra` are more sipp arguments (the scenario's own values).
class ServerCall {
public:
	ServerCall(const std::string& scenario, int deviceSipPort, int holdMs, int freq = 1000,
		   const std::vector<std::string>& extra = {})
	    : freq_(freq)
	{
		fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
		sockaddr_in local{};
		local.sin_family = AF_INET;
		local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
		socklen_t len = sizeof local;
		getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len);
		std::vector<std::string> argv = {"sipp", "-sf", scenario, "-i", "127.0.0.1", "-p",
						 std::to_string(testsupport::freePort(true)), "-m", "1", "-set", "rtp",
						 std::to_string(ntohs(local.sin_port)), "-set", "hold", std::to_string(holdMs),
						 "-timeout", "60s", "-nostdin", "-nd"};
		argv.insert(argv.end(), extra.begin(), extra.end());
		argv.push_back("127.0.0.1:" + std::to_string(deviceSipPort));
		uac_ = testsupport::ChildProcess(argv);
	}
	~ServerCall()
	{
		stop_ = true;
		if (sender_.joinable())
			sender_.join();
		close(fd_);
	}
	ServerCall(const ServerCall&) = delete;
	ServerCall& operator=(const ServerCall&) = delete;

	// Waits for the device's packets, then answers them with the tone;
	// false when none came.
	bool talk()
	{
		sockaddr_in device{};
		size_t received = 0;
		const auto end = std::chrono::steady_clock::now() + testsupport::eventBound(30s);
		while (received < 25 && std::chrono::steady_clock::now() < end) {
			pollfd p{fd_, POLLIN, 0};
			if (poll(&p, 1, 200) != 1)
				continue;
			uint8_t buf[1500];
			socklen_t alen = sizeof device;
			const ssize_t n = recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&device), &alen);
			if (n >= 12 && (buf[0] >> 6) == 2)
				++received;
		}
		if (received < 25)
			return false;
		sender_ = std::thread([this, device] { send(device); });
		return true;
	}

	// The server's exit status once the call is over.
	int end() { return uac_.wait(60s); }
	std::string out() const { return uac_.out() + uac_.err(); }

private:
	void send(sockaddr_in device)
	{
		uint8_t pkt[12 + 160];
		uint16_t seq = 1;
		uint32_t ts = 0;
		size_t sample = 0;
		const uint32_t ssrc = 0x5eed1234;
		while (!stop_) {
			pkt[0] = 0x80;
			pkt[1] = 0;
			pkt[2] = uint8_t(seq >> 8);
			pkt[3] = uint8_t(seq);
			for (int i = 0; i < 4; ++i) {
				pkt[4 + i] = uint8_t(ts >> (24 - 8 * i));
				pkt[8 + i] = uint8_t(ssrc >> (24 - 8 * i));
			}
			for (int i = 0; i < 160; ++i, ++sample)
				pkt[12 + i] = ulaw(int16_t(12000 * std::sin(2 * M_PI * double(freq_) * double(sample) / 8000.0)));
			sendto(fd_, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&device), sizeof device);
			++seq;
			ts += 160;
			std::this_thread::sleep_for(20ms);
		}
	}

	int freq_;
	int fd_ = -1;
	testsupport::ChildProcess uac_;
	std::thread sender_;
	std::atomic<bool> stop_{false};
};

// The server's 1 kHz call tone plays (at the bridge's rate or at 8 kHz).
inline bool callTone(const SoundSink& sink)
{
	return sink.playing(1000) || sink.playing(1000, 8000);
}

}  // namespace pagepeers
