/*
 * Drives a check-in round, in which a listed station's first button press counts as its report and
 * later ones are left to be handled as calls. A file in the temporary root starts the round and
 * its removal ends it, but the change is noticed when CheckinStatus runs, so the tests touch the
 * file first and call that next. The fake host records what was published, reported and reset.
 */
#include "HBXCheckin.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "KorvaneShared.h"
#include "support/TempRoot.h"

namespace {

// Extension "2nn" is station nn.
struct FakeHost : HBXCheckin::Host {
	// Set to false, it makes Publish fail and record nothing.
	bool mqtt = true;
	std::vector<std::string> published;
	std::vector<std::pair<std::vector<unsigned>, bool>> reports;
	std::vector<unsigned> resets;

	int PortFromExtension(const std::string& e) override
	{
		// "203" gives 3 from its last two characters. An extension of another shape, such as
		// "999", gives -1.
		return e.size() == 3 && e[0] == '2' ? std::stoi(e.substr(1)) : -1;
	}
	std::string ExtensionFromPort(unsigned p) override { return p < 10 ? "20" + std::to_string(p) : "0"; }
	bool Publish(const std::string& topic, const std::string& payload) override
	{
		if (!mqtt)
			return false;
		published.push_back(topic + " " + payload);
		return true;
	}
	void Report(const std::vector<unsigned>& ports, bool on) override { reports.emplace_back(ports, on); }
	void StationReset(unsigned p) override { resets.push_back(p); }
};

struct HBXCheckinTest : ::testing::Test {
	testsupport::TempRoot root;
	FakeHost host;
	HBXCheckin checkin{host};

	// The flag is a global that outlives the fixture, so it is cleared before and after a test.
	void SetUp() override { checkinInProgress_ = false; }
	void TearDown() override { SetUp(); }
	std::vector<std::string> listed() { return checkin.Listed(); }
};

TEST_F(HBXCheckinTest, ListLeavesOutExclusions)
{
	struct Case {
		const char* name;
		const char* exclude;  // nullptr: no file
		std::vector<std::string> want;
	};
	// Commas and line ends both separate exclusions. The wanted lists are sorted, although the
	// stations are given as 300, 201, 105.
	const Case cases[] = {
		{"one line", "300,105\n", {"201"}},
		{"two lines", "105\n300\n", {"201"}},
		{"no file", nullptr, {"105", "201", "300"}},
	};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.name);
		SetUp();
		// Removes the previous case's file, so that the case without one really runs without it.
		std::remove(root.path(HBXCheckin::kExcludeFile).c_str());
		if (k.exclude)
			root.write(HBXCheckin::kExcludeFile, k.exclude);
		root.write(HBXCheckin::kCheckinFile, "");
		checkin.SetInclusionList({"300", "201", "105"});
		checkin.CheckinStatus();
		EXPECT_TRUE(checkinInProgress_);
		EXPECT_EQ(listed(), k.want);
		// Built once while the file stays.
		checkin.CheckinStatus();
		EXPECT_EQ(listed(), k.want);
		// Ends the round, so the next case builds its list afresh.
		std::remove(root.path(HBXCheckin::kCheckinFile).c_str());
		checkin.CheckinStatus();
		EXPECT_FALSE(checkinInProgress_);
	}
}

TEST_F(HBXCheckinTest, FirstPressChecksInSecondCalls)
{
	root.write(HBXCheckin::kCheckinFile, "");
	checkin.SetInclusionList({"203", "204"});
	checkin.CheckinStatus();
	EXPECT_TRUE(checkin.ProcessCheckin(3, 0, 1, -1));
	EXPECT_EQ(host.published, std::vector<std::string>{"checkin 203"});
	EXPECT_EQ(host.resets, std::vector<unsigned>{3});
	ASSERT_EQ(host.reports.size(), 1u);
	EXPECT_TRUE(host.reports[0].second);
	EXPECT_TRUE(checkin.IsStationDoneWithCheckin(-1));
	// Station 3 has already checked in during this round, so the same press is no longer taken as
	// a check-in.
	EXPECT_FALSE(checkin.ProcessCheckin(3, 0, 1, -1));
	// Unlisted station: a call request.
	EXPECT_FALSE(checkin.ProcessCheckin(5, 0, 1, -1));
	EXPECT_EQ(host.published.size(), 1u);

	// The end: one terminated report for every listed station.
	host.reports.clear();
	std::remove(root.path(HBXCheckin::kCheckinFile).c_str());
	checkin.CheckinStatus();
	ASSERT_EQ(host.reports.size(), 1u);
	// Station 4 did not press, yet it is in the closing report beside station 3, which did.
	EXPECT_EQ(host.reports[0].first, (std::vector<unsigned>{3, 4}));
	EXPECT_FALSE(host.reports[0].second);
	EXPECT_TRUE(listed().empty());
}

TEST_F(HBXCheckinTest, WithoutMqttStillCountsAndResets)
{
	host.mqtt = false;
	root.write(HBXCheckin::kCheckinFile, "");
	checkin.SetInclusionList({"203"});
	checkin.CheckinStatus();
	// The press still counts and the station is still reset; what falls away is the report, which
	// follows a successful publish.
	EXPECT_TRUE(checkin.ProcessCheckin(3, 0, 1, -1));
	EXPECT_TRUE(host.reports.empty());
	EXPECT_EQ(host.resets, std::vector<unsigned>{3});
}

TEST_F(HBXCheckinTest, UnknownExtensionNeverBecomesAPort)
{
	root.write(HBXCheckin::kCheckinFile, "");
	checkin.SetInclusionList({"203", "999"});
	checkin.CheckinStatus();
	// The host answers -1 for "999". Converted to unsigned that would be a huge port number, so it
	// must be dropped before the conversion.
	EXPECT_EQ(checkin.CheckinPortsFromList(), std::vector<unsigned>{3});
}

}  // namespace
