/*
 * Checks two things that network tests rest on: a multicast datagram sent through loopback comes
 * back to a member of the group, and ChildProcess reports the exit status, the output streams and
 * the running state of a peer.
 */
#include "support/PrivateNetwork.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// Proves the namespace main routes multicast over loopback, which every
// paging test depends on.
TEST(PrivateNetwork, MulticastLoopsBackOnLo)
{
	int rx = socket(AF_INET, SOCK_DGRAM, 0);
	int one = 1;
	setsockopt(rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(5004);
	a.sin_addr.s_addr = inet_addr("239.1.2.3");
	ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
	ip_mreq m{};
	m.imr_multiaddr.s_addr = inet_addr("239.1.2.3");
	m.imr_interface.s_addr = inet_addr("127.0.0.1");
	// The membership must exist before the send, as UDP does not hold a datagram for a later
	// member.
	ASSERT_EQ(setsockopt(rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m), 0);
	// Bounds recv to two seconds, so a datagram that never arrives fails the test instead of
	// hanging it.
	timeval tv{2, 0};
	setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

	int tx = socket(AF_INET, SOCK_DGRAM, 0);
	in_addr ifa{};
	ifa.s_addr = inet_addr("127.0.0.1");
	// Sends through loopback whatever route the host has for the group.
	setsockopt(tx, IPPROTO_IP, IP_MULTICAST_IF, &ifa, sizeof ifa);
	ASSERT_EQ(sendto(tx, "page", 4, 0, reinterpret_cast<sockaddr*>(&a), sizeof a), 4);
	char buf[16];
	EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 4);
	close(tx);
	close(rx);
}

TEST(PrivateNetwork, PeersStartAndStop)
{
	testsupport::ChildProcess p({"sh", "-c", "echo hello; echo oops >&2; exit 4"});
	EXPECT_EQ(p.wait(std::chrono::seconds(5)), 4);
	EXPECT_EQ(p.out(), "hello\n");
	EXPECT_EQ(p.err(), "oops\n");
	// The unit under test writes both into one stream, in its order.
	testsupport::ChildProcess one({"sh", "-c", "echo first; echo second >&2; echo third"}, {},
				      testsupport::ChildProcess::Streams::OneStream);
	EXPECT_EQ(one.wait(std::chrono::seconds(5)), 0);
	EXPECT_EQ(one.out(), "first\nsecond\nthird\n");
	EXPECT_EQ(one.err(), "");
	// Sleeps far longer than the test takes, so that its end comes from stop().
	testsupport::ChildProcess sleeper({"sleep", "30"});
	EXPECT_TRUE(sleeper.running());
	sleeper.stop();
	EXPECT_FALSE(sleeper.running());
}
