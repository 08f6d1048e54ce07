// dspconfd and a client on a slow link, against the real program: a client
// that reads its socket at a set pace with a small receive buffer
// (ws_paced_client.py, python3-websockets' own frames over a socket it
// reads itself). Past the bound of waiting replies its requests wait; it
// must still be served however slowly it reads, and its pings and its
// close must be answered ahead of what its requests wait for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "DspconfdFixture.h"

using namespace std::chrono_literals;
using namespace dspconfdtest;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

const std::string kHeld = "reads slower than it asks: its requests wait";

// ws_paced_client.py with a line on its standard input for its "wait".
class PacedClient {
public:
	PacedClient(const testsupport::TempRoot& root, int port, int receiveBuffer, const std::vector<std::string>& steps)
		: fifo_(root.path("/paced-client.in"))
	{
		::mkfifo(fifo_.c_str(), 0600);
		// Read-write: opening does not wait for the reader.
		fd_ = ::open(fifo_.c_str(), O_RDWR | O_CLOEXEC);
		std::vector<std::string> argv = {"/bin/sh", "-c", "exec /usr/bin/python3 \"$@\" < \"$0\"", fifo_,
						 DSPCONFD_PACED_CLIENT, std::to_string(port), std::to_string(receiveBuffer)};
		argv.insert(argv.end(), steps.begin(), steps.end());
		proc_ = ChildProcess(argv);
	}
	~PacedClient()
	{
		proc_.stop();
		::close(fd_);
		::unlink(fifo_.c_str());
	}
	void go() { (void)!::write(fd_, "go\n", 3); }
	int wait() { return proc_.wait(600s); }
	std::string out() const { return proc_.out(); }
	std::string err() const { return proc_.err(); }
	// Its output lines.
	std::vector<std::string> lines() const
	{
		std::vector<std::string> out;
		const std::string text = proc_.out();
		for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
			out.push_back(text.substr(at, end - at));
		return out;
	}

private:
	std::string fifo_;
	int fd_ = -1;
	ChildProcess proc_;
};

class SlowLink : public DspconfdTest {
protected:
	size_t disconnects() const { return count(server.out(), "onDisconnect called"); }
	// The server's lines but the curves' point trace.
	std::string log() const
	{
		std::string out;
		const std::string text = server.out();
		for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
			if (text[at] < '0' || text[at] > '9')
				out += text.substr(at, std::min<size_t>(end - at, 200)) + "\n";
		return out;
	}

	// A file of the requests, one a line.
	std::string requests(const std::string& name, const std::vector<std::string>& texts)
	{
		std::string all;
		for (const auto& t : texts)
			all += t + "\n";
		root.write("/" + name, all);
		return root.path("/" + name);
	}

	static std::string sixCurves(const std::string& before = "")
	{
		std::string s = R"({"Mixer":{)" + before + R"("In1":{"EQP":{)";
		for (int c = 0; c < 6; c++)
			s += std::string(c ? "," : "") + R"("PlotSamples":4096)";
		return s + "}}}}";
	}
};

struct Pace {
	const char* name;
	const char* pace;  // ws_paced_client.py's "pace:<bytes>:<seconds>"
};

// A slider drag with curves, read at the paces that were cut off (1008)
// when the acknowledged bytes stood still for 5 s: every reply comes, in
// order, each curve peaking at its own boost, and the last boost is kept.
TEST_F(SlowLink, AClientThatKeepsReadingIsServedHoweverSlowly)
{
	start("kr-mix");
	std::vector<std::string> drag, expected;
	std::string boost;
	for (int i = 0; i < 60; i++) {
		char b[16];
		std::snprintf(b, sizeof b, "%.1f", 0.5 * (1 + i % 24));
		boost = b;
		const std::string stage = R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + boost + "},";
		drag.push_back(stage + R"("PlotSamples":4096}}}})");
		expected.push_back("T " + stage + R"("PlotSamples":"4096 points, peak )" + boost + R"("}}},"Processed":true})");
	}
	const std::string file = requests("drag", drag);
	const std::vector<Pace> paces = {
		{"16 KB/s steady", "pace:4096:0.25"},
		{"32 KB every 2 s", "pace:32768:2"},
		{"16 KB every 4 s", "pace:16384:4"},
	};
	size_t clients = 0;
	for (const Pace& p : paces) {
		SCOPED_TRACE(p.name);
		// The drag at its pace, 160 KB more at that pace (the replies'
		// room in the socket: past 128 KB the kernel hears of nothing
		// more until the client has read its buffer), then the rest as
		// fast as it comes.
		PacedClient c(root, port, 64 * 1024,
			      {p.pace, "drag:60:" + file, "read:160000", "pace:0:0", "replies", "close:1000", "end"});
		EXPECT_EQ(c.wait(), 0) << c.err();
		std::vector<std::string> got;
		for (const auto& line : c.lines())
			if (line.rfind("T ", 0) == 0 || line.rfind("CLOSE", 0) == 0)
				got.push_back(line);
		std::vector<std::string> want = expected;
		want.push_back("CLOSE 1000");
		size_t same = 0;
		while (same < got.size() && same < want.size() && got[same] == want[same])
			same++;
		EXPECT_EQ(same, want.size()) << "line " << same << ": " << (same < got.size() ? got[same] : "(none)");
		clients++;
		ASSERT_TRUE(waitUntil([&] { return disconnects() == clients; }, 30s)) << log();
		EXPECT_EQ(count(server.out(), kHeld), clients) << "the replies never waited: the case shows nothing";
	}
	EXPECT_EQ(count(server.out(), "(1008)"), 0u) << log();
	EXPECT_EQ(client({R"(t:{"Mixer":{"In1":{"EQP":{"S1":{"Boost":null}}}}})"}),
		  R"(T {"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + boost + R"(}}}},"Processed":true})" + "\n");
}

// The client's frames are read while its requests wait: a ping sent while
// they are held is answered ahead of the replies to them, and so is a
// close, whose requests still take effect. Held for certain: the requests
// behind the ping were sent after the server said its requests wait, and
// twenty megabytes of replies it has not read are ahead of them.
TEST_F(SlowLink, PingAndCloseAreAnsweredAheadOfHeldRequests)
{
	start("kr-mix");
	const std::string before = requests("before", std::vector<std::string>(20, sixCurves()));
	std::vector<std::string> after;
	for (int k = 1; k <= 8; k++)
		after.push_back(sixCurves(R"("In2":{"Volume":-)" + std::to_string(k) + "},"));
	const std::string held = requests("after", after);
	struct Control {
		const char* name;
		std::vector<std::string> steps;  // after the held requests
		std::string answer;
	};
	const std::vector<Control> controls = {
		{"a ping", {"ping:are you there", "pace:0:0", "replies", "close:1000", "end"}, "PONG are you there"},
		{"a close", {"close:1000", "pace:0:0", "end"}, "CLOSE 1000"},
	};
	size_t clients = 0;
	for (const Control& k : controls) {
		SCOPED_TRACE(k.name);
		std::vector<std::string> steps = {"pace:none", "send:" + before, "wait", "send:" + held};
		steps.insert(steps.end(), k.steps.begin(), k.steps.end());
		PacedClient c(root, port, 64 * 1024, steps);
		ASSERT_TRUE(waitUntil([&] { return count(server.out(), kHeld) > clients; }, 60s)) << log();
		c.go();
		EXPECT_EQ(c.wait(), 0) << c.err();
		const auto lines = c.lines();
		size_t answer = lines.size(), firstHeld = lines.size(), replies = 0;
		for (size_t i = 0; i < lines.size(); i++) {
			if (lines[i] == k.answer && answer == lines.size())
				answer = i;
			if (lines[i].rfind(R"(T {"Mixer":{"In2":)", 0) == 0 && firstHeld == lines.size())
				firstHeld = i;
			replies += lines[i].rfind("T ", 0) == 0;
		}
		ASSERT_LT(answer, lines.size()) << c.out().substr(0, 2000);
		EXPECT_LT(answer, firstHeld) << "answered behind a held request's reply";
		// The pinging client gets every reply; the closing one none of
		// the held requests'.
		if (k.answer.rfind("PONG", 0) == 0)
			EXPECT_EQ(replies, 28u);
		else
			EXPECT_EQ(firstHeld, lines.size()) << "a held request's reply came after the close";
		clients++;
		ASSERT_TRUE(waitUntil([&] { return disconnects() == clients; }, 60s)) << log();
	}
	// The held requests of the client that closed took effect.
	EXPECT_EQ(client({R"(t:{"Mixer":{"In2":{"Volume":null}}})"}),
		  "T {\"Mixer\":{\"In2\":{\"Volume\":-8}},\"Processed\":true}\n");
}

// A slow reader's ping waits behind at most the reply being written and a
// little the kernel holds, not behind megabytes in the server's socket: a
// client's keep-alive (python3-websockets gives a pong 20 s) survives a
// slow link. Counted in bytes the client read before its pong came.
TEST_F(SlowLink, ASlowReadersPongWaitsBehindOneReplyAtMost)
{
	start("kr-mix");
	std::vector<std::string> drag;
	for (int i = 0; i < 30; i++)
		drag.push_back(R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + std::to_string(1 + i % 12) +
			       R"(},"PlotSamples":4096}}}})");
	const std::string file = requests("drag", drag);
	// Megabytes of replies wait when the ping goes: 30 of ~170 KB, of
	// which the client has read about 32 KB.
	PacedClient c(root, port, 64 * 1024,
		      {"pace:16384:0.25", "drag:60:" + file, "ping:slow", "pong", "pace:0:0", "replies", "close:1000",
		       "end"});
	EXPECT_EQ(c.wait(), 0) << c.err();
	long after = -1;
	for (const auto& line : c.lines())
		if (line.rfind("PONG AFTER ", 0) == 0)
			after = std::stol(line.substr(11));
	ASSERT_GE(after, 0) << c.out().substr(0, 2000);
	// One reply (~170 KB), what the kernel holds unsent (64 KB and a
	// segment) and the client's receive buffer (128 KB).
	EXPECT_LT(after, 512 * 1024);
	EXPECT_EQ(count(server.out(), "(1008)"), 0u) << log();
}

// A client's keep-alive pings, one a second, while curve replies of a
// megabyte each come at 160 KB/s: every ping is answered within a second
// of its reading (160 KB read after it was sent), not behind the reply
// under way, and none is left unanswered. A small receive buffer: what the
// client holds unread is not the server's to shorten.
TEST_F(SlowLink, EveryPingIsAnsweredWithinASecondWhileLongRepliesFlow)
{
	start("kr-mix");
	std::vector<std::string> curves;
	for (int k = 1; k <= 4; k++)
		curves.push_back(sixCurves(R"("In2":{"Volume":-)" + std::to_string(k) + "},"));
	const std::string file = requests("curves", curves);
	PacedClient c(root, port, 16 * 1024,
		      {"pace:16384:0.1", "pings:1", "send:" + file, "replies", "pings:0", "close:1000", "end"});
	EXPECT_EQ(c.wait(), 0) << c.err();
	size_t pings = 0, pongs = 0, replies = 0;
	std::vector<long> late;
	for (const auto& line : c.lines()) {
		pings += line.rfind("PING ", 0) == 0;
		replies += line.rfind("T ", 0) == 0;
		if (line.rfind("PONG AFTER ", 0) == 0) {
			pongs++;
			const long after = std::stol(line.substr(11));
			if (after > 160 * 1000)
				late.push_back(after);
		}
	}
	EXPECT_EQ(replies, curves.size());
	// Four megabytes at 160 KB/s: about 25 s of pings.
	EXPECT_GE(pings, 15u) << "the replies came too fast to show anything";
	EXPECT_EQ(pongs, pings);
	EXPECT_THAT(late, ::testing::IsEmpty()) << "bytes read before the pong came";
}

// A client that leaves while its requests wait (a drag read slowly, then
// the page reloaded): their writes take effect in order, the last value
// of each setting counting, with no reply built for it, and the next
// client is served at once with the settings the drag set. Held for
// certain: the drag is sent after the server said its requests wait, and
// the client takes its close answer only then, behind the reply under way.
TEST_F(SlowLink, TheNextClientIsServedAtOnceWithWhatALeavingClientsDragSet)
{
	start("kr-mix");
	std::vector<std::string> drag;
	std::string boost;
	for (int i = 0; i < 400; i++) {
		char b[16];
		std::snprintf(b, sizeof b, "%.1f", 0.5 * (1 + i % 24));
		boost = b;
		// Halfway, another setting in the same request.
		std::string s = std::string(R"({"Mixer":{)") + (i == 200 ? R"("In2":{"Mute":true},)" : "") +
				R"("In1":{"EQP":{"S1":{"Boost":)" + boost + "}";
		for (int c = 0; c < 6; c++)
			s += R"(,"PlotSamples":4096)";
		drag.push_back(s + "}}}}");
	}
	const std::string first = requests("first", std::vector<std::string>(drag.begin(), drag.begin() + 8));
	const std::string rest = requests("rest", std::vector<std::string>(drag.begin() + 8, drag.end()));
	PacedClient c(root, port, 64 * 1024,
		      {"pace:none", "send:" + first, "wait", "send:" + rest, "close:1000", "pace:0:0", "end"});
	ASSERT_TRUE(waitUntil([&] { return count(server.out(), kHeld) == 1; }, 60s)) << log();
	c.go();
	EXPECT_EQ(c.wait(), 0) << c.err();
	// It took the reply under way, then the answer to its close.
	const auto lines = c.lines();
	ASSERT_FALSE(lines.empty());
	EXPECT_EQ(lines.back(), "EOF");
	EXPECT_NE(std::find(lines.begin(), lines.end(), "CLOSE 1000"), lines.end()) << c.out().substr(0, 2000);
	EXPECT_EQ(client({R"(t:{"Mixer":{"In1":{"EQP":{"S1":{"Boost":null}}},"In2":{"Mute":null}}})"}),
		  R"(T {"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + boost +
			  R"(}}},"In2":{"Mute":true}},"Processed":true})" + "\n")
		<< log();
	EXPECT_LT(count(server.out(), "Received: {\"Mixer\":{\"In1\""), drag.size() / 2)
		<< "replies were built for a client that had left";
}

// Where the client's socket cannot be looked up (netlink refused, as by a
// hardened service unit), a client reading 1 KB/s shows what it takes only
// when its window opens again, a minute and more apart: it is kept, and
// the failed lookup is said once. Its requests wait for certain: six
// megabytes of replies are asked at once.
TEST_F(SlowLink, AReaderAt1KBpsIsKeptWhereItsSocketCannotBeLookedUp)
{
	launcher = {REFUSE_NETLINK};
	start("kr-mix");
	const std::string file = requests("curves", std::vector<std::string>(10, sixCurves()));
	// A hundred seconds of reading, past the first long silence.
	PacedClient c(root, port, 64 * 1024,
		      {"pace:1024:1", "send:" + file, "read:100000", "close:1000", "pace:0:0", "end"});
	EXPECT_EQ(c.wait(), 0) << c.err();
	const auto lines = c.lines();
	EXPECT_NE(std::find(lines.begin(), lines.end(), "CLOSE 1000"), lines.end()) << c.out().substr(0, 2000);
	EXPECT_EQ(count(server.out(), "(1008)"), 0u) << log();
	EXPECT_EQ(count(server.out(), kHeld), 1u) << "its requests never waited: the case shows nothing";
	EXPECT_EQ(count(server.out(), "its socket cannot be looked up (Address family not supported by protocol)"), 1u)
		<< log();
}

}  // namespace
