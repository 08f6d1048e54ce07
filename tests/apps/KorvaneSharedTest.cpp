/*
 * Checks the start values of shared flags, the priority-to-index mapping, the Base64 alphabet and
 * the device option record. The flags are sampled during static initialization; the record test
 * changes the global device type and puts it back.
 */
#include "KorvaneShared.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

// Taken before main, ahead of anything a test could set.
const bool kFlagsStartedFalse = gSigHup == 0 && !g_config_reload_update && !checkinInProgress_;

}  // namespace

TEST(KorvaneShared, RequestFlagsStartFalse)
{
	EXPECT_TRUE(kFlagsStartedFalse);
	// The C++ standard allows lock-free atomics inside signal handlers.
	EXPECT_TRUE(std::atomic<bool>::is_always_lock_free);
}

// From 4 up, the index is the priority minus 3, so 10 gives 7. Priority 3 shares index 1 with 4; 2
// and below give 0, as does 99.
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

TEST(KorvaneShared, Base64Alphabet)
{
	ASSERT_EQ(chars.size(), 64u);
	EXPECT_EQ(chars.substr(0, 26), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
	EXPECT_EQ(chars.substr(26, 26), "abcdefghijklmnopqrstuvwxyz");
	EXPECT_EQ(chars.substr(52), "0123456789+/");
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
		// Set before the record is built, because construction picks the options by type; case
		// matters.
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
	// Later tests read the same global.
	g_device_type = saved;
	EXPECT_EQ(g_krv_sip_cfg.pcfg_device, nullptr);
}
