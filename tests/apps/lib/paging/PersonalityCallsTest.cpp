// The shared call steps of the personalities: the run loop's intercom
// request and the refusals of the intercom call, before any SIP traffic.
#include "PersonalityCalls.h"

#include <gtest/gtest.h>

#include <mutex>

#include "../CAN/ports/CapturingLogger.h"
#include "CallController.h"
#include "KorvaneConfiguration.h"
#include "KorvaneShared.h"

namespace {

// Posts a request as the run loop expects it: both strings are written under the mutex and the
// flag is raised last, so a reader that sees the flag finds the extension and number that belong
// to it.
void request(const std::string& extension, const std::string& dial)
{
	{
		std::lock_guard<std::mutex> lock(gMakeIntercomMutex);
		gMakeIntercomExtension = extension;
		gMakeIntercomDialNum = dial;
	}
	gMakeIntercomCall = true;
}

TEST(PersonalityCalls, IntercomRequestIsTakenOnceWithItsLine)
{
	ScopedLogCapture logs;
	gMakeIntercomCall = false;
	EXPECT_FALSE(personality::TakeIntercomRequest("   "));

	request("201", "1234");
	EXPECT_TRUE(personality::TakeIntercomRequest("  "));
	EXPECT_TRUE(logs.has("Make Intercom Call 201  1234"));
	// Taking the request lowers the flag, which is why the second call finds nothing.
	EXPECT_FALSE(gMakeIntercomCall.load());
	EXPECT_FALSE(personality::TakeIntercomRequest("  "));
}

TEST(PersonalityCalls, IntercomCallRefusalsTouchNoAudio)
{
	struct Case {
		std::vector<int> accounts;
		std::string dial;
		personality::IntercomCallSteps steps;
		std::string line;
	};
	// Each case sets only the text of the refusal it expects. The first has no account; the second
	// has account 0 but an empty dial number, so it gets past the account check and stops at the
	// next one.
	personality::IntercomCallSteps noAccount;
	noAccount.noAccountText = "  No SIP account....no call placed";
	personality::IntercomCallSteps noDial;
	noDial.noDialText = "No extension to dial....no call placed";
	const Case cases[] = {
		{{}, "1234", noAccount, "  No SIP account....no call placed"},
		{{0}, "", noDial, "No extension to dial....no call placed"},
	};
	KorvaneConfiguration configuration("/nonexistent/SIP.config");
	for (const Case& c : cases) {
		ScopedLogCapture logs;
		CallController calls(1);
		personality::SetIntercomDialNumber(c.dial);
		// Counts sound setup and volume together, since a refusal has to come before either of
		// them.
		int audio = 0;
		personality::IntercomCallSteps steps = c.steps;
		steps.setupSound = [&] { ++audio; };
		steps.applyVolume = [&] { ++audio; };
		personality::PlaceIntercomCall(calls, c.accounts, configuration, steps);
		EXPECT_TRUE(logs.has(c.line)) << c.line;
		EXPECT_EQ(audio, 0) << c.line;
		EXPECT_FALSE(calls.IsCallInProgress() || calls.IsCallPending());
	}
	// The dial number is shared state that outlives the test, so it is left empty.
	personality::SetIntercomDialNumber("");
}

}  // namespace
