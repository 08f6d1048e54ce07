// The line-input amplifier's source switch on the simulated chip: the first
// write is always made, a position already set writes nothing.
#include <gtest/gtest.h>
#include <memory>

#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "ZR45.h"
#include "support/TempRoot.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace {

constexpr uint16_t kSwitch = 3;

class ZR45Router : public ::testing::Test {
protected:
	void SetUp() override
	{
		root_.write("/dev/dsp", "");
		// The image has to be in place before chip_ opens it and before a test builds the unit.
		ASSERT_TRUE(zeltadsp::SimulatedDspImage::createAtDevicePath());
		chip_ = std::make_unique<zeltadsp::SimulatedDspImage>();
		for (const char* line : {"86", "88", "89"})
			root_.write(std::string("/sys/class/gpio/gpio") + line + "/value", "1\n");
		root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
		g_device_type = "kr-zr45p3";
	}
	// Counts writes to either of the switch's two words, so setting a position once adds 2.
	size_t switchWrites(uint64_t mark) const
	{
		size_t n = 0;
		for (const auto& w : chip_->writesSince(mark))
			n += w.address == kSwitch || w.address == kSwitch + 1;
		return n;
	}
	testsupport::TempRoot root_;
	std::unique_ptr<zeltadsp::SimulatedDspImage> chip_;
	// An exit requested by the unit fails the test and shows its status.
	ScopedExitHook exitHook_{[](int status) { FAIL() << "unexpected exit " << status; }};
};

TEST_F(ZR45Router, OnlyTheFirstWriteOfAPositionReachesTheChip)
{
	ZR45* unit = ZR45::Instance();
	ASSERT_NE(unit, nullptr);
	// Building the switch selected the network; the unit has written nothing.
	uint64_t mark = chip_->mark();
	// The mark is taken after construction, so the two writes counted come from this call,
	// although the position is the one already selected.
	EXPECT_EQ(unit->SetRouterOutput(eKRZR45RouterSW_NETWORK), 1) << "the first write is made";
	EXPECT_EQ(switchWrites(mark), 2u);

	mark = chip_->mark();
	EXPECT_EQ(unit->SetRouterOutput(eKRZR45RouterSW_NETWORK), 0);
	EXPECT_EQ(switchWrites(mark), 0u) << "a repeated position writes nothing";

	// The result is 0 here just as for a repeat, so the switch word and RouterMode are what prove
	// the move.
	EXPECT_EQ(unit->SetRouterOutput(eKRZR45RouterSW_Default), 0);
	EXPECT_EQ(chip_->word(kSwitch), 0x00800000u);
	EXPECT_EQ(unit->RouterMode(), eKRZR45RouterSW_Default);
	mark = chip_->mark();
	EXPECT_EQ(unit->SetRouterOutput(eKRZR45RouterSW_Default), 0);
	EXPECT_EQ(switchWrites(mark), 0u);
	// The test deletes the instance itself, while the fixture's chip and root still exist.
	delete unit;
}

}  // namespace
