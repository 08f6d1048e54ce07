#include "VolumeSlider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TempRoot.h"

using namespace std::chrono_literals;

namespace {

const char* const kEnableFile = "/etc/korvane/slider_enabled";

}  // namespace

// The enable file switches the slider on for an hour from the first time
// it is seen; the hour is never stretched by later looks, and the file
// must be seen to start it.
TEST(VolumeSlider, EnableFileGoesAnHourAfterItWasFirstSeen)
{
	enum Action { Look, Serve };
	struct Step {
		std::chrono::minutes at;
		bool fileThere;  // before the action
		Action action;
		bool fileAfter;
		bool enabledAfter;
	};
	struct Case {
		const char* what;
		std::vector<Step> steps;
	} cases[] = {
		{"seen at once", {{0min, true, Look, true, true}, {59min, true, Serve, true, true},
				  {60min, true, Serve, false, false}}},
		{"a later look keeps the first hour", {{0min, true, Look, true, true}, {30min, true, Look, true, true},
						      {60min, true, Serve, false, false}}},
		{"the hour starts when the file is first seen",
		 {{0min, false, Look, false, true}, {10min, true, Look, true, true}, {60min, true, Serve, true, true},
		  {70min, true, Serve, false, false}}},
		{"a file never looked at stays", {{0min, true, Serve, true, true}, {600min, true, Serve, true, true}}},
		{"a file gone already leaves the slider on, once",
		 {{0min, true, Look, true, true}, {60min, false, Serve, false, true}, {61min, true, Serve, true, true}}},
	};
	for (const auto& c : cases) {
		testsupport::TempRoot root;
		root.mkdir("/etc/korvane");
		platform::FakeClock clock;
		VolumeSlider slider;
		slider.SetClock(&clock);
		slider.SetEnabled(true);
		auto t = 0min;
		for (const auto& s : c.steps) {
			clock.advance(s.at - t);
			t = s.at;
			if (s.fileThere)
				root.write(kEnableFile, "");
			else
				unlink(root.path(kEnableFile).c_str());
			if (s.action == Look)
				slider.CheckEnableFile();
			else
				slider.ServeDeadline();
			EXPECT_EQ(root.exists(kEnableFile), s.fileAfter) << c.what << " at " << t.count() << " min";
			EXPECT_EQ(slider.Enabled(), s.enabledAfter) << c.what << " at " << t.count() << " min";
		}
	}
}
