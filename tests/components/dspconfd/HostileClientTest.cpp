// Clients that break the rules, against the real dspconfd: none of them
// may wipe the settings, make the server hold their replies without end or
// keep the next client out. Each is followed by a well-behaved client
// (python3-websockets) that must be served, while the hostile connections
// are still open on the client side.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DspconfdFixture.h"
#include "RawWsClient.h"
#include "RenameCounter.h"

using namespace std::chrono_literals;
using namespace dspconfdtest;
using testsupport::waitUntil;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kMixerFile = "/etc/korvane/mixer.json";

size_t occurrences(const std::string& text, const std::string& what)
{
	return count(text, what);
}

std::string repeat(const std::string& member, size_t n)
{
	std::string out;
	for (size_t i = 0; i < n; i++)
		out += (i ? "," : "") + member;
	return out;
}

class HostileClients : public DspconfdTest {
protected:
	size_t disconnects() const { return count(server.out(), "onDisconnect called"); }

	// A well-behaved client gets its answer.
	void served()
	{
		EXPECT_EQ(client({"t:{\"Mixer\":{\"In2\":{\"Mute\":null}}}"}),
			  "T {\"Mixer\":{\"In2\":{\"Mute\":false}},\"Processed\":true}\n")
			<< server.out();
	}

	std::string ask(RawConnection& c, const std::string& text)
	{
		EXPECT_TRUE(c.sendText(text));
		const RawFrame f = c.read();
		EXPECT_TRUE(f.ok && !f.close) << text.substr(0, 200);
		return f.payload;
	}

	// Hostile connections left open until the test ends.
	std::vector<std::unique_ptr<RawConnection>> open;
};

struct Hostile {
	const char* name;
	// Whether the case's own client upgraded and has left by its end.
	bool leaves;
	std::function<void()> act;
};

TEST_F(HostileClients, NoneDoesLastingHarmAndTheNextClientIsServed)
{
	// Fewer descriptors than the flood below opens connections.
	start("kr-mix", 256);
	const std::string name128(128, 'n');
	const std::vector<Hostile> table = {
		{"labels far beyond a front end's", true,
		 [&] {
			 RawConnection c(port);
			 ASSERT_TRUE(c.upgrade());
			 const std::string before = root.read(kMixerFile);
			 EXPECT_EQ(ask(c, R"({"Mixer":{"In1":{"Name":")" + std::string(5 * 1024 * 1024, 'x') + R"("}}})"),
				   R"({"Mixer":{"In1":{"Name":null}},"Processed":true})");
			 EXPECT_EQ(ask(c, R"({"Mixer":{"Out1":{"Color":")" + std::string(129, 'c') + R"("}}})"),
				   R"({"Mixer":{"Out1":{"Color":null}},"Processed":true})");
			 EXPECT_EQ(root.read(kMixerFile), before) << "a refused label was written";
			 // The longest label taken (the next cases read it back).
			 EXPECT_EQ(ask(c, R"({"Mixer":{"In1":{"Name":")" + name128 + R"("}}})"),
				   R"({"Mixer":{"In1":{"Name":")" + name128 + R"("}},"Processed":true})");
			 EXPECT_THAT(root.read(kMixerFile), HasSubstr(name128));
		 }},
		{"one key repeated 1500 times", true,
		 [&] {
			 RawConnection c(port);
			 ASSERT_TRUE(c.upgrade());
			 RenameCounter renames(root.path("/etc/korvane"), "mixer.json");
			 const std::string reply =
				 ask(c, R"({"Mixer":{"In1":{"EQP":{)" + repeat(R"("PlotSamples":4096)", 1500) + "}}}}");
			 // Eight curves, then refusals; the file rewritten once.
			 EXPECT_EQ(occurrences(reply, "[["), 8u);
			 EXPECT_EQ(occurrences(reply, "\"PlotSamples\":null"), 1492u);
			 EXPECT_LT(reply.size(), 2u * 1024 * 1024);
			 EXPECT_EQ(renames.count(), 1u);
			 // Writes of a key again and again: one rewrite as well.
			 std::string volumes;
			 for (int i = 0; i < 20; i++)
				 volumes += (i ? "," : "") + std::string(R"("Volume":)") + std::to_string(-10 - i % 2);
			 ask(c, R"({"Mixer":{"In4":{)" + volumes + "}}}");
			 EXPECT_EQ(renames.count(), 2u);
		 }},
		{"a client that sends and never reads", true,
		 [&] {
			 const size_t before = disconnects();
			 // A small receive buffer: little of the replies fits on its side.
			 open.push_back(std::make_unique<RawConnection>(port, 4096));
			 RawConnection& c = *open.back();
			 ASSERT_TRUE(c.upgrade());
			 // Each request asks for its label 400 times: about 55 KB of reply.
			 const std::string request =
				 RawConnection::frame(R"({"Mixer":{"In1":{)" + repeat(R"("Name":null)", 400) + "}}}");
			 for (int i = 0; i < 5000; i++) {
				 if (!c.write(request))
					 break;
				 if (i % 25 == 24 && server.out().find("does not read its replies") != std::string::npos)
					 break;
			 }
			 // Past the limit its requests wait (all read, the repeated
			 // ones taking each other's place); once it has taken nothing
			 // for the grace period (a minute), it is closed.
			 const std::string held = "reads slower than it asks: its requests wait";
			 const std::string closed = "does not read its replies: closing it (1008)";
			 ASSERT_TRUE(waitUntil([&] { return server.out().find(held) != std::string::npos; }, 30s))
				 << server.out();
			 ASSERT_TRUE(waitUntil([&] { return server.out().find(closed) != std::string::npos; }, 90s))
				 << server.out();
			 EXPECT_LT(server.out().find(held), server.out().find(closed));
			 ASSERT_TRUE(waitUntil([&] { return disconnects() > before; }, 30s)) << server.out();
		 }},
		{"connections that never upgrade", false,
		 [&] {
			 // One alone is closed by the server before long.
			 RawConnection lone(port);
			 ASSERT_TRUE(lone.connected());
			 EXPECT_TRUE(lone.waitEnd(60s)) << "a silent connection was never closed";
			 // More of them than descriptors.
			 for (int i = 0; i < 300; i++) {
				 open.push_back(std::make_unique<RawConnection>(port));
				 ASSERT_TRUE(open.back()->connected()) << i;
			 }
		 }},
		{"bytes right behind the upgrade request", true,
		 [&] {
			 RawConnection c(port);
			 ASSERT_TRUE(c.upgrade(RawConnection::frame(R"({"Mixer":{"In2":{"Mute":null}}})") +
					       RawConnection::frame(R"({"Mixer":{"In3":{"Mute":null}}})")));
			 RawFrame first = c.read();
			 EXPECT_EQ(first.payload, R"({"Mixer":{"In2":{"Mute":false}},"Processed":true})");
			 RawFrame second = c.read();
			 EXPECT_EQ(second.payload, R"({"Mixer":{"In3":{"Mute":false}},"Processed":true})");
		 }},
	};
	for (const auto& h : table) {
		SCOPED_TRACE(h.name);
		const size_t before = disconnects();
		h.act();
		// The case's own client is gone before the next one comes.
		if (h.leaves) {
			ASSERT_TRUE(waitUntil([&] { return disconnects() > before; }, 30s)) << server.out();
		}
		served();
	}
	EXPECT_TRUE(server.running());
}

// With the descriptors nearly all taken, silent connections give way to
// one that upgrades, and the server accepts again instead of spinning.
TEST_F(HostileClients, SilentConnectionsGiveWayWhenDescriptorsRunOut)
{
	start("kr-mix");
	size_t atRest = 0;
	for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(server.pid()) + "/fd"))
		atRest++;
	server.stop(9);
	// Room for four connections beyond what the server holds at rest.
	start("kr-mix", static_cast<int>(atRest + 4));
	for (int i = 0; i < 300; i++) {
		open.push_back(std::make_unique<RawConnection>(port));
		ASSERT_TRUE(open.back()->connected()) << i;
	}
	served();
	EXPECT_TRUE(server.running());
}

// A label far beyond the bound was saved at once and made the next start
// refuse the whole file, every value reset. Now it is refused, and the
// next start has every value it had.
TEST_F(HostileClients, AnOversizedLabelCostsNothingAtTheNextStart)
{
	start("kr-mix");
	{
		RawConnection c(port);
		ASSERT_TRUE(c.upgrade());
		EXPECT_EQ(ask(c, R"({"Mixer":{"In3":{"Volume":-12,"Name":")" + std::string(5 * 1024 * 1024, 'x') + R"("}}})"),
			  R"({"Mixer":{"In3":{"Volume":-12,"Name":null}},"Processed":true})");
	}
	ASSERT_TRUE(waitUntil([&] { return disconnects() == 1; }, 30s)) << server.out();
	server.stop(9);
	start("kr-mix");
	EXPECT_EQ(client({"t:{\"Mixer\":{\"In3\":{\"Volume\":null}}}"}),
		  "T {\"Mixer\":{\"In3\":{\"Volume\":-12}},\"Processed\":true}\n");
	EXPECT_FALSE(root.exists(kMixerFile + ".bad"));
}

// The hand-off tool's children may outlive the server: they must hold none
// of its descriptors, or a restarted server cannot listen on its port.
TEST_F(HostileClients, TheHandOffsChildrenKeepNoDescriptorOfTheServer)
{
	const std::string pidFile = root.path("/handoff.pid");
	const std::string fdFile = root.path("/handoff.fds");
	{
		std::ofstream script(systemdRun.script, std::ios::trunc);
		script << "#!/bin/sh\n"
		       << "ls -l /proc/$$/fd > " << fdFile << "\n"
		       << "sleep 300 </dev/null >/dev/null 2>&1 &\n"
		       << "echo $! > " << pidFile << ".part && mv " << pidFile << ".part " << pidFile << "\n";
	}
	start("kr-mix");
	EXPECT_EQ(client({"t:{\"Mixer\":{\"In1\":{\"Mute\":true}}}"}),
		  "T {\"Mixer\":{\"In1\":{\"Mute\":true}},\"Processed\":true}\n");
	ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(pidFile); }, 30s)) << server.out();
	pid_t child = 0;
	std::ifstream(pidFile) >> child;
	ASSERT_GT(child, 0);
	EXPECT_THAT(testsupport::readFile(fdFile), Not(HasSubstr("socket:")));

	server.stop(9);
	start("kr-mix");
	EXPECT_THAT(server.err(), Not(HasSubstr("cannot listen")));
	EXPECT_EQ(client({"t:{\"Mixer\":{\"In1\":{\"Mute\":null}}}"}),
		  "T {\"Mixer\":{\"In1\":{\"Mute\":true}},\"Processed\":true}\n");
	kill(child, SIGKILL);
}

// The memory of the server, from /proc: resident now, and at its peak.
size_t statusKiB(pid_t pid, const std::string& field)
{
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind(field + ":", 0) == 0)
			return std::stoul(line.substr(field.size() + 1));
	return 0;
}

// A client that never reads sends eight megabytes of one small read:
// what the server holds for it (replies queued, requests waiting) is
// counted as the memory it takes and stays within its bounds (4 MiB of
// replies, the requests as they came up to 1 MiB), and it is given back
// when the client goes. The server held 360 MB for it, and kept them.
TEST_F(HostileClients, AFloodFromAClientThatNeverReadsStaysWithinItsBoundsAndIsGivenBack)
{
	start("kr-mix");
	// Its own memory at rest, after a client has come and gone.
	served();
	ASSERT_TRUE(waitUntil([&] { return disconnects() == 1; }, 30s)) << server.out();
	const size_t before = statusKiB(server.pid(), "VmRSS");
	const std::string one = RawConnection::frame(R"({"Mixer":{"In1":{"Volume":null}}})");
	std::string burst;
	while (burst.size() < 64 * 1024)
		burst += one;
	{
		RawConnection c(port, 4096);
		ASSERT_TRUE(c.upgrade());
		for (size_t sent = 0; sent < 8 * 1024 * 1024; sent += burst.size())
			ASSERT_TRUE(c.write(burst));
		ASSERT_TRUE(waitUntil([&] { return server.out().find("its requests wait") != std::string::npos; }, 30s))
			<< server.out().substr(0, 4000);
	}
	ASSERT_TRUE(waitUntil([&] { return disconnects() == 2; }, 30s)) << server.out().substr(0, 4000);
	// Its peak, the whole flood taken.
	EXPECT_LT(statusKiB(server.pid(), "VmHWM"), before + 32 * 1024) << "KiB at rest " << before;
	// Given back once it has gone.
	size_t after = 0;
	EXPECT_TRUE(waitUntil(
		[&] {
			after = statusKiB(server.pid(), "VmRSS");
			return after < before + 4 * 1024;
		},
		10s))
		<< "KiB at rest " << before << ", after the client left " << after;
	served();
}

}  // namespace
