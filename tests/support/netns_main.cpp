// main() of integration test binaries: every test runs inside a private
// network namespace with loopback multicast.
#include <cstdio>
#include <gtest/gtest.h>

#include "support/PrivateNetwork.h"

int main(int argc, char** argv)
{
	std::string why;
	if (!testsupport::enterPrivateNetwork(&why)) {
		std::fprintf(stderr, "cannot enter a private network namespace: %s\n", why.c_str());
		return 1;
	}
	testing::InitGoogleTest(&argc, argv);
	return RUN_ALL_TESTS();
}
