// What the server sees of a client taking its replies, on a real loopback
// connection: a client whose receive buffer is full shows each read it
// makes, although its window stays shut and nothing more is acknowledged.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "PeerTaken.h"

namespace {

using dspconfd::PeerProgress;
using dspconfd::peerProgress;

struct Pair {
	Pair()
	{
		const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		sockaddr_in a{};
		a.sin_family = AF_INET;
		a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
		socklen_t length = sizeof a;
		EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
		EXPECT_EQ(::listen(listener, 1), 0);
		EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length), 0);
		client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
		const int small = 64 * 1024;
		::setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
		EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
		server = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
		::close(listener);
	}
	~Pair()
	{
		if (client >= 0)
			::close(client);
		::close(server);
	}
	// Sends until the client's buffer and the server's are full.
	void fill()
	{
		const std::string chunk(64 * 1024, 'x');
		for (int idle = 0; idle < 20;) {
			if (::send(server, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
				idle = 0;
				continue;
			}
			pollfd p{server, POLLOUT, 0};
			idle += ::poll(&p, 1, 10) <= 0;
		}
	}
	int server = -1;
	int client = -1;
};

TEST(PeerProgress, EachReadOfAFullClientShowsAlthoughNothingIsAcknowledged)
{
	Pair c;
	c.fill();
	// Until what is in flight has landed and the client's window is shut:
	// a window still open lets more in after the read.
	PeerProgress full = peerProgress(c.server);
	for (int i = 0; i < 100; i++) {
		std::this_thread::sleep_for(std::chrono::milliseconds(50));
		const PeerProgress now = peerProgress(c.server);
		const bool still = now.acked == full.acked && now.unread == full.unread;
		full = now;
		if (still)
			break;
	}
	ASSERT_GT(full.acked, 0u);
	ASSERT_GT(full.unread, 0) << "the client's socket is not found";
	EXPECT_FALSE(peerProgress(c.server).takenSince(full));
	// A read far smaller than what opens the window again.
	char buf[4096];
	ASSERT_EQ(::recv(c.client, buf, sizeof buf, 0), static_cast<ssize_t>(sizeof buf));
	const PeerProgress after = peerProgress(c.server);
	EXPECT_LT(after.unread, full.unread);
	EXPECT_TRUE(after.takenSince(full));
	EXPECT_FALSE(peerProgress(c.server).takenSince(after));
}

// A client that reset its connection is gone, not a socket that cannot be
// looked up: nothing says the lookup failed.
TEST(PeerProgress, AResetConnectionHasEndedAndItsLookupDidNotFail)
{
	Pair c;
	const linger reset{1, 0};
	ASSERT_EQ(::setsockopt(c.client, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
	::close(c.client);
	c.client = -1;
	// The reset has landed once the server's socket reads its end.
	pollfd p{c.server, POLLIN, 0};
	ASSERT_EQ(::poll(&p, 1, 10000), 1);
	const PeerProgress after = peerProgress(c.server);
	EXPECT_TRUE(after.ended);
	EXPECT_EQ(after.lookupError, 0) << std::strerror(after.lookupError);
	EXPECT_LT(after.unread, 0);
}

}  // namespace
