// The call record of a personality and the refusals of the call functions
// that need no peer.
#include "CallController.h"
#include "KorvaneCall.h"
#include "KorvaneShared.h"
#include "media/KorvaneMedia.h"

#include <gtest/gtest.h>

namespace {

using CC = CallController;

TEST(CallController, StartsWithoutACall)
{
	CC c;
	EXPECT_EQ(c.GetCallId(), -1);
	EXPECT_EQ(c.GetCallType(), CC::CALL_TYPE_NONE);
	EXPECT_EQ(c.GetCallState(), CC::CALL_STATE_NOT_IN_PROGRESS);
	EXPECT_FALSE(c.IsStationMonitor() || c.IsPrivacyMode());
}

// Each row gives one state and the answer expected of each query about it. A pending call already
// has a direction but does not count as in progress, so OUTGOING_PENDING answers yes to pending
// and outgoing and no to the rest.
TEST(CallController, StateQueries)
{
	struct Case {
		CC::eCallState state;
		bool inProgress, pending, outgoing, incoming, incomingInProgress;
	} cases[] = {
		{CC::CALL_STATE_NOT_IN_PROGRESS, false, false, false, false, false},
		{CC::CALL_STATE_OUTGOING_PENDING, false, true, true, false, false},
		{CC::CALL_STATE_INCOMING_PENDING, false, true, false, true, false},
		{CC::CALL_STATE_OUTGOING_IN_PROGRESS, true, false, true, false, false},
		{CC::CALL_STATE_INCOMING_IN_PROGRESS, true, false, false, true, true},
	};
	for (const Case& k : cases) {
		CC c;
		// Id 7 is passed for the idle row as well, so that row shows the id being dropped rather
		// than never given.
		c.Update(CC::CALL_TYPE_URGENT, k.state, 7);
		EXPECT_EQ(c.IsCallInProgress(), k.inProgress) << k.state;
		EXPECT_EQ(c.IsCallPending(), k.pending) << k.state;
		EXPECT_EQ(c.IsCallOutgoing(), k.outgoing) << k.state;
		EXPECT_EQ(c.IsCallIncoming(), k.incoming) << k.state;
		EXPECT_EQ(c.IsIncomingCallInProgress(), k.incomingInProgress) << k.state;
		// The id is kept only for a call in some state of progress.
		EXPECT_EQ(c.GetCallId(), k.state == CC::CALL_STATE_NOT_IN_PROGRESS ? -1 : 7) << k.state;
		// The recorded type is urgent, so this stays false even in the rows where a call is in
		// progress.
		EXPECT_FALSE(c.IsEmergencyCallInProgress());
	}
}

TEST(CallController, ProgressMovesPendingCallsOnly)
{
	// Progress keeps the direction of a pending call. The last two rows must come out unchanged,
	// so a repeated or stray report of progress does no harm to the record.
	const std::pair<CC::eCallState, CC::eCallState> steps[] = {
		{CC::CALL_STATE_OUTGOING_PENDING, CC::CALL_STATE_OUTGOING_IN_PROGRESS},
		{CC::CALL_STATE_INCOMING_PENDING, CC::CALL_STATE_INCOMING_IN_PROGRESS},
		{CC::CALL_STATE_OUTGOING_IN_PROGRESS, CC::CALL_STATE_OUTGOING_IN_PROGRESS},
		{CC::CALL_STATE_NOT_IN_PROGRESS, CC::CALL_STATE_NOT_IN_PROGRESS},
	};
	for (auto [from, to] : steps) {
		CC c;
		c.Update(CC::CALL_TYPE_EMERGENCY, from, 3);
		c.ProgressCall();
		EXPECT_EQ(c.GetCallState(), to) << from;
		// This holds for the row left at CALL_STATE_NOT_IN_PROGRESS too: the answer follows the
		// recorded type, not the state.
		EXPECT_TRUE(c.IsEmergencyCallInProgress());
	}
	EXPECT_STREQ(CC::TypeText(CC::CALL_TYPE_NONE), "NONE");
	EXPECT_STREQ(CC::StateText(CC::CALL_STATE_INCOMING_IN_PROGRESS), "Incoming (In Progress)");
}

TEST(CallController, StationLevelsAskForTheirCallType)
{
	// Levels 0 to 2 have a call type; the values just outside, 3 and -1, give CALL_TYPE_NONE
	// instead of an error.
	const std::pair<int, CC::eCallType> levels[] = {{0, CC::CALL_TYPE_NORMAL}, {1, CC::CALL_TYPE_URGENT},
							{2, CC::CALL_TYPE_EMERGENCY}, {3, CC::CALL_TYPE_NONE},
							{-1, CC::CALL_TYPE_NONE}};
	for (auto [level, type] : levels)
		EXPECT_EQ(CC::TypeOfStationLevel(level), type) << level;
}

TEST(CallController, OnlyTheRecordedCallsEndIsItsOwn)
{
	CC c;
	// The recorded call's end is the caller's to act on; another's is not.
	c.Update(CC::CALL_TYPE_URGENT, CC::CALL_STATE_OUTGOING_IN_PROGRESS, 4);
	EXPECT_TRUE(c.EndReported(4));
	EXPECT_FALSE(c.EndReported(SUA_INVALID_ID));
	EXPECT_FALSE(c.EndReported(6));
	// A placed call is recorded outgoing and pending, whatever was there.
	c.RecordPlaced(CC::CALL_TYPE_EMERGENCY, 6);
	EXPECT_EQ(c.GetCallId(), 6);
	EXPECT_EQ(c.GetCallType(), CC::CALL_TYPE_EMERGENCY);
	EXPECT_EQ(c.GetCallState(), CC::CALL_STATE_OUTGOING_PENDING);
	EXPECT_TRUE(c.EndReported(6));
	// Call 6 has replaced call 4 in the record, so a late end of call 4 must not be taken for the
	// end of call 6.
	EXPECT_FALSE(c.EndReported(4));
	sua_call_id id = SUA_INVALID_ID;
	EXPECT_EQ(c.Call(0, &id, std::string(100, '1'), "sip:127.0.0.1", false, 1), SM_ENAMETOOLONG);
}

TEST(CallController, AdminCallsRefusedBeforeDialling)
{
	CC c;
	sua_call_id id = 5;
	c.Update(CC::CALL_TYPE_URGENT, CC::CALL_STATE_OUTGOING_IN_PROGRESS, 4);
	EXPECT_EQ(c.PlaceAdminCall(0, &id, CC::CALL_TYPE_NORMAL, "sip:127.0.0.1", false, 1), SM_ETOOMANYCONN);
	// A refused administrative call leaves the caller's id as it was, unlike krv_io_call, which
	// sets it to -1.
	EXPECT_EQ(id, 5);
	// Call 4 is still recorded here, yet the answer is SM_EINVAL and not SM_ETOOMANYCONN: a bad
	// type is reported ahead of a busy record.
	for (CC::eCallType bad : {CC::CALL_TYPE_NONE, CC::CALL_TYPE_MAX})
		EXPECT_EQ(c.PlaceAdminCall(0, &id, bad, "sip:127.0.0.1", false, 1), SM_EINVAL);
	// A dial URI that would have to be cut is not dialled.
	EXPECT_EQ(c.Call(0, &id, std::string(100, '1'), "sip:127.0.0.1", false, 1), SM_ENAMETOOLONG);
}

TEST(KorvaneCall, IoCallsRefusedBeforeDialling)
{
	sua_call_setting s;
	sua_call_id id = 9;
	EXPECT_EQ(krv_io_call(0, nullptr, "100", false, &s), SM_EINVAL);
	EXPECT_EQ(krv_io_call(0, &id, "100", false, nullptr), SM_EINVAL);

	// The flag is shared by the whole process. krv_call_hangup_all below clears it, and the later
	// steps depend on that.
	g_incoming_intercom_call = 1;
	EXPECT_TRUE(IsIncomingCallActive());
	EXPECT_EQ(krv_io_call(0, &id, "100", false, &s), SM_EBUSY);
	EXPECT_EQ(id, -1);
	EXPECT_EQ(krv_call(0, &id, "100", false, &s), SM_EBUSY);
	krv_call_hangup_all();
	EXPECT_EQ(g_incoming_intercom_call.load(), 0);
	EXPECT_FALSE(IsIncomingCallActive());

	// No user agent: no account is valid.
	id = 9;
	// The same arguments gave SM_EBUSY while the flag was set, so the busy test comes before the
	// account test.
	EXPECT_EQ(krv_io_call(0, &id, "100", false, &s), SM_EINVAL);
	EXPECT_EQ(id, -1);
	EXPECT_EQ(CallIONormal(0, &id, "0000070", "3", false), SM_EINVAL);
}

TEST(KorvaneCall, ServerOfTheRegistrationUri)
{
	// The scheme and angle brackets go, and so does everything from ";" or "/" on, while a port
	// stays. A bare host passes through unchanged and an empty URI gives an empty server.
	const std::pair<const char*, const char*> cases[] = {
		{"sip:10.0.0.1:5070;transport=udp", "10.0.0.1:5070"},
		{"<sip:pbx.example.org>", "pbx.example.org"},
		{"sips:10.0.0.2/x", "10.0.0.2"},
		{"10.0.0.3", "10.0.0.3"},
		{"", ""},
	};
	for (auto [uri, server] : cases)
		EXPECT_EQ(IoCallServer(uri), server) << uri;
}

TEST(KorvaneCall, HeaderTestsNeedAnInvite)
{
	// Without a received message both tests answer false instead of reading through the null
	// pointer.
	EXPECT_FALSE(GetAutoAnswer(nullptr));
	EXPECT_FALSE(GetStationMonitor(nullptr));
}

}  // namespace
