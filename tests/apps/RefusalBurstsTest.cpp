// Refusals said once per burst: the lines a run of refusals, looks and
// ends gives, step by step.
#include "RefusalBursts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = RefusalBursts::Kind;
using Said = RefusalBursts::Said;
using std::chrono::milliseconds;

// One call on the object under test. Look uses only the time and reason, and End uses neither, so
// an End row's time just helps the reader.
struct Step {
	enum What { Refuse, Look, End } what;
	int atMs;
	std::string reason;  // of the refusal, or the wait in force at a look
	Kind kind = Kind::Wait;
};

// The calls to make in order, and the whole list of lines they must append, beginnings and ends
// alike.
struct Case {
	const char* name;
	std::vector<Step> steps;
	std::vector<Said> said;
};

// These must stay above kCases, which copies them while it is initialised.
const std::string kCheck = "a configuration change is being checked";
const std::string kUpdate = "the restart waits for a firmware update to finish";
const std::string kFull = "64 commands wait for the run loop";

// A wait outlasts long gaps: refusals at 0, 5000 and 20000 ms count as 3, until a look carries no
// reason. A full queue ignores the look's reason and goes by time: after a refusal at 9250, a look
// at 14249 (4999 ms) keeps it open, while 1500 to 6500 (exactly 5000 ms) ends it.
const Case kCases[] = {
	{"a wait is said once, and its count when it ends",
	 {{Step::Refuse, 0, kCheck}, {Step::Refuse, 5000, kCheck}, {Step::Look, 9000, kCheck},
	  {Step::Refuse, 20000, kCheck}, {Step::Look, 21000, ""}},
	 {{true, kCheck, 0}, {false, kCheck, 3}}},
	{"a wait of another reason ends the one before",
	 {{Step::Refuse, 0, kCheck}, {Step::Refuse, 10, kCheck}, {Step::Refuse, 20, kUpdate}, {Step::End, 30, ""}},
	 {{true, kCheck, 0}, {false, kCheck, 2}, {true, kUpdate, 0}, {false, kUpdate, 1}}},
	{"a full queue lasts while refusals keep coming",
	 {{Step::Refuse, 0, kFull, Kind::FullQueue}, {Step::Look, 2500, ""}, {Step::Refuse, 4500, kFull, Kind::FullQueue},
	  {Step::Look, 9000, ""}, {Step::Refuse, 9250, kFull, Kind::FullQueue}, {Step::Look, 14249, ""}},
	 {{true, kFull, 0}}},
	{"a full queue ends a quiet while after its last refusal",
	 {{Step::Refuse, 0, kFull, Kind::FullQueue}, {Step::Refuse, 1500, kFull, Kind::FullQueue}, {Step::Look, 6500, ""}},
	 {{true, kFull, 0}, {false, kFull, 2}}},
	{"a refusal after a quiet while begins a burst of its own",
	 {{Step::Refuse, 0, kFull, Kind::FullQueue}, {Step::Refuse, 5000, kFull, Kind::FullQueue}, {Step::End, 5001, ""}},
	 {{true, kFull, 0}, {false, kFull, 1}, {true, kFull, 0}, {false, kFull, 1}}},
	{"a full queue met during a wait",
	 {{Step::Refuse, 0, kFull, Kind::FullQueue}, {Step::Refuse, 100, kCheck}, {Step::Look, 5000, kCheck}},
	 {{true, kFull, 0}, {false, kFull, 1}, {true, kCheck, 0}}},
	{"nothing refused, nothing said", {{Step::Look, 0, ""}, {Step::Look, 5000, kCheck}, {Step::End, 6000, ""}}, {}},
};

TEST(RefusalBursts, EachBurstIsSaidAsItBeginsAndWithItsCountWhenItEnds)
{
	ASSERT_EQ(RefusalBursts::kQuiet, std::chrono::seconds(5)) << "the cases' times are written for it";
	for (const Case& c : kCases) {
		SCOPED_TRACE(c.name);
		// A new object for each case, so no open burst carries over.
		RefusalBursts bursts;
		std::vector<Said> said;
		// Times are offsets from a fixed point, so the test never sleeps.
		const RefusalBursts::TimePoint start{};
		for (const Step& s : c.steps) {
			const auto at = start + milliseconds(s.atMs);
			switch (s.what) {
			case Step::Refuse:
				bursts.Refused(s.reason, s.kind, at, said);
				break;
			case Step::Look:
				bursts.Look(s.reason, at, said);
				break;
			case Step::End:
				bursts.End(said);
				break;
			}
		}
		// Must stop here on a mismatch, since the loop below indexes both lists by the same i.
		ASSERT_EQ(said.size(), c.said.size());
		for (size_t i = 0; i < said.size(); ++i) {
			EXPECT_EQ(said[i].begins, c.said[i].begins) << i;
			EXPECT_EQ(said[i].reason, c.said[i].reason) << i;
			// The count matters only on an ending line; the 0 in the beginning rows is a filler
			// and is not compared.
			if (!said[i].begins) {
				EXPECT_EQ(said[i].count, c.said[i].count) << i;
			}
		}
	}
}

}  // namespace
