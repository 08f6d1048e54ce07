// The call button's reading and arming rule on a real value file, the
// call level of a class of service, and the end of calls.
#include <gtest/gtest.h>

#include "CallButton.h"
#include "KorvaneShared.h"
#include "ManagerTestBus.h"
#include "OBX.h"
#include "media/KorvaneMedia.h"
#include "support/TempRoot.h"

namespace {

constexpr const char* kValue = "/sys/class/gpio/gpio49/value";

class CallButtonTest : public ::testing::Test {
protected:
	void SetUp() override { root_.write(kValue, "0\n"); }
	// A change of the line: the host watcher sees the completed write.
	void set(const char* v) { root_.write(kValue, v); }

	testsupport::TempRoot root_;
	CallButton button_{kValue};
};

// The first pass arms the button even when nothing changed, so the first
// real press after a start counts.
TEST_F(CallButtonTest, FirstPassArmsThenPressesCount)
{
	ASSERT_TRUE(button_.Open());
	EXPECT_FALSE(button_.Armed());
	// No change: nothing is read, but the pass arms the button.
	EXPECT_FALSE(button_.Step(0));
	EXPECT_TRUE(button_.Armed());

	struct Step {
		const char* value;
		bool call;
	} steps[] = {
		{"1\n", true},   // the first press after start
		{"0\n", false},  // release
		{"1\n", true},   // press
		{"0\n", false},
		{"\n", false},   // no "1" anywhere
		{"01\n", true},  // any "1" byte is a press
	};
	for (const Step& s : steps) {
		SCOPED_TRACE(s.value);
		set(s.value);
		EXPECT_EQ(button_.Step(5000), s.call);
		EXPECT_TRUE(button_.Armed());
	}
}

// A configuration change that needs no restart disarms the button for one
// pass; the first press after that pass counts.
TEST_F(CallButtonTest, FirstPressAfterADisarmedPassCounts)
{
	ASSERT_TRUE(button_.Open());
	EXPECT_FALSE(button_.Step(0));
	button_.Disarm();
	EXPECT_FALSE(button_.Step(0));
	set("1\n");
	EXPECT_TRUE(button_.Step(5000));
}

TEST_F(CallButtonTest, DisarmIgnoresTheNextReading)
{
	ASSERT_TRUE(button_.Open());
	set("1\n");
	EXPECT_FALSE(button_.Step(5000));
	button_.Disarm();
	set("1\n");
	EXPECT_FALSE(button_.Step(5000)) << "the reading after a restart check only arms";
	set("1\n");
	EXPECT_TRUE(button_.Step(5000));

	// Opening again (a rebuilt SIP side) disarms as well.
	ASSERT_TRUE(button_.Open());
	set("1\n");
	EXPECT_FALSE(button_.Step(5000));
}

TEST(CallButton, MissingValueFileLeavesTheButtonInactive)
{
	testsupport::TempRoot root;
	CallButton button(kValue);
	EXPECT_FALSE(button.Open());
	EXPECT_FALSE(button.IsOpen());
	EXPECT_FALSE(button.Step(0));
}

TEST(CallBox, CallTypeOfClassOfService)
{
	struct Case {
		unsigned level;
		CallController::eCallType type;
	} cases[] = {
		{0, CallController::CALL_TYPE_NORMAL},    {1, CallController::CALL_TYPE_NORMAL},
		{2, CallController::CALL_TYPE_URGENT},    {3, CallController::CALL_TYPE_EMERGENCY},
		{4, CallController::CALL_TYPE_NORMAL},    {99, CallController::CALL_TYPE_NORMAL},
	};
	for (const Case& c : cases)
		EXPECT_EQ(OBX::CallTypeForLevel(c.level), c.type) << "level " << c.level;
}

class TestOBX : public OBX {
public:
	using OBX::callController_;
	using OBX::CallStateChanged;
	using OBX::pages_;
};

// A second urgent press places a new call while the first is still up; the
// first call's end, and that of a call refused while busy, leave the new
// call and its priority alone. Only the recorded call's end resets them.
TEST(CallBox, OnlyTheRecordedCallsEndResetsTheCall)
{
	testsupport::TempRoot root;
	root.write("/dev/dsp", "");
	root.write("/etc/korvane/SIP.config", "");
	managertest::LogCapture log;
	TestOBX box;
	CallController& calls = *box.callController_;
	sua_call_info ended;
	ended.state = SUA_INV_STATE_DISCONNECTED;
	ended.state_text = "DISCONNCTD";
	const int firstCall = 0, secondCall = 1, refusedCall = 2;
	calls.Update(CallController::CALL_TYPE_URGENT, CallController::CALL_STATE_OUTGOING_IN_PROGRESS, secondCall);
	ASSERT_TRUE(box.pages_->TakeForCall(secondCall, NORM_INTERCOM_PRIORITY).Taken());

	for (int stale : {firstCall, refusedCall}) {
		SCOPED_TRACE(stale);
		box.CallStateChanged(stale, ended);
		EXPECT_TRUE(log.has("  Call " + std::to_string(stale) + " is not the current call - ignored"));
		EXPECT_EQ(calls.GetCallId(), secondCall);
		EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_URGENT);
		EXPECT_EQ(calls.GetCallState(), CallController::CALL_STATE_OUTGOING_IN_PROGRESS);
		EXPECT_EQ(g_current_stream.priority.load(), unsigned(NORM_INTERCOM_PRIORITY));
	}
	box.CallStateChanged(secondCall, ended);
	EXPECT_EQ(calls.GetCallType(), CallController::CALL_TYPE_NONE);
	EXPECT_EQ(calls.GetCallId(), SUA_INVALID_ID);
	EXPECT_EQ(g_current_stream.priority.load(), unsigned(LOWEST_PRIORITY));
}

}  // namespace
