// dspconfd as a process: its command line and exit codes, and a real
// WebSocket client (python3-websockets) over 127.0.0.1 in the private
// network namespace, on a test root with the simulated chip, the board's
// lines, a fake systemd-run and a test notification socket.
#include "DspconfdFixture.h"

using namespace std::chrono_literals;
using namespace dspconfdtest;
using testsupport::ChildProcess;
using testsupport::waitUntil;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

TEST_F(DspconfdTest, WorkedExamplesAnsweredWithTheirTraceLines)
{
	start("kr-mix");
	const std::string out = client({
		"t:{\"Mixer\":{\"In1\":{\"Volume\":null,\"Mute\":true,\"Delay\":{\"a\":1}}}}",
		"t:{\"Interval\":500,\"Mixer\":{\"Out2\":{\"Level\":null}}}",
		"t:{\"Mixer\":{\"Out2\":{\"Level\":null}},\"Interval\":500}",
		"t:{\"Mixer\":{\"In1\":{\"Volume\":-10.5}}}",
		"t:{\"Mixer\": }",
		"t:5",
	});
	EXPECT_EQ(out,
		  "T {\"Mixer\":{\"In1\":{\"Volume\":0,\"Mute\":true}},\"Processed\":true}\n"
		  "T {\"Interval\":500,\"Mixer\":{\"Out2\":{\"Level\":-144}},\"Processed\":true}\n"
		  "T {\"Mixer\":{\"Out2\":{\"Level\":-144}},\"Interval\":500,\"Processed\":true}\n"
		  "T {\"Mixer\":{\"In1\":{\"Volume\":null}},\"Processed\":true}\n"
		  "T {\"Processed\":false}\n"
		  "T {\"Processed\":false}\n");
	const std::string log = server.out();
	EXPECT_THAT(log, HasSubstr("REGEX: [In([1-5])] NAME: [In1]\n"
				   "REGEX: [HP|LP] NAME: [Delay]\n"
				   "Un-known key string detected, all data following key \"Delay\" ignored\n"));
	EXPECT_THAT(log, HasSubstr("REGEX: [In([1-5])] NAME: [Out2]\nREGEX: [Out([1-5])] NAME: [Out2]\n"));
	EXPECT_THAT(log, HasSubstr("Received: {\"Mixer\": }\n"));
	EXPECT_THAT(server.err(), HasSubstr("Error(10): Invalid value.\n"));
	EXPECT_THAT(server.err(), HasSubstr("Error(0): Terminate parsing due to Handler error.\n"));
	EXPECT_THAT(log, HasSubstr(std::string(DSPCONFD_BIN) + " : Listening to 127.0.0.1:" + std::to_string(port)));
}

TEST_F(DspconfdTest, BinaryRequestGetsBinaryReplyAndNulEndsTheText)
{
	start("kr-mix");
	const std::string out = client({"b:{\"Mixer\":{\"In2\":{\"Mute\":null}}}",
					 "z:{\"Mixer\":{\"In2\":{\"Mute\":null}}}"});
	EXPECT_EQ(out,
		  "B {\"Mixer\":{\"In2\":{\"Mute\":false}},\"Processed\":true}\n"
		  "T {\"Mixer\":{\"In2\":{\"Mute\":false}},\"Processed\":true}\n");
}

TEST_F(DspconfdTest, SettingsRewrittenAtomicallyOnlyOnChangingWrites)
{
	start("kr-mix");
	struct stat before {}, after {};
	ASSERT_EQ(stat(root.path("/etc/korvane/mixer.json").c_str(), &before), 0);
	EXPECT_EQ(before.st_mode & 0777, 0664u);
	client({"t:{\"Mixer\":{\"In3\":{\"Volume\":null,\"Mute\":false}}}"});
	ASSERT_EQ(stat(root.path("/etc/korvane/mixer.json").c_str(), &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino) << "a read and an unchanged write rewrote the file";

	client({"t:{\"Mixer\":{\"In3\":{\"Volume\":-10}}}"});
	ASSERT_EQ(stat(root.path("/etc/korvane/mixer.json").c_str(), &after), 0);
	EXPECT_NE(after.st_ino, before.st_ino) << "the file was not replaced by a rename";
	EXPECT_THAT(root.read("/etc/korvane/mixer.json"), HasSubstr("-10"));
}

TEST_F(DspconfdTest, SecondClientClosedWith1000WhileTheFirstGoesOn)
{
	start("kr-mix");
	const std::string out = client({"t:{\"Mixer\":{\"In1\":{\"Mute\":null}}}", "second",
					 "t:{\"Mixer\":{\"In1\":{\"Mute\":true}}}"});
	EXPECT_EQ(out,
		  "T {\"Mixer\":{\"In1\":{\"Mute\":false}},\"Processed\":true}\n"
		  "CLOSED 1000\n"
		  "T {\"Mixer\":{\"In1\":{\"Mute\":true}},\"Processed\":true}\n");
	// The writer's disconnection hands off once; the refused client's nothing.
	ASSERT_TRUE(waitUntil([this] { return !systemdRun.calls().empty(); }, 20s));
	EXPECT_EQ(systemdRun.calls(),
		  (std::vector<std::vector<std::string>>{
			  {"--no-block", "--service-type=idle", "/usr/local/bin/transfer_device_config", "ToServer"}}));
}

TEST_F(DspconfdTest, ReaderHandsOffNothingWriterOnce)
{
	start("kr-mix");
	client({"t:{\"Mixer\":{\"Out1\":{\"Volume\":null}}}"});
	client({"t:{\"Mixer\":{\"Out1\":{\"Volume\":-3}}}"});
	ASSERT_TRUE(waitUntil([this] { return count(server.out(), "onDisconnect called") == 2; }, 20s));
	ASSERT_TRUE(waitUntil([this] { return !systemdRun.calls().empty(); }, 20s));
	// A third client that only reads: the flag was cleared by the hand-off.
	client({"t:{\"Mixer\":{\"Out1\":{\"Volume\":null}}}"});
	ASSERT_TRUE(waitUntil([this] { return count(server.out(), "onDisconnect called") == 3; }, 20s));
	EXPECT_EQ(systemdRun.calls().size(), 1u);
}

TEST_F(DspconfdTest, TwoSighupsInOnePollPrintOneReloadLine)
{
	start("kr-mix");
	kill(server.pid(), SIGHUP);
	kill(server.pid(), SIGHUP);
	const std::string line = "SIGHUP received, reloading presets\n";
	ASSERT_TRUE(waitUntil([&] { return count(server.out(), line) >= 1; }, 20s));
	// A later one makes the next line: the first two made exactly one.
	kill(server.pid(), SIGHUP);
	ASSERT_TRUE(waitUntil([&] { return count(server.out(), line) >= 2; }, 20s));
	EXPECT_EQ(count(server.out(), line), 2u);
}

TEST_F(DspconfdTest, NextClientServedAfterOversizedAndTornMessages)
{
	start("kr-mix");
	EXPECT_EQ(client({"big"}), "CLOSED 1009\n");
	// A client that goes away in the middle of a frame.
	{
		int s = socket(AF_INET, SOCK_STREAM, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_port = htons(static_cast<uint16_t>(port));
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
		const std::string upgrade =
			"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
			"Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
		ASSERT_EQ(write(s, upgrade.data(), upgrade.size()), static_cast<ssize_t>(upgrade.size()));
		char buf[512];
		ASSERT_GT(read(s, buf, sizeof buf), 0);
		const unsigned char partial[] = {0x81, 0xFE, 0x01, 0x00, 1, 2, 3, 4, '{', '"'};
		ASSERT_EQ(write(s, partial, sizeof partial), static_cast<ssize_t>(sizeof partial));
		close(s);
	}
	ASSERT_TRUE(waitUntil([this] { return count(server.out(), "onDisconnect called") >= 2; }, 20s));
	EXPECT_EQ(client({"t:{}"}), "T {\"Processed\":true}\n");
}

TEST_F(DspconfdTest, PowerAmplifierTree)
{
	start("KR-PW500");
	const std::string out = client({
		"t:{\"krpwxxx\":{\"In5\":{\"Phantom\":true},\"In1\":{\"Mode\":\"mic\"},"
		"\"Ducker\":{\"Master\":\"IN5\"},\"Router\":{\"CG23\":-10}}}",
		// Inputs muted (line 77 at 0): clip masked, protection echoed.
		"t:{\"krpwxxx\":{\"Router\":{\"CG23\":null},\"InProtection\":false,\"Out6\":{\"Clip\":null}}}",
	});
	EXPECT_EQ(out,
		  "T {\"krpwxxx\":{\"In5\":{},\"In1\":{\"Mode\":null},\"Ducker\":{\"Master\":null},"
		  "\"Router\":{\"CG23\":-10}},\"Processed\":true}\n"
		  "T {\"krpwxxx\":{\"Router\":{\"CG23\":-10},\"InProtection\":false,\"Out6\":{\"Clip\":false}},"
		  "\"Processed\":true}\n");
	EXPECT_THAT(server.out(), HasSubstr("Un-known key string detected, all data following key \"Phantom\" ignored"));
}

TEST_F(DspconfdTest, ListeningFailureExitsOne)
{
	const int taken = testsupport::freePort();
	int s = socket(AF_INET, SOCK_STREAM, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(static_cast<uint16_t>(taken));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
	ASSERT_EQ(listen(s, 1), 0);
	ChildProcess p({DSPCONFD_BIN, "--device", "kr-mix", "--port", std::to_string(taken)});
	EXPECT_EQ(p.wait(60s), 1);
	EXPECT_THAT(p.err(), HasSubstr("cannot listen on 127.0.0.1:" + std::to_string(taken)));
	// The line a client waits for before it connects.
	EXPECT_THAT(p.out(), Not(HasSubstr("Listening to")));
	EXPECT_FALSE(manager.ready());
	close(s);
}

// A client that reads is served however much it asks at once: past the
// limit of waiting replies the server holds its requests back instead of
// closing it, and answers every one, in order.
struct ReadingClient {
	const char* name;
	double perSecond;  // requests sent at most; 0: back to back
	double readRate;   // bytes a second taken; 0: as fast as they come
	std::vector<std::string> requests;
	std::vector<std::string> replies;  // as ws_client.py prints them
	std::string keptBoost;             // In1's first stage's at the end
};

TEST_F(DspconfdTest, AClientThatReadsGetsEveryReplyHoweverMuchItAsks)
{
	start("kr-mix");
	// In1's first stage lifted: each of its curves peaks at the boost.
	const std::string lift = R"(t:{"Mixer":{"In1":{"EQP":{"S1":{"Enable":true,"Boost":6}}}}})";
	const std::string lifted = R"(T {"Mixer":{"In1":{"EQP":{"S1":{"Enable":true,"Boost":6.0}}}},"Processed":true})";
	ReadingClient burst{"20 requests back to back, six 4096-point curves each", 0, 0, {}, {}, "6.0"};
	for (int i = 1; i <= 20; i++) {
		std::string curves, summaries;
		for (int c = 0; c < 6; c++) {
			curves += std::string(c ? "," : "") + R"("PlotSamples":4096)";
			summaries += std::string(c ? "," : "") + R"("PlotSamples":"4096 points, peak 6.0")";
		}
		const std::string volume = R"({"Mixer":{"In2":{"Volume":-)" + std::to_string(i) + R"(},"In1":{"EQP":{)";
		burst.requests.push_back(volume + curves + "}}}}");
		burst.replies.push_back("T " + volume + summaries + R"(}}},"Processed":true})");
	}
	// A slider drag of 4.5 s: 60 boosts a second, each with the curve it
	// makes, read at about 160 KB/s. Each curve peaking at its own boost
	// shows that write reached the stage before the next was walked.
	ReadingClient drag{"a slider drag read slowly", 60, 160000, {}, {}, ""};
	for (int i = 0; i < 270; i++) {
		char boost[16];
		std::snprintf(boost, sizeof boost, "%.1f", 0.5 * (1 + i % 24));
		const std::string stage = R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + std::string(boost) + "},";
		drag.requests.push_back(stage + R"("PlotSamples":1024}}}})");
		drag.replies.push_back("T " + stage + R"("PlotSamples":"1024 points, peak )" + boost +
				       R"("}}},"Processed":true})");
		drag.keptBoost = boost;
	}
	const std::string held = "reads slower than it asks: its requests wait";
	size_t clients = 0;
	for (const ReadingClient* c : {&burst, &drag}) {
		SCOPED_TRACE(c->name);
		std::string requests, expected = lifted + "\n";
		for (size_t i = 0; i < c->requests.size(); i++) {
			requests += c->requests[i] + "\n";
			expected += c->replies[i] + "\n";
		}
		// The stage keeps the last boost written.
		expected += R"(T {"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + c->keptBoost + R"(}}}},"Processed":true})" + "\n";
		root.write("/requests", requests);
		char flood[64];
		std::snprintf(flood, sizeof flood, "flood:%g:%g:", c->perSecond, c->readRate);
		EXPECT_EQ(client({lift, flood + root.path("/requests"), R"(t:{"Mixer":{"In1":{"EQP":{"S1":{"Boost":null}}}}})"}),
			  expected);
		clients++;
		ASSERT_TRUE(waitUntil([&] { return count(server.out(), "onDisconnect called") == clients; }, 20s));
		// The replies did pile up past the limit: the case shows what it should.
		EXPECT_EQ(count(server.out(), held), clients);
	}
	EXPECT_THAT(server.out(), Not(HasSubstr("(1008)")));
}

struct UsageCase {
	std::vector<std::string> args;
	std::string out;  // expected on standard output ("" : nothing checked but absence of Listening)
	std::string err;  // expected whole standard error
};

TEST_F(DspconfdTest, UsageCasesEndWithTheirLinesAndStatusOne)
{
	const std::string bin = DSPCONFD_BIN;
	const std::string usage = "Syntax: " + bin +
				  " --device <device type> --port [<port number>]\nWhere:\n"
				  "\t<device type>=kr-mix/KR-TWXXX/KR-TWXXX-G2/KR-QDXXX/KR-QDXXX-G2/kr-zr25/kr-zr45p/"
				  "kr-m730/KR-PWXXX/kr-obx07/kr-zr450p/kr-lnk25p2/kr-rkt07\n";
	const std::vector<UsageCase> cases = {
		{{}, "", bin + ": Device type not specified\n" + usage},
		{{"--device", "kr-mixer"}, "",
		 bin + ": Device type not specified\n" + bin + ": Invalid parameter(s) kr-mixer\n" + usage},
		{{"--device", "kr-mix", "stray"}, "", bin + ": Invalid parameter(s) stray\n" + usage},
		{{"--port", "--device", "kr-mix", "x"}, bin + ": Using default port 9000\n",
		 bin + ": Invalid parameter(s) x\n" + usage},
		{{"--port", "abc", "--device", "kr-mix", "x"}, bin + ": Invalid port number abc using default port 9000\n",
		 bin + ": Invalid parameter(s) x\n" + usage},
		{{"--port=70000", "--device=kr-mix", "x"}, bin + ": Invalid port number 70000 using default port 9000\n",
		 bin + ": Invalid parameter(s) x\n" + usage},
		{{"--port=0", "--device=kr-mix", "x"}, bin + ": Invalid port number 0 using default port 9000\n",
		 bin + ": Invalid parameter(s) x\n" + usage},
		{{"--port", "9100", "--device", "kr-mix", "--bogus", "x"}, "",
		 bin + ": Invalid parameter(s) --bogus, x\n" + usage},
		// A cluster of unknown short options is one word, named as written.
		{{"--device", "kr-mix", "-xy"}, "", bin + ": Invalid parameter(s) -xy\n" + usage},
		{{"stray", "-x", "--device", "kr-mix", "-yz", "--bogus=1"}, "",
		 bin + ": Invalid parameter(s) -x, -yz, --bogus=1, stray\n" + usage},
		{{"--device"}, "", bin + ": Missing argument for --device\n" + bin + ": Device type not specified\n" + usage},
		{{"--device", "kr-mix", "--device", "KR-PW500"}, "",
		 bin + ": Can not create an instance of PWMXconfig  while an instance of MixerConfig exists!\n"},
	};
	for (const auto& c : cases) {
		std::vector<std::string> argv = {bin};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		ChildProcess p(argv);
		EXPECT_EQ(p.wait(60s), 1) << ::testing::PrintToString(c.args);
		// The model's own lines come first when a device was taken.
		const std::string err = p.err();
		EXPECT_TRUE(err.size() >= c.err.size() && err.compare(err.size() - c.err.size(), c.err.size(), c.err) == 0)
			<< ::testing::PrintToString(c.args) << "\n" << err;
		EXPECT_THAT(p.out(), HasSubstr(c.out)) << ::testing::PrintToString(c.args);
		EXPECT_THAT(p.out(), Not(HasSubstr("Listening"))) << ::testing::PrintToString(c.args);
	}
}

}  // namespace
