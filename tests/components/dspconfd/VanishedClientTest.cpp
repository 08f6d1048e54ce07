// A client that vanishes while idle (its host gone, its packets lost, its
// socket never closed), against the real dspconfd: it is pinged after one
// idle interval and dropped one interval after the unanswered ping, so the
// one-client slot is free again within five minutes of its last word, and
// the next client is served. Minutes long: the server's own timers.
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "DspconfdFixture.h"
#include "LostPackets.h"
#include "RawWsClient.h"

using namespace std::chrono_literals;
using namespace dspconfdtest;

namespace {

class VanishedClient : public DspconfdTest {};

TEST_F(VanishedClient, AnIdleClientWhosePacketsAreLostFreesTheSlotWithinFiveMinutes)
{
	start("kr-mix");
	RawConnection c(port);
	ASSERT_TRUE(c.upgrade());
	// A request and its reply taken: all it ever acknowledged is behind
	// its last sign of life.
	ASSERT_TRUE(c.sendText(R"({"Mixer":{"In1":{"EQP":{"PlotSamples":4096}}}})"));
	ASSERT_TRUE(c.read().ok);
	sockaddr_in self{};
	socklen_t length = sizeof self;
	ASSERT_EQ(::getsockname(c.fd(), reinterpret_cast<sockaddr*>(&self), &length), 0);
	const int clientPort = ntohs(self.sin_port);
	LostPackets lost(clientPort);
	ASSERT_TRUE(lost.ok()) << lost.why();
	const std::string left = "onDisconnect called with ws: 127.0.0.1:" + std::to_string(clientPort);
	// The server's own bound, as is: stretching it for a busy machine
	// would let the old 450 s pass.
	EXPECT_TRUE(testsupport::pollUntil([&] { return server.out().find(left) != std::string::npos; }, 5min + 15s))
		<< server.out();
	EXPECT_NE(server.out().find("answers nothing, not even a ping: dropping it"), std::string::npos)
		<< server.out();
	EXPECT_EQ(client({R"(t:{"Mixer":{"In2":{"Mute":null}}})"}),
		  "T {\"Mixer\":{\"In2\":{\"Mute\":false}},\"Processed\":true}\n");
}

}  // namespace
