// The power amplifier's output ports on the simulated chip: sources, the
// router's feed of each port and the port gains.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "GainController.h"
#include "PWOutputPorts.h"
#include "VolumeRig.h"
#include "zeltadsp/ChannelVolume.h"
#include "zeltadsp/DeviceVolBase.h"

using ::testing::IsEmpty;

namespace {

// Drives the output ports against a simulated chip and judges them by the words that land in its
// memory, by the log and by console text. A test usually takes a mark, makes a call, then looks at
// what was written after that mark, so "nothing written" can be checked as strictly as a value.
// The ports object works through the gain controller, and both write to the one chip held by the
// rig.
constexpr uint32_t kOne = 0x01000000;
// The gain blocks of port 1 and port 2.
constexpr uint16_t kCut[] = {1080, 1077};

class PowerAmpPorts : public ::testing::Test {
protected:
	PowerAmpPorts()
	{
		// The capture keeps construction output off the console. It has to end before a test body
		// runs, since gtest allows one stdout capture at a time and the mapping test starts its
		// own.
		testing::internal::CaptureStdout();
		gain = std::make_unique<GainController>("KR-PW200");
		ports = std::make_unique<PWOutputPorts>(*gain);
		testing::internal::GetCapturedStdout();
	}
	~PowerAmpPorts() override
	{
		// The ports were built on a reference to the controller, so they go first.
		ports.reset();
		gain.reset();
	}

	uint32_t at(uint16_t address) const { return rig.chip.chip->word(address); }
	// Three consecutive words, one per source in the order default, PTT, network; the selected one
	// holds kOne and the others 0.
	std::vector<uint32_t> switchWords(uint16_t base) const
	{
		return {at(base), at(static_cast<uint16_t>(base + 1)), at(static_cast<uint16_t>(base + 2))};
	}
	// Ports count from 1 and channels from 0, so port 2 waits on channels[1].
	void waitForFades(unsigned port) { gain->GetVolumeSet()->channels[port - 1]->mWaitForFades(); }
	// The gain last asked of the port (dB), -144 lower when muted.
	int effective(unsigned port) { return gain->GetEffectiveGain(port) - gain->GetOutVolumeGain(port); }

	// Declared first, so the chip exists before the controller is built and outlives it.
	VolumeRig rig{"KR-PW200"};
	std::unique_ptr<GainController> gain;
	std::unique_ptr<PWOutputPorts> ports;
};

TEST_F(PowerAmpPorts, ASourceIsWrittenAndLoggedOnlyWhenItChanges)
{
	auto mark = rig.chip.chip->mark();
	ports->SetLineOutMode(KRPWNetSw_NETWORK);
	EXPECT_EQ(switchWords(KRPWNetSw::kLineSwitch), (std::vector<uint32_t>{0, 0, kOne}));
	EXPECT_EQ(rig.chip.chip->writesSince(mark).size(), 3u);
	EXPECT_TRUE(rig.log.has(KorvaneLogLevel::INFO, "SetLineOutMode"));
	EXPECT_TRUE(rig.log.has(KorvaneLogLevel::INFO, "  Mode = NETWORK"));
	const size_t lines = rig.log.lines().size();
	mark = rig.chip.chip->mark();
	// Repeating the current mode must add neither a chip write nor a log line.
	ports->SetLineOutMode(KRPWNetSw_NETWORK);
	EXPECT_THAT(rig.chip.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(rig.log.lines().size(), lines);

	ports->SetSpeakerMode(KRPWNetSw_PTT);
	EXPECT_EQ(switchWords(KRPWNetSw::kSpeakerSwitch), (std::vector<uint32_t>{0, kOne, 0}));
	EXPECT_EQ(ports->SpeakerMode(), KRPWNetSw_PTT);
	EXPECT_EQ(switchWords(KRPWNetSw::kLineSwitch), (std::vector<uint32_t>{0, 0, kOne})) << "port 1 untouched";

	ports->EnableDefaultRoute();
	EXPECT_EQ(switchWords(KRPWNetSw::kSpeakerSwitch), (std::vector<uint32_t>{kOne, 0, 0}));
	EXPECT_EQ(switchWords(KRPWNetSw::kLineSwitch), (std::vector<uint32_t>{kOne, 0, 0}));
	// Both ports end on NETWORK, even the speaker, which was on PTT before the default route.
	ports->DisableDefaultRoute();
	EXPECT_EQ(ports->LineOutMode(), KRPWNetSw_NETWORK);
	EXPECT_EQ(ports->SpeakerMode(), KRPWNetSw_NETWORK);
}

TEST_F(PowerAmpPorts, TheLocalInputPlaysAtFullLevelEvenFromMutedWhileOtherSourcesKeepTheGain)
{
	ports->SetSpeakerMode(KRPWNetSw_NETWORK);
	ports->Mute(2);
	auto mark = rig.chip.chip->mark();
	ports->SetSpeakerMode(KRPWNetSw_PTT);
	EXPECT_THAT(rig.chip.wordsAt(kCut[1], mark), IsEmpty());
	EXPECT_FALSE(gain->IsChannelOpen(2));

	mark = rig.chip.chip->mark();
	ports->SetSpeakerMode(KRPWNetSw_DEFAULT);
	// Exactly the 0 dB words, with no fade steps ahead of them.
	EXPECT_EQ(rig.chip.wordsAt(kCut[1], mark), gainWords({0}, false));
	EXPECT_TRUE(gain->IsChannelOpen(2));
	EXPECT_EQ(effective(2), 0);
	EXPECT_THAT(rig.chip.wordsAt(kCut[0], mark), IsEmpty()) << "port 1 untouched";
}

TEST_F(PowerAmpPorts, VolumeOpensTheRoutersOutputThenFadesThePort)
{
	ports->ResetRouter();
	// Clearing the router's output word first means a later kOne can only come from SetVolume.
	rig.chip.chip->setWord(37, 0);
	auto mark = rig.chip.chip->mark();
	ports->SetVolume(-10, 2, 0);
	waitForFades(2);
	EXPECT_EQ(at(37), kOne);
	EXPECT_EQ(rig.chip.wordsAt(kCut[1], mark).back(), gainWord(-10, false));
	EXPECT_EQ(effective(2), -10);

	// No wait follows: the -144 dB word must already be the last one when Mute returns.
	ports->Mute(2);
	EXPECT_EQ(rig.chip.wordsAt(kCut[1], mark).back(), gainWord(-144, false));
	EXPECT_FALSE(gain->IsChannelOpen(2));

	mark = rig.chip.chip->mark();
	// Ports 0 and 3 are out of range, and neither call may touch the chip.
	ports->SetVolume(-10, 3, 0);
	ports->SetVolume(-10, 0, 0);
	ports->Mute(0);
	ports->Mute(3);
	EXPECT_THAT(rig.chip.chip->writesSince(mark), IsEmpty());
}

TEST_F(PowerAmpPorts, MappingAChannelToOnePortLeavesTheOtherPortsFeed)
{
	testing::internal::CaptureStdout();
	ports->MapRouterInput(1, 2);
	ports->MapRouterInput(2, 1);
	// Channel 3 doesn't exist, so the expected text has no line for it.
	ports->MapRouterInput(3, 1);
	ports->ResetChannel(1);
	const std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "Routing from channel 1 to output port 2\n"
		       "Routing from channel 2 to output port 1\n"
		       "Resetting channel 1\n");
	// Cross points: (channel c, port p) at 38 + 2 (p - 1) + (c - 1).
	EXPECT_EQ(at(39), kOne) << "channel 2 still feeds port 1";
	// Channel 1 owns 38 (port 1) and 40 (port 2, 38 + 2 + 0); the reset closes 40, which the first
	// mapping had opened.
	EXPECT_EQ(at(38), gainWord(-144, false));
	EXPECT_EQ(at(40), gainWord(-144, false)) << "channel 1 reset";
	EXPECT_EQ(at(41), gainWord(-144, false));
}

TEST_F(PowerAmpPorts, LineInputFlagsAreReadThroughTheRouter)
{
	for (uint16_t f : {64, 65, 66, 67})
		rig.chip.chip->setWord(f, kOne);
	// Only word 67 is cleared and input 1 reads false, so inputs don't follow address order from
	// 64.
	rig.chip.chip->setWord(67, 0);
	EXPECT_FALSE(ports->SignalPresent(1));
	EXPECT_TRUE(ports->SignalPresent(4));
	EXPECT_FALSE(ports->SignalPresent(5));
}

}  // namespace
