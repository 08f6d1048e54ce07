// The device facts table holds together: each row names a NOTIFY handler
// the message module knows, rows agree with themselves, and a text of no
// type gets the facts of no device.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "DeviceFacts.h"
#include "DeviceModels.h"
#include "SipMessageModule.h"
#include "media/SoundPorts.h"

namespace {

bool anyHandler(SipRxData*)
{
	return true;
}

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

TEST(DeviceFactsTable, EveryNotifyHandlerIsOneTheMessageModuleKnows)
{
	for (const DeviceFacts& row : DeviceFacts::All()) {
		if (row.notifyHandler) {
			EXPECT_TRUE(SipMessageModule::SetRxMsgHandler(row.notifyHandler, &anyHandler))
				<< row.type << ": " << row.notifyHandler;
		}
	}
	SipMessageModule::Reset();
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
		EXPECT_EQ(f.notifyHandler, nullptr);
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
