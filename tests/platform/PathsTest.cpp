/*
 * Pins how a path is mapped under KORVANE_ROOT: absolute paths gain the root as a prefix, relative
 * and empty ones stay as they are, and without the variable an absolute path is unchanged.
 */
#include "platform/Paths.h"
#include "support/TempRoot.h"

#include <cstdlib>
#include <gtest/gtest.h>

TEST(Paths, RootPrefixesAbsolutePathsOnly)
{
	testsupport::TempRoot root;
	EXPECT_EQ(platform::path("/etc/korvane/SIP.config"), root.dir() + "/etc/korvane/SIP.config");
	EXPECT_EQ(platform::path("relative/file"), "relative/file");
	EXPECT_EQ(platform::path(""), "");
}

TEST(Paths, NoRootMeansTheBoardPath)
{
	const char* saved = std::getenv("KORVANE_ROOT");
	// Copied, because changing the environment may invalidate the pointer from getenv.
	std::string keep = saved ? saved : "";
	unsetenv("KORVANE_ROOT");
	EXPECT_EQ(platform::path("/dev/dsp"), "/dev/dsp");
	setenv("KORVANE_ROOT", "/some/root///", 1);
	EXPECT_EQ(platform::path("/dev/dsp"), "/some/root/dev/dsp");
	if (saved)
		setenv("KORVANE_ROOT", keep.c_str(), 1);
	else
		unsetenv("KORVANE_ROOT");
}
