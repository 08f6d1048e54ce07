/*
 * Checks that EdgeWatcher turns writes to a GPIO value file into edges, both through its own wait
 * and through a caller's poll loop. The files live under a TempRoot, which is created before the
 * watcher so that the path is looked up there. On such ordinary files the watcher takes the
 * Inotify form, while a real sysfs path selects the Sysfs form.
 */
#include "platform/EdgeWatcher.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <poll.h>
#include <sys/vfs.h>

namespace {

constexpr const char* kValue = "/sys/class/gpio/gpio5/value";

TEST(EdgeWatcher, WritesOfTheHostValueFileAreEdges)
{
	testsupport::TempRoot root;
	root.write(kValue, "0\n");
	platform::EdgeWatcher w(kValue);
	ASSERT_TRUE(w.ok());
	EXPECT_EQ(w.form(), platform::EdgeWatcher::Form::Inotify);
	EXPECT_EQ(w.wait(0), 0);

	root.write(kValue, "1\n");
	EXPECT_EQ(w.wait(5000), 1);
	// The previous wait consumed the event, so a single write counts as one edge.
	EXPECT_EQ(w.wait(0), 0);

	// Other files of the line are no edge.
	root.write("/sys/class/gpio/gpio5/edge", "both\n");
	EXPECT_EQ(w.wait(0), 0);

	// A value file replaced by a rename still is.
	root.write("/sys/class/gpio/gpio5/value.new", "0\n");
	ASSERT_EQ(std::rename(root.path("/sys/class/gpio/gpio5/value.new").c_str(), root.path(kValue).c_str()), 0);
	EXPECT_EQ(w.wait(5000), 1);
}

TEST(EdgeWatcher, OwnersCanWaitInTheirOwnPollLoop)
{
	testsupport::TempRoot root;
	root.write(kValue, "0\n");
	platform::EdgeWatcher w(kValue);
	ASSERT_TRUE(w.ok());
	struct pollfd p = {w.fd(), w.events(), 0};
	EXPECT_EQ(poll(&p, 1, 0), 0);
	root.write(kValue, "1\n");
	EXPECT_EQ(poll(&p, 1, 5000), 1);
	// Without acknowledge the pending event would keep the descriptor readable and the next poll
	// would return 1 again.
	w.acknowledge();
	EXPECT_EQ(poll(&p, 1, 0), 0);
}

TEST(EdgeWatcher, MissingValueFileCannotBeWatched)
{
	testsupport::TempRoot root;
	platform::EdgeWatcher w(kValue);
	EXPECT_FALSE(w.ok());
	EXPECT_EQ(w.wait(0), -1);
}

TEST(EdgeWatcher, SysfsFilesTakeThePollForm)
{
	struct statfs fs;
	// The second half of the check needs a real sysfs mount, so the test is skipped where
	// /sys/kernel has another file system type.
	if (statfs("/sys/kernel", &fs) != 0 || fs.f_type != 0x62656572)
		GTEST_SKIP() << "no sysfs here";
	EXPECT_EQ(platform::EdgeWatcher::formFor("/sys/kernel"), platform::EdgeWatcher::Form::Sysfs);
	testsupport::TempRoot root;
	EXPECT_EQ(platform::EdgeWatcher::formFor(root.dir()), platform::EdgeWatcher::Form::Inotify);
}

}  // namespace
