// The rules by which a run's steps compare with a reference: what the
// machine's timing decides passes, a change of behaviour never does.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "LogNormaliser.h"
#include "StepMatch.h"

namespace {

// A step's record from "section: line" texts.
StepRecord Step(const std::string& name, const std::vector<std::string>& lines)
{
	StepRecord r;
	r.step = name;
	for (const std::string& l : lines)
		r.add(l.substr(0, l.find(": ")), l.substr(l.find(": ") + 2));
	r.finish();
	return r;
}

const std::string kConnected = "log:  [INTERCOM] Call connected for 2.9 s, total 3.0 s";
const std::string kBye = "log: sua_call       Call 0 disconnected (200 Normal call clearing)";
const std::string kLevel = "log:  [INFO] Adjusting gain (sync) to -21 for channel 1  (fade: 0 ms)";
const std::string kPriority = "log: SetPriority: priority = 3   time = <time>";
const std::string kCheck = "log:  [MULTICAST] Elapsed time greater than 1600 ms.....finishing multicast";
const std::string kFinished = "status: {\"event\":\"PAGE\",\"state\":\"TERMINATED\"}";

// The reference of every case: a call step, then the page's end.
std::vector<StepRecord> Reference()
{
	return {Step("incoming-call", {kConnected, kBye, kLevel, kPriority, kCheck}),
		Step("page-end", {kFinished})};
}

// In the call step, the page-end check is optional.
bool CheckIsOptional(const std::string& step, const std::string&, const std::string& line)
{
	return step == "incoming-call" && line == kCheck.substr(5);
}

struct Case {
	const char* name;
	std::vector<std::string> call, end;  // what the run's two steps showed
	bool compares;
};

const Case kCases[] = {
	{"as recorded", {kConnected, kBye, kLevel, kPriority, kCheck}, {kFinished}, true},
	{"a call a tenth of a second shorter",
	 {"log:  [INTERCOM] Call connected for 2.8 s, total 2.9 s", kBye, kLevel, kPriority, kCheck},
	 {kFinished},
	 true},
	{"a call a second and a half longer on a busy machine",
	 {"log:  [INTERCOM] Call connected for 4.3 s, total 4.4 s", kBye, kLevel, kPriority, kCheck},
	 {kFinished},
	 true},
	{"a call that lasted nothing",
	 {"log:  [INTERCOM] Call connected for 0.0 s, total 0.1 s", kBye, kLevel, kPriority, kCheck},
	 {kFinished},
	 false},
	{"a call ten times as long",
	 {"log:  [INTERCOM] Call connected for 29.0 s, total 30.0 s", kBye, kLevel, kPriority, kCheck},
	 {kFinished},
	 false},
	{"a measured line that says something else",
	 {"log:  [INTERCOM] Call connected for 2.9 s, total 3.0 s, dropped", kBye, kLevel, kPriority, kCheck},
	 {kFinished},
	 false},
	{"the timer that the call's end overtook", {kConnected, kBye, kLevel, kPriority}, {kFinished}, true},
	{"the timer's line twice", {kConnected, kBye, kLevel, kPriority, kCheck, kCheck}, {kFinished}, false},
	{"no BYE", {kConnected, kLevel, kPriority, kCheck}, {kFinished}, false},
	{"two BYEs", {kConnected, kBye, kBye, kLevel, kPriority, kCheck}, {kFinished}, false},
	{"another level",
	 {kConnected, kBye, "log:  [INFO] Adjusting gain (sync) to -20 for channel 1  (fade: 0 ms)", kPriority, kCheck},
	 {kFinished},
	 false},
	{"another priority",
	 {kConnected, kBye, kLevel, "log: SetPriority: priority = 4   time = <time>", kCheck},
	 {kFinished},
	 false},
	{"the timer's line where it is not optional", {kConnected, kBye, kLevel, kPriority, kCheck},
	 {kFinished, kCheck}, false},
	{"no page end", {kConnected, kBye, kLevel, kPriority, kCheck}, {}, false},
	{"the page's end in the call", {kConnected, kBye, kLevel, kPriority, kCheck, kFinished}, {}, false},
};

class Rules : public testing::TestWithParam<Case> {};

TEST_P(Rules, CompareAsTheyShould)
{
	const Case& c = GetParam();
	const LogNormaliser normalise({});
	StepMatch match(normalise, Reference(), &CheckIsOptional);
	const StepRecord call = Step("incoming-call", c.call), end = Step("page-end", c.end);
	std::string diff = match.close(0, call);
	diff += match.close(1, end);
	EXPECT_EQ(diff.empty(), c.compares) << diff;
}

INSTANTIATE_TEST_SUITE_P(Cases, Rules, testing::ValuesIn(kCases), [](const auto& info) {
	std::string name;
	for (char ch : std::string(info.param.name))
		name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
	return name;
});

// An optional line the reference lacks may show once.
TEST(Rules, AnOptionalLineShowsAtMostOnceUnrecorded)
{
	const LogNormaliser normalise({});
	const std::vector<StepRecord> reference = {Step("incoming-call", {kBye})};
	EXPECT_EQ(StepMatch(normalise, reference, &CheckIsOptional).close(0, Step("incoming-call", {kBye})), "");
	EXPECT_EQ(StepMatch(normalise, reference, &CheckIsOptional).close(0, Step("incoming-call", {kBye, kCheck})), "");
	EXPECT_NE(StepMatch(normalise, reference, &CheckIsOptional)
			  .close(0, Step("incoming-call", {kBye, kCheck, kCheck})),
		  "");
}

// The wait for a step ends once it shows everything, a line the run may
// lack included; short of that it may end only on what may be missing.
TEST(Rules, AStepIsCompleteWithEverythingItsReferenceHas)
{
	const LogNormaliser normalise({});
	const StepMatch match(normalise, Reference(), &CheckIsOptional);
	const StepRecord all = Step("incoming-call", {kConnected, kBye, kLevel, kPriority, kCheck});
	const StepRecord noCheck = Step("incoming-call", {kConnected, kBye, kLevel, kPriority});
	const StepRecord noBye = Step("incoming-call", {kConnected, kLevel, kPriority, kCheck});
	EXPECT_TRUE(match.complete(0, all));
	EXPECT_FALSE(match.complete(0, noCheck));
	EXPECT_TRUE(match.acceptable(0, noCheck));
	EXPECT_FALSE(match.complete(0, noBye));
	EXPECT_FALSE(match.acceptable(0, noBye));
}

// A line written in two pieces gets its tail back when another stream's
// line came between them, and the line between stays whole.
TEST(Rules, ATornLineIsMendedAroundTheLineBetweenItsPieces)
{
	const LogNormaliser normalise({});
	LogNormaliser::Mender mend(normalise);
	const std::string alsa = "ALSA lib control.c:1528:(snd_ctl_open_noupdate) ";
	const std::string between = " [INFO] Both channels active after update. Disabling lower priorities above 5";
	EXPECT_EQ(mend(alsa + between), std::vector<std::string>{between});
	EXPECT_EQ(mend("Invalid CTL default"), std::vector<std::string>{alsa + "Invalid CTL default"});
	EXPECT_EQ(mend(alsa + "Invalid CTL default"), std::vector<std::string>{alsa + "Invalid CTL default"});
	EXPECT_EQ(mend("SOCKET_BEACON FD: " + between), std::vector<std::string>{between});
	EXPECT_EQ(mend("17"), std::vector<std::string>{"SOCKET_BEACON FD: 17"});
}

}  // namespace
