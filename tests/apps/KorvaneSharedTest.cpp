#include "KorvaneShared.h"

#include "platform/Paths.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Taken before main, ahead of anything a test could set.
const bool kFlagsStartedFalse = gSigInt == 0 && !gCheckRegistration && !gMakeIntercomCall &&
				!gProcessingCheckSync && !gSuppressUpdate && !g_config_reload_update &&
				!checkinInProgress_ && !gSIPMute && !gSIPMuteUpdate &&
				gSIPTargetExtension == 0u;

}  // namespace

TEST(KorvaneShared, RequestFlagsStartFalse)
{
	EXPECT_TRUE(kFlagsStartedFalse);
	EXPECT_TRUE(std::atomic<bool>::is_always_lock_free);
}

TEST(KorvaneShared, IndexFromPriority)
{
	struct Case {
		int priority;
		int index;
	};
	for (const Case& c : {Case{-5, 0}, Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{3, 1}, Case{4, 1},
			      Case{5, 2}, Case{10, 7}, Case{98, 95}, Case{99, 0}, Case{100, 97}})
		EXPECT_EQ(GetIndexFromPriority(c.priority), c.index) << c.priority;
}

TEST(KorvaneShared, MessageCopyCommands)
{
	// Built once before main with the root of the process start.
	EXPECT_EQ(cpInctoBackCommand,
		  "cp " + platform::path("/run/message") + " " + platform::path("/run/messageBackup"));
	EXPECT_EQ(cpBacktoIncCommand,
		  "cp " + platform::path("/run/messageBackup") + " " + platform::path("/run/message"));
	if (!platform::root().empty())
		GTEST_SKIP() << "plain paths only without KORVANE_ROOT";
	EXPECT_EQ(cpInctoBackCommand, "cp /run/message /run/messageBackup");
	EXPECT_EQ(cpBacktoIncCommand, "cp /run/messageBackup /run/message");
}

TEST(KorvaneShared, Base64AlphabetAndLevelTable)
{
	ASSERT_EQ(chars.size(), 64u);
	EXPECT_EQ(chars.substr(0, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
	EXPECT_EQ(chars.substr(26, 26), "abcdefghijklmnopqrstuvwxyz");
	EXPECT_EQ(chars.substr(52), "0123456789+/");
	EXPECT_EQ(loggingTable_.size(), 4u);
	EXPECT_EQ(loggingTable_.at("WARNING"), KorvaneLogLevel::WARNING);
}

TEST(KorvaneShared, DeviceOptionRecordFollowsTheDeviceType)
{
	const std::string saved = g_device_type;
	struct Case {
		const char* type;
		bool io;
		bool mixer;
	};
	for (const Case& c : {Case{"kr-io", true, false}, Case{"kr-mix", false, true},
			      Case{"KR-PW100", false, true}, Case{"KR-PW200", false, true},
			      Case{"KR-PW500", false, true}, Case{"kr-pw100", false, false},
			      Case{"kr-voip", false, false}, Case{"", false, false}}) {
		g_device_type = c.type;
		DeviceCfg cfg;
		// Whatever the type says later, the record frees what it made.
		g_device_type = "kr-voip";
		if (c.io) {
			ASSERT_NE(cfg.pcfg_io, nullptr) << c.type;
			EXPECT_TRUE(cfg.pcfg_io->close_intervals.empty());
		} else if (c.mixer) {
			ASSERT_NE(cfg.pcfg_mixer, nullptr) << c.type;
			EXPECT_EQ(cfg.pcfg_mixer->PTT_channel, 0u);
			for (const s_mixer_settings& s : cfg.pcfg_mixer->channel_settings)
				EXPECT_EQ(s.volume + s.bass + s.treble + s.line_out + s.mode + s.ppwr +
						  s.input_gain,
					  0u);
		} else {
			EXPECT_EQ(cfg.pcfg, nullptr) << c.type;
		}
	}
	g_device_type = saved;
	EXPECT_EQ(g_krv_sip_cfg.pcfg_device, nullptr);
}

TEST(KorvaneShared, StationBridgeRecordsStartWithoutCallOrRelay)
{
	bridge_status_t b;
	EXPECT_FALSE(b.active);
	EXPECT_EQ(b.fd_relay, -1);
	EXPECT_EQ(b.call_id, -1);
	bridge_station_checkin_list_t entry;
	EXPECT_EQ(entry.callId, -1);
	EXPECT_EQ(entry.num_checks, 0u);
}
