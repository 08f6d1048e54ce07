/*
 * Runs the relay port controller against mode files in a temporary root, so a test can set a
 * station's file, call the controller and read the file back. The fixture writes the files of
 * stations 1 to 24 before a test body builds its controller, because construction throws when a
 * station's file is missing.
 */
#include "HBXPortController.h"

#include "support/TempRoot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;

namespace {

class HBXPortControllerTest : public testing::Test {
protected:
	HBXPortControllerTest()
	{
		for (unsigned st = 1; st <= 24; ++st)
			root.write(HBXPortController::ModePath(st), "0");
	}
	std::string mode(unsigned st) const { return root.read(HBXPortController::ModePath(st)); }

	testsupport::TempRoot root;
};

TEST_F(HBXPortControllerTest, ReadsTheChannelOfEachStation)
{
	HBXPortController relays;
	// Text that is not a number, such as "x", reads as channel 0 and therefore as not busy, while
	// a trailing newline is ignored.
	const std::pair<const char*, unsigned> reads[] = {{"1", 1}, {"2", 2}, {"0", 0}, {"x", 0}, {"2\n", 2}};
	for (auto [content, channel] : reads) {
		root.write(HBXPortController::ModePath(9), content);
		EXPECT_EQ(relays.GetPortChannel(9), channel) << content;
		EXPECT_EQ(relays.PortIsBusy(9), channel != 0);
	}
	// An empty file is not the same as "0" or "x": the read throws instead of reporting an idle
	// port.
	root.write(HBXPortController::ModePath(9), "");
	EXPECT_THROW(relays.GetPortChannel(9), std::runtime_error);
}

TEST_F(HBXPortControllerTest, StationsOutsideTheTableAreNeverBusy)
{
	HBXPortController relays;
	// Not even a missing file is looked at.
	root.write(HBXPortController::ModePath(1), "1");
	EXPECT_EQ(relays.GetPortChannel(0), 0u);
	EXPECT_EQ(relays.GetPortChannel(25), 0u);
	EXPECT_FALSE(relays.PortIsBusy(25));
}

TEST_F(HBXPortControllerTest, OpenAndCloseWriteTheListedStations)
{
	HBXPortController relays;
	// Station 0 in a list is passed over without ending the work, so 5, which follows it, is still
	// written.
	relays.OpenPorts({3, 0, 5}, 1);
	relays.OpenPorts({7}, 2);
	relays.OpenPorts({8}, 9);
	relays.OpenPorts({}, 1);
	EXPECT_EQ(mode(3), "1");
	EXPECT_EQ(mode(5), "1");
	EXPECT_EQ(mode(7), "2");
	EXPECT_EQ(mode(8), "2") << "any channel but 1 is channel 2";
	EXPECT_EQ(relays.GetPortChannel(7), 2u);

	relays.ClosePorts({0, 3});
	EXPECT_EQ(mode(3), "0");
	EXPECT_EQ(mode(5), "1");
}

TEST_F(HBXPortControllerTest, EmptyCloseListAndUnknownStationsOnlyAssert)
{
	HBXPortController relays;
	relays.OpenPorts({4}, 1);
	testing::internal::CaptureStderr();
	relays.ClosePorts({});
	// Station 25 is reported, then the call goes on to station 4, whose file must read "0"
	// afterwards.
	relays.ClosePorts({25, 4});
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_THAT(err, HasSubstr("HD_ASSERT: HBXPortController::ClosePorts - attempting to close ports with empty port vector\n"));
	EXPECT_THAT(err, HasSubstr("HD_ASSERT: HBXPortController - station 25 outside 1-24\n"));
	EXPECT_EQ(mode(4), "0");
}

TEST_F(HBXPortControllerTest, MissingModeFileFailsConstruction)
{
	// The fixture has already created this file, so it has to go before the controller is built.
	std::remove(root.path(HBXPortController::ModePath(7)).c_str());
	try {
		HBXPortController relays;
		FAIL() << "no throw";
	} catch (const std::runtime_error& e) {
		EXPECT_EQ(std::string(e.what()), "Error accessing RELAY via /sys/relays/stations/st7/mode No such file or directory");
	}
}

}  // namespace
