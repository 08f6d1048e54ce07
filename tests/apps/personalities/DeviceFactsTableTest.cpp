// The device facts table holds together: rows agree with themselves, the
// module's own NOTIFY commands belong to types it answers itself, and a
// text of no type gets the facts of no device.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "DeviceFacts.h"
#include "DeviceModels.h"
#include "media/SoundPorts.h"

namespace {

TEST(DeviceFactsTable, RowsAreUniqueAndAgreeWithThemselves)
{
	std::set<std::string> seen;
	for (const DeviceFacts& row : DeviceFacts::All()) {
		SCOPED_TRACE(row.type);
		EXPECT_TRUE(seen.insert(row.type).second) << "one row per type";
		EXPECT_EQ(DeviceFacts::Find(row.type), &row);
		EXPECT_NE(row.family, DeviceFamily::None);
		// A volume set drives at least one channel; no set, no channel.
		EXPECT_EQ(row.volumeSet == VolumeSetKind::None, row.channels == 0);
		// Only the amplifier families come in generations.
		const bool amplifier = row.family == DeviceFamily::TW || row.family == DeviceFamily::QD;
		EXPECT_EQ(amplifier, row.generation != DeviceGeneration::None);
		if (row.powerUnit == PowerUnit::Watts && row.volumeSet != VolumeSetKind::None) {
			EXPECT_TRUE(row.maxWatts == 8 || row.maxWatts == 16 || row.maxWatts == 32) << row.maxWatts;
		}
	}
}

// The mixer's and the I/O controller's commands are the module's own: a
// type whose personality answers its NOTIFYs never reaches them.
TEST(DeviceFactsTable, BuiltInCommandsBelongToTypesTheModuleAnswers)
{
	for (const DeviceFacts& row : DeviceFacts::All()) {
		SCOPED_TRACE(row.type);
		if (row.streamCommands || row.outputCommand) {
			EXPECT_FALSE(row.notifyByPersonality);
		}
	}
}

TEST(DeviceFactsTable, ATextOfNoTypeHasTheFactsOfNoDevice)
{
	for (const char* text : {"", "kr-VOIP", "KR-TW050 ", "kr-zr12", "no-such-type"}) {
		SCOPED_TRACE(text);
		EXPECT_EQ(DeviceFacts::Find(text), nullptr);
		const DeviceFacts& f = DeviceFacts::Of(text);
		EXPECT_EQ(f.family, DeviceFamily::None);
		EXPECT_EQ(f.volumeSet, VolumeSetKind::None);
		EXPECT_EQ(f.channels, 0u);
		EXPECT_FALSE(f.notifyByPersonality);
		EXPECT_EQ(f.optionRecord, OptionRecord::None);
		EXPECT_FALSE(f.mixesThroughBridge);
		EXPECT_TRUE(f.callEndsPage);
		const SoundDeviceIndexes dev = SoundDevicesFor(text);
		EXPECT_EQ(dev.capture, kDefaultSoundDevice);
		EXPECT_EQ(dev.playback, kDefaultSoundDevice);
		EXPECT_FALSE(IsDeviceTWXXX_Any(text) || IsDeviceQDXXX_Any(text) || IsDeviceZR12PX(text) ||
			     IsDeviceVoIPSpeaker(text) || IsDevicePWXXX(text));
	}
}

}  // namespace
