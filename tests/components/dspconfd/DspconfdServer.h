#pragma once
// Shared fixtures of the dspconfd tests: a test root with the simulated
// chip and the board lines and IIO files the amplifier models open, the
// real dspconfd program on it, and a python3-websockets client.
//
// The lines are plain files under the root: writing a value file in place
// makes an edge for the server's watches.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace dspconfdtest {

using namespace std::chrono_literals;

class Board {
public:
	Board()
	{
		root.mkdir("/etc/korvane");
		root.mkdir("/dev");
		zeltadsp::SimulatedDspImage::createAtDevicePath();
		for (int d = 0; d < 8; d++)
			root.write("/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/out_resistance0_raw", "");
		root.write("/sys/bus/iio/devices/iio:device4/in_voltage2_raw", "2048\n");
	}

	void line(uint32_t n, const std::string& direction, const std::string& value)
	{
		const std::string base = "/sys/class/gpio/gpio" + std::to_string(n);
		root.write(base + "/direction", direction + "\n");
		root.write(base + "/value", value + "\n");
		root.write(base + "/edge", "both\n");
	}
	// Rewrites a line's value file in place (the server keeps it open).
	void set(uint32_t n, const std::string& value)
	{
		std::ofstream(root.path("/sys/class/gpio/gpio" + std::to_string(n) + "/value"),
			      std::ios::out | std::ios::trunc)
			<< value << "\n";
	}
	std::string value(uint32_t n) const { return root.read("/sys/class/gpio/gpio" + std::to_string(n) + "/value"); }

	testsupport::TempRoot root;
};

// The lines and sensors of the two- and four-channel amplifiers, all
// inactive (high); sensors at 54 C.
inline void amplifierLines(Board& b)
{
	for (uint32_t n : {506u, 505u, 498u, 497u, 45u, 23u, 504u, 496u, 507u, 499u, 508u, 500u})
		b.line(n, "in", "1");
	for (int d = 0; d <= 4; d++)
		for (int ch : {1, 2})
			b.root.write("/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/in_voltage" +
					     std::to_string(ch) + "_raw",
				     "2048\n");
}

// The lines of the mixer and of the power amplifier with mixer.
inline void mixerAndPowerAmpLines(Board& b)
{
	for (uint32_t n : {44u, 64u, 67u, 68u, 69u, 22u, 26u, 65u, 87u, 114u, 66u})
		b.line(n, "out", "0");
	// Clip 1 and 2, DisRP, mute: all inactive (high).
	for (uint32_t n : {75u, 78u, 77u, 79u})
		b.line(n, "in", "1");
}

class Server {
public:
	Server(const std::string& device, int port = 9000)
		: port_(port), proc_({DSPCONFD_BIN, "--device", device, "--port", std::to_string(port)})
	{
	}
	bool listening() { return waitOut("Listening to"); }
	bool waitOut(const std::string& text, std::chrono::milliseconds t = 20000ms)
	{
		return testsupport::waitUntil([&] { return proc_.out().find(text) != std::string::npos; }, t);
	}
	size_t count(const std::string& text) const
	{
		const std::string out = proc_.out();
		size_t n = 0;
		for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
			n++;
		return n;
	}
	std::string out() const { return proc_.out(); }
	std::string err() const { return proc_.err(); }
	int port() const { return port_; }
	testsupport::ChildProcess& process() { return proc_; }

private:
	int port_;
	testsupport::ChildProcess proc_;
};

class Client {
public:
	explicit Client(int port = 9000)
	{
		std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-ws-XXXXXX").string();
		dir_ = mkdtemp(tmpl.data());
		fifo_ = dir_ + "/in";
		mkfifo(fifo_.c_str(), 0600);
		// Read-write: opening does not wait for the reader, closing ends it.
		fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
		proc_ = testsupport::ChildProcess({"/bin/sh", "-c",
						   "exec /usr/bin/python3 \"$0\" \"$1\" < \"$2\"", WS_PUSH_CLIENT_PY,
						   "ws://127.0.0.1:" + std::to_string(port) + "/", fifo_});
	}
	~Client()
	{
		close();
		proc_.stop();
		unlink(fifo_.c_str());
		rmdir(dir_.c_str());
	}
	bool open() { return waitFor("OPEN"); }
	void send(const std::string& text)
	{
		const std::string line = text + "\n";
		(void)!::write(fd_, line.data(), line.size());
	}
	void close()
	{
		if (fd_ >= 0)
			::close(fd_);
		fd_ = -1;
	}
	// Every message received so far, oldest first.
	std::vector<std::string> messages() const
	{
		std::vector<std::string> out;
		const std::string text = proc_.out();
		size_t at = 0;
		while (at < text.size()) {
			size_t end = text.find('\n', at);
			if (end == std::string::npos)
				break;
			if (text.compare(at, 3, "RX ") == 0)
				out.push_back(text.substr(at + 3, end - at - 3));
			at = end + 1;
		}
		return out;
	}
	size_t count(const std::string& message) const
	{
		size_t n = 0;
		for (const auto& m : messages())
			n += m == message;
		return n;
	}
	bool waitFor(const std::string& text, std::chrono::milliseconds t = 20000ms)
	{
		return testsupport::waitUntil([&] { return proc_.out().find(text) != std::string::npos; }, t);
	}
	// Waits until `n` messages equal `message`.
	bool waitCount(const std::string& message, size_t n, std::chrono::milliseconds t = 20000ms)
	{
		return testsupport::waitUntil([&] { return count(message) >= n; }, t);
	}
	std::string out() const { return proc_.out(); }

	// Sends a request and waits for its reply (the next message carrying
	// "Processed"); "" when none came.
	std::string request(const std::string& text, std::chrono::milliseconds t = 20000ms)
	{
		size_t seen = messages().size();
		send(text);
		std::string reply;
		testsupport::waitUntil(
			[&] {
				auto all = messages();
				for (; seen < all.size(); seen++)
					if (all[seen].find("\"Processed\"") != std::string::npos) {
						reply = all[seen];
						return true;
					}
				return false;
			},
			t);
		return reply;
	}

private:
	std::string dir_, fifo_;
	int fd_ = -1;
	testsupport::ChildProcess proc_;
};

}  // namespace dspconfdtest
