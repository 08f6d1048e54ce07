#pragma once
// dspconfd as a process on a test root: the board's files, a fake
// systemd-run, a test notification socket, the program started on a free
// port inside the private network namespace, and python3-websockets as the
// client (ws_client.py).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "apps/base/FakeSystem.h"
#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

namespace dspconfdtest {

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;


inline size_t count(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
		n++;
	return n;
}

// The board of the mixer and of the power amplifier as files.
inline void layOutBoard(const testsupport::TempRoot& root)
{
	root.write("/dev/dsp", "");
	root.mkdir("/etc/korvane");
	auto line = [&root](int n, const char* dir) {
		const std::string base = "/sys/class/gpio/gpio" + std::to_string(n);
		root.write(base + "/direction", std::string(dir) + "\n");
		root.write(base + "/value", "0\n");
		root.write(base + "/edge", "none\n");
	};
	for (int n : {44, 64, 67, 68, 69, 22, 26, 65, 87, 114, 66})
		line(n, "out");
	for (int n : {79, 75, 78, 77})
		line(n, "in");
	for (int d = 0; d < 4; d++)
		root.write("/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/out_resistance0_raw", "");
	root.write("/sys/bus/iio/devices/iio:device4/in_voltage2_raw", "2048\n");
}

class DspconfdTest : public ::testing::Test {
protected:
	DspconfdTest() : manager(notifyPath(root)) { layOutBoard(root); }

	static std::string notifyPath(const testsupport::TempRoot& r)
	{
		r.mkdir("/run");
		return r.path("/run/notify");
	}

	// `fdLimit`: the server's descriptor limit (0: the test's own). A
	// restart keeps the port of the first start.
	void start(const std::string& device, int fdLimit = 0)
	{
		if (port == 0)
			port = testsupport::freePort();
		const unsigned readyBefore = manager.readyCount();
		std::vector<std::string> argv = {DSPCONFD_BIN, "--device", device, "--port", std::to_string(port)};
		argv.insert(argv.begin(), launcher.begin(), launcher.end());
		if (fdLimit > 0)
			argv.insert(argv.begin(), {"/bin/sh", "-c", "ulimit -n " + std::to_string(fdLimit) + " && exec \"$0\" \"$@\""});
		server = ChildProcess(argv);
		ASSERT_TRUE(waitUntil([&] { return manager.readyCount() > readyBefore || !server.running(); }, 30s))
			<< server.err();
		ASSERT_GT(manager.readyCount(), readyBefore) << server.out() << server.err();
	}

	// Runs the client over the steps; its output lines.
	std::string client(const std::vector<std::string>& steps)
	{
		std::vector<std::string> argv = {"/usr/bin/python3", DSPCONFD_CLIENT, std::to_string(port)};
		argv.insert(argv.end(), steps.begin(), steps.end());
		ChildProcess c(argv);
		EXPECT_EQ(c.wait(60s), 0) << c.err();
		return c.out();
	}

	// What the server is started through (a test's sandbox), if anything.
	std::vector<std::string> launcher;
	testsupport::TempRoot root;
	testsupport::FakeTool systemdRun = testsupport::FakeTool::installOnPath(root, "systemd-run");
	ServiceManager manager;
	ChildProcess server;
	int port = 0;
};

}  // namespace dspconfdtest
