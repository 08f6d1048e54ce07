#include "KorvaneUtils.h"

#include "platform/Command.h"

#include <gtest/gtest.h>

// Runs in a private network namespace: only loopback exists until a test
// adds an interface.
TEST(KorvaneUtilsNet, LocalAddressSkipsLoopback)
{
	EXPECT_EQ(get_local_ip(), "");
	EXPECT_EQ(GetIPAddress(), "");

	platform::SystemCommandRunner sys;
	if (!sys.run({"ip", "link", "add", "krvtest0", "type", "veth", "peer", "name", "krvtest1"}).ok())
		GTEST_SKIP() << "no veth interfaces here";
	ASSERT_TRUE(sys.run({"ip", "addr", "add", "10.77.0.5/24", "dev", "krvtest0"}).ok());
	ASSERT_TRUE(sys.run({"ip", "link", "set", "krvtest0", "up"}).ok());
	EXPECT_EQ(get_local_ip(), "10.77.0.5");
	EXPECT_EQ(GetIPAddress(), "10.77.0.5");
	sys.run({"ip", "link", "del", "krvtest0"});
}
