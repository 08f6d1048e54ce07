// The block base and the library log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "support/TempRoot.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/TLVDSPControl.h"
#include "zeltadsp/Volume.h"

namespace {

struct RecordingVisitor : Visitor {
	std::vector<Element*> visits;
	void visit(Element* e) override { visits.push_back(e); }
};

// Puts the log back to "no level chosen" around each test.
class LogLevel : public ::testing::Test {
protected:
	LogLevel() { CLog::m_bInitialised = false; }
	~LogLevel() override { CLog::m_bInitialised = false; }
};

std::string logged(int level, const char* text)
{
	testing::internal::CaptureStdout();
	CLog::Write(level, "%s", text);
	return testing::internal::GetCapturedStdout();
}

TEST_F(LogLevel, DefaultThresholdIsTwoAndNothingIsAdded)
{
	// No level was chosen yet, so this first write settles the threshold at 2 and its own level 1
	// text is dropped.
	EXPECT_EQ(logged(1, "trace\n"), "");
	EXPECT_TRUE(CLog::m_bInitialised);
	EXPECT_EQ(CLog::m_nLevel, 2);
	EXPECT_EQ(logged(2, "two"), "two");
	EXPECT_EQ(logged(4, "four\n"), "four\n");
	testing::internal::CaptureStdout();
	// -6 dB is a factor of 0.501187; times 2^24 that is 8408526, or 804dce in hex.
	CLog::Write(4, "Volume %d, Fixed %x, Address %d\n", -6, 0x804DCEu, 12);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Volume -6, Fixed 804dce, Address 12\n");
}

TEST_F(LogLevel, AChosenLevelIsKept)
{
	// Zero must count as a choice: taken for "not chosen", it would give way to the default of 2
	// and both texts below would be dropped.
	CLog::SetLevel(0);
	EXPECT_EQ(logged(0, "0"), "0");
	EXPECT_EQ(logged(1, "1"), "1");
	CLog::SetLevel(5);
	EXPECT_EQ(logged(4, "4"), "");
	CLog::CheckInit();
	EXPECT_EQ(CLog::m_nLevel, 5);
}

TEST_F(LogLevel, BlocksTraceAtLevelOne)
{
	ChipRoot r;
	// The default threshold of 2 would hide this trace. The exact match also shows that building
	// the Volume prints nothing.
	CLog::SetLevel(1);
	testing::internal::CaptureStdout();
	Volume v(12, 0, false, false);
	v.mSetVoume(-6);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "Volume -6, Fixed 804dce, Address 12\n");
}

TEST(BlockBase, AcceptVisitsTheBlockAndTheCallbackIsReplaced)
{
	ChipRoot r;
	TLVDSPControl block(7, false);
	RecordingVisitor v;
	block.accept(v);
	EXPECT_EQ(v.visits, std::vector<Element*>{&block});
	EXPECT_EQ(block.mDSP(), ZeltaDSPIOCTRL::getInstance());
	EXPECT_EQ(block.mSetCallback([] {}), eDSPReturnSuccess);
	EXPECT_EQ(r.chip->requests(zeltadsp::DspRequest::Any), 0u);
}

TEST(BlockBase, ABareBlockWithoutTheDeviceOnlyReportsTheOpen)
{
	// Dropping the shared handle makes the blocks open the device anew, inside a root that has no
	// /dev/dsp.
	zeltadsp::SimulatedDspImage::resetLibraryHandle();
	{
		testsupport::TempRoot root;
		testing::internal::CaptureStderr();
		{
			TLVDSPControl a(1, false);
			TLVDSPControl b(2, true);
			EXPECT_EQ(a.mDSP(), b.mDSP());
		}
		// Two blocks give one message because they share the handle, whose open is reported once.
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "query_apps open: No such file or directory\n");
	}
	// The handle left by the failed open must not reach later tests, which need one opened on
	// their own chip.
	zeltadsp::SimulatedDspImage::resetLibraryHandle();
}

TEST(BlockBase, ResultCodes)
{
	EXPECT_EQ(eDSPReturnSuccess, 0);
	EXPECT_EQ(eDSPReturnNoUpdate, 1);
	EXPECT_EQ(eDSPReturnFailure, 2);
}

}  // namespace
