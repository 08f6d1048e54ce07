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
#include <optional>
#include <string>
#include <vector>

#include "DspconfdFixture.h"
#include "LostPackets.h"
#include "RawWsClient.h"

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
	// Whether `line` is among its output lines, waiting for it.
	bool waitLine(const std::string& line, std::chrono::milliseconds t)
	{
		return waitUntil([&] { return ("\n" + out()).find("\n" + line + "\n") != std::string::npos; }, t);
	}
	// Its address as the server names it.
	std::string address() const
	{
		for (const auto& line : lines())
			if (line.rfind("PORT ", 0) == 0)
				return "127.0.0.1:" + line.substr(5);
		return "";
	}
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

	static std::string sixCurves(const std::string& before = "", int curves = 6)
	{
		std::string s = R"({"Mixer":{)" + before + R"("In1":{"EQP":{)";
		for (int c = 0; c < curves; c++)
			s += std::string(c ? "," : "") + R"("PlotSamples":4096)";
		return s + "}}}}";
	}

	// A drag of In1's first boost, each position with its curve, and
	// halfway a mute of `muted`; the drag's last boost.
	static std::vector<std::string> drag(size_t positions, int shift, const std::string& muted, std::string& last)
	{
		std::vector<std::string> out;
		for (size_t i = 0; i < positions; i++) {
			char b[16];
			std::snprintf(b, sizeof b, "%.1f", 0.5 * (1 + (static_cast<int>(i) + shift) % 24));
			last = b;
			out.push_back(std::string(R"({"Mixer":{)") +
				      (i == positions / 2 ? R"(")" + muted + R"(":{"Mute":true},)" : "") +
				      R"("In1":{"EQP":{"S1":{"Boost":)" + last + R"(},"PlotSamples":4096}}}})");
		}
		return out;
	}

	// What a new client reads of what such a drag set.
	std::string readBack(const std::string& muted)
	{
		return client({R"(t:{"Mixer":{"In1":{"EQP":{"S1":{"Boost":null}}},")" + muted + R"(":{"Mute":null}}})"});
	}
	static std::string dragSet(const std::string& boost, const std::string& muted)
	{
		return R"(T {"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + boost + R"(}}},")" + muted +
		       R"(":{"Mute":true}},"Processed":true})" + "\n";
	}

	struct Link {
		const char* name;
		const char* pace;
		int curves;	 // per request
		int requests;
		long second;	 // what it reads in a second
	};

	// A client's keep-alive pings, one a second, while curve replies come
	// at the link's pace: every ping is answered within a second of its
	// reading (what it reads in a second, read after it was sent), not
	// behind the reply under way, and none is left unanswered. A small
	// receive buffer: what the client holds unread is not the server's to
	// shorten.
	void pingsWhileRepliesFlow(const Link& l)
	{
		std::vector<std::string> curves;
		for (int k = 1; k <= l.requests; k++)
			curves.push_back(sixCurves(R"("In2":{"Volume":-)" + std::to_string(k) + "},", l.curves));
		const std::string file = requests("curves", curves);
		PacedClient c(root, port, 16 * 1024,
			      {l.pace, "pings:1", "send:" + file, "replies", "pings:0", "close:1000", "end"});
		EXPECT_EQ(c.wait(), 0) << c.err();
		size_t pings = 0, pongs = 0, replies = 0;
		std::vector<long> late;
		for (const auto& line : c.lines()) {
			pings += line.rfind("PING ", 0) == 0;
			replies += line.rfind("T ", 0) == 0;
			if (line.rfind("PONG AFTER ", 0) == 0) {
				pongs++;
				const long after = std::stol(line.substr(11));
				if (after > l.second)
					late.push_back(after);
			}
		}
		EXPECT_EQ(replies, curves.size());
		EXPECT_GE(pings, 15u) << "the replies came too fast to show anything";
		EXPECT_EQ(pongs, pings);
		EXPECT_THAT(late, ::testing::IsEmpty()) << "bytes read before the pong came";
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

// Pings while curve replies come at 160 KB/s (a megabyte each) and at
// 16 KB/s (where one 16 KB frame takes a second).
TEST_F(SlowLink, EveryPingIsAnsweredWithinASecondWhileLongRepliesFlow)
{
	start("kr-mix");
	const std::vector<Link> links = {
		// Four megabytes: about 25 s of pings.
		{"160 KB/s", "pace:16384:0.1", 6, 4, 160 * 1000},
		// Four curves, 400 KB: about 25 s.
		{"16 KB/s", "pace:1638:0.1", 1, 4, 16 * 1000},
	};
	for (const Link& l : links) {
		SCOPED_TRACE(l.name);
		pingsWhileRepliesFlow(l);
	}
}

// The same at 16 KB/s where the client's socket cannot be looked up
// (netlink refused): its pace is judged by what it acknowledges and the
// window it offers. Its pongs piled up, up to 81 s late.
TEST_F(SlowLink, EveryPingIsAnsweredWithinASecondWhereTheSocketCannotBeLookedUp)
{
	launcher = {REFUSE_NETLINK};
	start("kr-mix");
	pingsWhileRepliesFlow({"16 KB/s", "pace:1638:0.1", 1, 4, 16 * 1000});
	EXPECT_EQ(count(server.out(), "its socket cannot be looked up"), 1u) << log();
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

// A client whose requests wait and that then takes nothing more while its
// socket stays open: one that stops reading (a page whose script hangs),
// one whose packets are lost (a relay whose browser went away). When it is
// cut off (1008, after the stall grace) the writes that waited take effect
// in order, as when a client leaves by itself, and its disconnection is
// handed on at the cut, not once it has taken its close frame (it never
// does): the next client, connecting as soon as the cut is said, is served
// with the drag's last values, its connection coming after the cut
// client's disconnection.
TEST_F(SlowLink, AClientCutOffForTakingNothingHasItsWritesDoneAndTheNextServedAtOnce)
{
	start("kr-mix");
	const std::string fill = requests("fill", std::vector<std::string>(8, sixCurves()));
	struct Stall {
		const char* name;
		bool lost;
		int shift;		 // where its drag ends
		const char* muted;	 // what it mutes halfway
	};
	const std::vector<Stall> stalls = {
		{"it stops reading", false, 7, "In2"},
		{"its packets are lost", true, 14, "In3"},
	};
	size_t clients = 0;
	for (const Stall& st : stalls) {
		SCOPED_TRACE(st.name);
		std::string boost;
		const std::string file = requests("drag", drag(120, st.shift, st.muted, boost));
		// The fill is never read: the drag waits behind it.
		PacedClient c(root, port, 64 * 1024, {"pace:none", "send:" + fill, "wait", "drag:60:" + file, "drained", "wait"});
		ASSERT_TRUE(waitUntil([&] { return count(server.out(), kHeld) > clients; }, 60s)) << log();
		c.go();
		ASSERT_TRUE(c.waitLine("DRAINED", 60s)) << c.out().substr(0, 2000);
		const std::string who = c.address();
		std::optional<LostPackets> lost;
		if (st.lost) {
			lost.emplace(std::stoi(who.substr(who.find(':') + 1)));
			ASSERT_TRUE(lost->ok()) << lost->why();
		}
		const std::string cut = "Client " + who + " does not read its replies: closing it (1008)";
		ASSERT_TRUE(waitUntil([&] { return server.out().find(cut) != std::string::npos; }, 90s)) << log();
		EXPECT_EQ(readBack(st.muted), dragSet(boost, st.muted)) << log();
		const std::string out = server.out();
		const size_t at = out.find(cut);
		EXPECT_LT(out.find("onDisconnect called with ws: " + who, at), out.find("onConnect called with ws: ", at))
			<< "the next client came before the cut client was handed on";
		clients++;
	}
}

// A client whose requests wait past the megabyte they may take as they
// came (a long drag read slowly), then leaves, by its close frame or by a
// reset: its frames are all read meanwhile (the waiting requests kept
// bounded: each past the megabyte takes the place of the one it repeats),
// so its close is seen at once, and its requests are in hand when the
// reset comes. They take effect in order with no reply built for them, and
// the next client is served with what they set.
TEST_F(SlowLink, AClientLeavingBehindAMegabyteOfWaitingRequestsIsHandedOverAtOnce)
{
	start("kr-mix");
	const std::string fill = requests("fill", std::vector<std::string>(8, sixCurves()));
	struct Leave {
		const char* name;
		std::vector<std::string> steps;
		int shift;
		const char* muted;
	};
	const std::vector<Leave> leaves = {
		{"a close frame", {"close:1000", "wait"}, 5, "In4"},
		{"a reset", {"reset"}, 11, "In5"},
	};
	size_t clients = 0;
	for (const Leave& l : leaves) {
		SCOPED_TRACE(l.name);
		std::string boost;
		// About 1.5 MB.
		const std::vector<std::string> texts = drag(20000, l.shift, l.muted, boost);
		const std::string file = requests("drag", texts);
		std::vector<std::string> steps = {"pace:none", "send:" + fill, "wait", "send:" + file, "drained"};
		steps.insert(steps.end(), l.steps.begin(), l.steps.end());
		PacedClient c(root, port, 64 * 1024, steps);
		ASSERT_TRUE(waitUntil([&] { return count(server.out(), kHeld) > clients; }, 60s)) << log();
		c.go();
		EXPECT_TRUE(c.waitLine("DRAINED", 60s)) << "the server stopped reading: " << c.out().substr(0, 2000);
		const std::string who = c.address();
		ASSERT_TRUE(waitUntil([&] { return server.out().find("onDisconnect called with ws: " + who) != std::string::npos; },
				      10s))
			<< log();
		EXPECT_EQ(readBack(l.muted), dragSet(boost, l.muted)) << log();
		const std::string out = server.out();
		const std::string left = "Client " + who + " left ";
		const size_t at = out.find(left);
		ASSERT_NE(at, std::string::npos) << log();
		// Every request of the drag unanswered, few of them kept as they
		// came to be walked now.
		EXPECT_GE(std::stoul(out.substr(at + left.size())), texts.size());
		const size_t walked = out.find("(", at);
		ASSERT_NE(walked, std::string::npos);
		EXPECT_LT(std::stoul(out.substr(walked + 1)), texts.size()) << "every request was kept as it came";
		EXPECT_EQ(count(out, R"(},"PlotSamples":4096}}}})"), 0u) << "a reply was built for the drag";
		clients++;
	}
}

// Past the megabyte of requests kept as they came, the settings still end
// as if every request had been walked as it came: a drag of one setting
// ended by a value that is refused (a text, a slider's overshoot past the
// range) leaves the drag's last value, in the setting and in its file. A
// later value used to take the place of the earlier ones, and the refused
// one undid the whole drag.
TEST_F(SlowLink, PastTheBoundARefusedLastValueLeavesTheDragsLastValue)
{
	start("kr-mix");
	const std::string fill = requests("fill", std::vector<std::string>(8, sixCurves()));
	// 1.3 MB of text: past the bound before the drag.
	const std::string pad = requests("pad", std::vector<std::string>(40000, R"({"Mixer":{"In3":{"Volume":null}}})"));
	struct Refused {
		const char* name;
		const char* value;
		int shift;
	};
	const std::vector<Refused> cases = {
		{"a text", R"("x")", 3},
		{"an overshoot past the range", "99.0", 8},
	};
	for (const Refused& r : cases) {
		SCOPED_TRACE(r.name);
		const size_t held = count(server.out(), kHeld), left = disconnects();
		std::vector<std::string> drag;
		std::string boost;
		for (int i = 0; i < 200; i++) {
			char b[16];
			std::snprintf(b, sizeof b, "%.1f", 0.5 * (1 + (i + r.shift) % 24));
			boost = b;
			drag.push_back(R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + boost + "}}}}}");
		}
		drag.push_back(R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + std::string(r.value) + "}}}}}");
		const std::string file = requests("drag", drag);
		PacedClient c(root, port, 64 * 1024,
			      {"pace:none", "send:" + fill, "wait", "send:" + pad, "send:" + file, "close:1000", "pace:0:0", "end"});
		ASSERT_TRUE(waitUntil([&] { return count(server.out(), kHeld) > held; }, 60s)) << log();
		c.go();
		EXPECT_EQ(c.wait(), 0) << c.err();
		ASSERT_TRUE(waitUntil([&] { return disconnects() > left; }, 60s)) << log();
		const std::string read = R"(t:{"Mixer":{"In1":{"EQP":{"S1":{"Boost":null}}}}})";
		const std::string kept = R"(T {"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + boost + R"(}}}},"Processed":true})" + "\n";
		EXPECT_EQ(client({read}), kept) << log();
		// And in its file: the next start has it.
		server.stop(9);
		start("kr-mix");
		EXPECT_EQ(client({read}), kept);
		ASSERT_TRUE(waitUntil([&] { return disconnects() == 1; }, 30s)) << log();
	}
}

// A client that asks past every bound without reading, then reads: every
// request gets its one reply, in the order asked (a write done before its
// turn answered with the value that then stands). Its drags of one
// setting, each followed by a read of another, are 35700 requests, 1.5 MB
// of text, past the megabyte kept as they came; replies used to be given
// only to the requests kept, 14426 of 17820.
TEST_F(SlowLink, AClientThatReadsLateGetsEveryReplyInOrder)
{
	start("kr-mix");
	const std::string fill = requests("fill", std::vector<std::string>(8, sixCurves()));
	std::vector<std::string> asked;
	std::string boost;
	for (int segment = 0; segment < 700; segment++) {
		for (int i = 0; i < 50; i++) {
			char b[16];
			std::snprintf(b, sizeof b, "%.1f", 0.5 * (1 + (segment + i) % 24));
			boost = b;
			asked.push_back(R"({"Mixer":{"In1":{"EQP":{"S1":{"Boost":)" + boost + "}}}}}");
		}
		asked.push_back(R"({"Mixer":{"In2":{"Volume":null}}})");
	}
	const std::string file = requests("asked", asked);
	PacedClient c(root, port, 64 * 1024,
		      {"pace:none", "send:" + fill, "wait", "send:" + file, "pace:0:0", "replies", "close:1000", "end"});
	ASSERT_TRUE(waitUntil([&] { return count(server.out(), kHeld) == 1; }, 60s)) << log();
	c.go();
	EXPECT_EQ(c.wait(), 0) << c.err();
	std::vector<std::string> replies;
	for (const auto& line : c.lines())
		if (line.rfind("T ", 0) == 0)
			replies.push_back(line);
	ASSERT_EQ(replies.size(), 8 + asked.size()) << log();
	size_t inOrder = 8;
	const std::string boostReply = R"(T {"Mixer":{"In1":{"EQP":{"S1":{"Boost":)";
	const std::string volumeReply = R"(T {"Mixer":{"In2":{"Volume":)";
	while (inOrder < replies.size()) {
		const bool isBoost = asked[inOrder - 8].find("Boost") != std::string::npos;
		if (replies[inOrder].rfind(isBoost ? boostReply : volumeReply, 0) != 0)
			break;
		inOrder++;
	}
	EXPECT_EQ(inOrder, replies.size()) << "reply " << inOrder << ": " << replies[std::min(inOrder, replies.size() - 1)];
	EXPECT_EQ(replies.back(), volumeReply + R"(0}},"Processed":true})");
	EXPECT_EQ(client({R"(t:{"Mixer":{"In1":{"EQP":{"S1":{"Boost":null}}}}})"}),
		  boostReply + boost + R"(}}}},"Processed":true})" + "\n");
}

// A close behind ten megabytes of requests, while its replies wait, from a
// client that reads on after its close: the close is seen at once, nothing
// more is walked or answered for it (none of its drag has a reply built),
// its writes take effect, and the next client is served. A raw client:
// the drag and the close go in one write, faster than requests are walked,
// so megabytes of them still wait in the socket when it starts reading.
// The close was seen seconds late, and meanwhile hundreds of requests were
// walked with full replies.
TEST_F(SlowLink, ACloseBehindTenMegabytesIsSeenBeforeAnythingMoreIsWalked)
{
	start("kr-mix");
	std::string boost;
	// About 75 bytes each: ten megabytes.
	std::string burst;
	for (const std::string& text : drag(140000, 9, "In4", boost))
		burst += RawConnection::frame(text);
	// 1000, masked as a client's frames are.
	const unsigned char key[4] = {1, 2, 3, 4};
	burst += static_cast<char>(0x88);
	burst += static_cast<char>(0x82);
	burst.append(reinterpret_cast<const char*>(key), 4);
	burst += static_cast<char>(0x03 ^ key[0]);
	burst += static_cast<char>(0xe8 ^ key[1]);
	RawConnection c(port, 64 * 1024);
	ASSERT_TRUE(c.upgrade());
	for (int i = 0; i < 8; i++)
		ASSERT_TRUE(c.sendText(sixCurves()));
	ASSERT_TRUE(waitUntil([&] { return count(server.out(), kHeld) == 1; }, 60s)) << log();
	ASSERT_TRUE(c.write(burst));
	// It reads on: its replies, then the answer to its close.
	RawFrame f;
	do
		f = c.read(60s);
	while (f.ok && !f.close);
	EXPECT_TRUE(f.close) << log();
	EXPECT_EQ(f.code, 1000);
	ASSERT_TRUE(waitUntil([&] { return disconnects() == 1; }, 30s)) << log();
	EXPECT_EQ(count(server.out(), R"(Received: {"Mixer":{"In1":{"EQP":{"S1":{"Boost":)"), 0u)
		<< "a request of the drag was walked";
	EXPECT_EQ(count(server.out(), R"(Received: {"Mixer":{"In4":{"Mute":true})"), 0u);
	EXPECT_EQ(readBack("In4"), dragSet(boost, "In4")) << log();
}

}  // namespace
