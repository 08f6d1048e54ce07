/*
 * Checks the arithmetic and settings rules behind the ambient noise adjustment without sending a
 * datagram. Settings text goes through a config file into an ANSListener, whose getters then show
 * what it kept, replaced or refused. The sensor's level formula and the ring of samples are
 * checked on their own.
 */
#include "ANSListener.h"
#include "AmbientNoiseSensor.h"
#include "CircularBuffer.h"

#include <gtest/gtest.h>

#include "support/TempRoot.h"

namespace {

// The file is parsed before this returns, so a later call on the same root can overwrite it
// without changing an earlier listener's settings.
HD::ConfigFile config(testsupport::TempRoot& root, const std::string& text)
{
	root.write("/etc/korvane/SIP.config", text);
	HD::ConfigFile cfg;
	cfg.read("/etc/korvane/SIP.config");
	return cfg;
}

}  // namespace

TEST(AmbientNoiseSensor, LevelIsWholeDecibelsBelowFullScaleWithAFloorForSilence)
{
	// 20 * log10(461 / 32768) is about -37.03, given as -37.
	EXPECT_EQ(AmbientNoiseSensor::LevelOf(461), -37);
	EXPECT_EQ(AmbientNoiseSensor::LevelOf(32768), 0);
	EXPECT_EQ(AmbientNoiseSensor::LevelOf(0), AmbientNoiseSensor::kSilenceFloor);
	// About -150 dB by the formula, so the floor also covers tiny levels, not just the zero that
	// has no logarithm.
	EXPECT_EQ(AmbientNoiseSensor::LevelOf(0.001), AmbientNoiseSensor::kSilenceFloor);
}

TEST(CircularBuffer, KeepsTheLastValuesAndRefusesSizeZero)
{
	EXPECT_THROW(CircularBuffer<int>(0), std::invalid_argument);
	CircularBuffer<int> b(3);
	for (int v : {1, 2, 3, 4})
		b.add(v);
	// The index is a storage slot, not an age: the fourth value overwrites slot 0, leaving 4, 2,
	// 3.
	EXPECT_EQ(b.get(0), 4);
	EXPECT_EQ(b.get(1), 2);
	EXPECT_EQ(b.get(2), 3);
}

TEST(ANSListener, ChannelSettingsAreKeptInRange)
{
	testsupport::TempRoot root;
	testing::internal::CaptureStdout();
	ANSListener l(config(root, "ANS_ADJUST_FROM_1 = 201\nANS_THRESHOLD_1 = -60\nANS_MAX_BOOST_1 = 6\n"
				   "ANS_SAMPLE_LENGTH_1 = 25\nANS_VOLUME_ADJUST_1 = 6\n"
				   "ANS_ADJUST_FROM_2 = 0\nANS_THRESHOLD_2 = loud\n"),
		      2);
	std::string out = testing::internal::GetCapturedStdout();
	// -60 is raised to -52, while the boost of 6 and the sample length of 25 end as 0 and 1.
	EXPECT_EQ(l.GetAmbientNoiseThreshold(1), -52);
	EXPECT_EQ(l.GetMaximumBoost(1), 0);
	EXPECT_EQ(l.GetSampleLength(1), 1u);
	EXPECT_EQ(l.GetNumListeners(), 1u);
	EXPECT_EQ(l.GetListeningPorts(), std::vector<unsigned>({1}));
	EXPECT_EQ(l.GetExtensionChannelAssociation(201), 1u);
	EXPECT_EQ(l.GetExtensionFromChannel(1), 201u);
	EXPECT_EQ(l.GetAmbientNoiseThreshold(2), 0) << "a value that is no number takes the default";
	EXPECT_EQ(l.GetAmbientNoiseThreshold(3), 0) << "bad channel";
	// Measured from the kept threshold: -30 - (-52) = 22, where the configured -60 would give 30.
	EXPECT_EQ(l.CalculateLevelAboveThreshold(-30, 1), 22);
	// No group or port: the listener stays off.
	EXPECT_NE(out.find("ANS Listener Object Created: DISABLED"), std::string::npos);
	EXPECT_TRUE(l.GetAmbientNoise(true).empty());
	// -10 lies well above the threshold, yet a listener that is off answers -1.
	EXPECT_EQ(l.GetAdjustmentVolume(-10, 1), -1);
}

TEST(ANSListener, MissingAdjustFromFollowsNothingAndFiveChannelsAreRefused)
{
	testsupport::TempRoot root;
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	ANSListener one(config(root, "ANS_MULTICAST_IP = 239.1.1.1\nANS_MULTICAST_PORT = 4000\n"), 1);
	// Group and port are valid here, so the channel count alone keeps this one disabled.
	ANSListener five(config(root, "ANS_MULTICAST_IP = 239.1.1.1\nANS_MULTICAST_PORT = 4000\n"), 5);
	testing::internal::GetCapturedStdout();
	std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(one.GetNumListeners(), 0u);
	EXPECT_NE(err.find("ANS_ADJUST_FROM key not found...no dynamic audio adjustment"), std::string::npos);
	EXPECT_FALSE(five.Enabled());
	EXPECT_EQ(five.GetSampleLength(1), 1u);
	EXPECT_EQ(five.GetAdjustmentVolume(-10, 1), -1);
}

// Each followed sensor pairs with the port that follows it, also when an
// earlier port follows none ("0").
TEST(ANSListener, ListeningPortsPairWithTheirSensors)
{
	testsupport::TempRoot root;
	testing::internal::CaptureStdout();
	ANSListener l(config(root, "ANS_ADJUST_FROM_1 = 0\nANS_ADJUST_FROM_2 = 201\n"), 2);
	testing::internal::GetCapturedStdout();
	// The list holds port numbers, not positions: port 1 follows "0" and drops out, leaving 2
	// first.
	EXPECT_EQ(l.GetListeningPorts(), std::vector<unsigned>({2}));
	EXPECT_EQ(l.GetNumListeners(), 1u);
}
