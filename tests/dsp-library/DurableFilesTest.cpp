// Settings and preset files reach the disk before they are renamed into
// place: after a power cut the folder holds the old file or the whole new
// one, never an empty one. fsync is taken over in this test program to see
// which file was flushed, with how many bytes, under which name.
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "platform/FileReplace.h"
#include "settings/StripModel.h"
#include "zeltadsp/AmpPreset.h"

namespace {

struct Flush {
	std::string path;
	off_t size;
};

std::atomic<bool> g_watching{false};
std::mutex g_lock;
std::vector<Flush> g_flushes;

}  // namespace

extern "C" int fsync(int fd)
{
	if (g_watching) {
		char target[PATH_MAX];
		const ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target);
		struct stat st {};
		fstat(fd, &st);
		if (n > 0) {
			std::lock_guard<std::mutex> hold(g_lock);
			g_flushes.push_back({std::string(target, static_cast<size_t>(n)), st.st_size});
		}
	}
	return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

class DurableFiles : public ::testing::Test {
protected:
	DurableFiles()
	{
		r.root.mkdir("/etc/korvane");
		r.root.write("/sys/bus/iio/devices/iio:device3/out_resistance0_raw", "");
		std::lock_guard<std::mutex> hold(g_lock);
		g_flushes.clear();
	}
	~DurableFiles() override { g_watching = false; }

	// The flushes of `file`'s temporary files, each with the final file's size.
	void expectFlushedBeforeRename(const std::string& file)
	{
		const std::string base = file.substr(file.rfind('/') + 1);
		struct stat written {};
		ASSERT_EQ(stat(file.c_str(), &written), 0);
		std::lock_guard<std::mutex> hold(g_lock);
		bool seen = false;
		for (const auto& f : g_flushes) {
			const std::string name = f.path.substr(f.path.rfind('/') + 1);
			if (f.path.rfind(file + ".", 0) != 0 || !platform::isReplaceTemporary(name))
				continue;
			seen = true;
			EXPECT_EQ(f.size, written.st_size) << f.path;
		}
		EXPECT_TRUE(seen) << file << " was renamed into place without a flush";
	}

	ChipRoot r;
};

TEST_F(DurableFiles, ASettingsFileIsFlushedUnderItsTemporaryName)
{
	stripmodel::StripModel m("/etc/korvane/strips.json");
	m.delay->mSetDelaySamples(5);
	g_watching = true;
	ASSERT_EQ(m.mSerialize(), 0);
	g_watching = false;
	expectFlushedBeforeRename(r.root.path("/etc/korvane/strips.json"));
}

TEST_F(DurableFiles, APresetFileIsFlushedUnderItsTemporaryName)
{
	AmpPresetList list("/etc/korvane/preset/");
	AmpPreset preset;
	ASSERT_EQ(list.mGetPreset("TK3", preset), 0);
	g_watching = true;
	ASSERT_EQ(preset.mSerialize(r.root.path("/etc/korvane/preset/"), "Mine"), 0);
	g_watching = false;
	expectFlushedBeforeRename(r.root.path("/etc/korvane/preset/Mine.json"));
}

}  // namespace
