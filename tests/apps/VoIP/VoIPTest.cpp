// The network speaker's own logic on a test root, with recorded commands
// and a fake clock.
#include <cstdint>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ApplianceFactory.h"
#include "PageMuteList.h"
#include "PersonalityTable.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "CallController.h"
#include "VCtrl.h"
#include "media/MulticastTable.h"
#include "media/KorvaneMedia.h"
#include "VoIP.h"
#include "platform/Clock.h"
#include "platform/RecordingCommandRunner.h"
#include "SingleOutputTestSupport.h"
#include "support/TempRoot.h"

namespace {

using platform::CommandResult;
using platform::RecordingCommandRunner;

// Runs one speaker object in-process and checks single steps of it, without a SIP stack or real
// tools. This probe republishes the members a test has to set or read. A test first writes its
// configuration files under the fake root, since the object already knows its mode once
// constructed, then builds a TestVoIP, calls the step by hand and compares members, recorded
// commands, captured output or stored files. The globals g_device_type, g_current_stream and
// g_krv_mc_cfg outlive the object, so they are set or put back around the tests that use them.
class TestVoIP : public PageOutputProbe<VoIP> {
public:
	TestVoIP() = default;
	using VoIP::RebuildSipSideIfLost;
	using VoIP::canConfigXml_;
	using VoIP::channelFd_;
	using VoIP::configuration_;
	using VoIP::dcsEnabled_;
	using VoIP::dialExtension_;
	using VoIP::m_plxDisplayBrightness;
	using VoIP::m_plxFlasherBrightness;
	using VoIP::m_plxFlasherEnabled;
	using VoIP::m_plxClockDisplayEnabled;
	using VoIP::m_plxTimeFormat;
	using VoIP::sipEnabled_;
	using VoIP::standaloneMode_;
	using VoIP::vctrl;
	PageOutput& Pages() { return *pages_; }
	using VoIP::ApplyVolumeChanges;
	using VoIP::callController_;
	using VoIP::applicationRunState_;
	using VoIP::ServeRunningPass;
};

// PersonalityFakes supplies the fake root and the recording runner; the fixture adds a default
// device type and scripted command answers, both in place before a test builds its speaker.
class VoIPTest : public ::testing::Test, public PersonalityFakes {
protected:
	void SetUp() override
	{
		root_.write("/etc/korvane/backoff.config", "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
		// Set again for each test because it is a global and one test switches it to an M730 type.
		g_device_type = "kr-voip";
		// Every command appears to start and exit with 0. Only "hostname" prints anything, and
		// hostname_ is read when the command runs, so a test may set it after SetUp.
		runner_.answerWith([this](const RecordingCommandRunner::Call& c) {
			CommandResult r;
			r.started = true;
			r.status = 0;
			if (!c.argv.empty() && c.argv[0] == "hostname")
				r.output = hostname_;
			return r;
		});
	}

	// Every recorded exec whose program is `program`.
	std::vector<std::vector<std::string>> runs(const std::string& program) const
	{
		// Matches the first argument exactly and only direct execs: a shell call that mentions the
		// program is not counted, and a tool must be named with its full path if it is run that
		// way.
		return recorded([&](const Call& c) { return c.kind == Call::Run && !c.argv.empty() && c.argv[0] == program; });
	}

	// What the fake "hostname" prints, including the line end if a test wants one; empty by
	// default.
	std::string hostname_;
};

TEST_F(VoIPTest, FactoryBuildsTheSpeakerForItsThreeTypesOnly)
{
	root_.write("/etc/korvane/standalone.config", "SIP_ENABLED = 0\n");
	RegisterPersonalities(*ApplianceFactory::Get());
	KorvaneAppliance* a = ApplianceFactory::Get()->CreateAppliance("kr-voip");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, VoIP::Instance());
	EXPECT_EQ(a->GetNumberOfChannels(), 1u);
	EXPECT_EQ(ApplianceFactory::Get()->CreateAppliance("kr-m730v2"), a);
	EXPECT_EQ(ApplianceFactory::Get()->CreateAppliance("kr-m730v3"), a);
	EXPECT_EQ(ApplianceFactory::Get()->CreateAppliance("kr-none"), nullptr);
	// All three types returned the same object, so it is deleted once.
	delete a;
}

TEST_F(VoIPTest, WallDisplaySettings)
{
	struct Case {
		std::string keys;
		eTIMEFORMAT format;
		eDisBrightness display;
		eFlashBrightness flasher;
		// Both default to on when their keys are absent. "yes" is not a word for on:
		// DISPLAY_ENABLE_FLASHER = yes gives false, just as 0 does for the clock.
		bool clock, flasherOn;
	} cases[] = {
		{"", eTIMEFORMAT_12HR, eDisBriMed, eFlashBriMed, true, true},
		{"DISPLAY_TIME_FORMAT = 24\nDISPLAY_SHOW_SECONDS = 1\n", eTIMEFORMAT_24HR, eDisBriMed, eFlashBriMed, true,
		 true},
		{"DISPLAY_TIME_FORMAT = 24\nDISPLAY_SHOW_SECONDS = 0\n", eTIMEFORMAT_24HR_NOSEC, eDisBriMed, eFlashBriMed,
		 true, true},
		{"DISPLAY_TIME_FORMAT = 13\nDISPLAY_SHOW_SECONDS = 1\n", eTIMEFORMAT_12HR, eDisBriMed, eFlashBriMed, true,
		 true},
		{"DISPLAY_SHOW_SECONDS = 0\n", eTIMEFORMAT_12HR_NOSEC, eDisBriMed, eFlashBriMed, true, true},
		{"DISPLAY_MESSAGE_LED_BRIGHTNESS = off\nDISPLAY_FLASHER_LED_BRIGHTNESS = high\n", eTIMEFORMAT_12HR,
		 eDisBriOff, eFlashBriHigh, true, true},
		// Words outside the tables fall back to medium; "off" is no flasher level.
		{"DISPLAY_MESSAGE_LED_BRIGHTNESS = bright\nDISPLAY_FLASHER_LED_BRIGHTNESS = off\n", eTIMEFORMAT_12HR,
		 eDisBriMed, eFlashBriMed, true, true},
		{"DISPLAY_ENABLE_CLOCK_DISPLAY = 0\nDISPLAY_ENABLE_FLASHER = yes\n", eTIMEFORMAT_12HR, eDisBriMed,
		 eFlashBriMed, false, false},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.keys);
		root_.write("/etc/korvane/SIP.config", c.keys);
		// A new object for each row, so an absent key shows its default and not the value of the
		// row before.
		TestVoIP v;
		testing::internal::CaptureStdout();
		v.ReadPLXConfigurationItems();
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(v.m_plxTimeFormat, c.format);
		EXPECT_EQ(v.m_plxDisplayBrightness, c.display);
		EXPECT_EQ(v.m_plxFlasherBrightness, c.flasher);
		EXPECT_EQ(v.m_plxClockDisplayEnabled, c.clock);
		EXPECT_EQ(v.m_plxFlasherEnabled, c.flasherOn);
		// The line end ties this to the row whose value is the unknown word "bright"; the key
		// names are upper case and do not match.
		if (c.keys.find("bright\n") != std::string::npos) {
			EXPECT_NE(out.find("No match found for display brightness bright"), std::string::npos);
		}
		if (c.keys.empty()) {
			EXPECT_NE(out.find("PLX key DISPLAY_TIME_FORMAT not specified, defaulting to 12"), std::string::npos);
		}
	}
}

// The part "M730V2-" is replaced by the prefix wherever it stands and the rest is kept, so
// "lab-M730V2-9" becomes "lab-M1730V2-9"; a trailing line end is dropped. There is no call for a
// name without that part, for one with a character such as ";", or for one too long: 8 characters
// of prefix and 60 of "a" make 68, above the 63 a host name label may have.
TEST_F(VoIPTest, HostnameCorrectionRunsTheToolWithOneCheckedArgument)
{
	struct Case {
		std::string current, prefix;
		std::vector<std::string> expected;  // empty: no call
	} cases[] = {
		{"M730V2-1234\n", "M1730PLX-", {"/usr/local/bin/change-hostname", "M1730PLX-1234"}},
		{"M730V2-1234\n", "M1730V2-", {"/usr/local/bin/change-hostname", "M1730V2-1234"}},
		{"lab-M730V2-9", "M1730V2-", {"/usr/local/bin/change-hostname", "lab-M1730V2-9"}},
		{"speaker-7", "M1730V2-", {}},
		{"M730V2-1;reboot", "M1730V2-", {}},
		{"M730V2-" + std::string(60, 'a'), "M1730V2-", {}},
	};
	root_.write("/etc/korvane/SIP.config", "");
	TestVoIP v;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.current);
		// One speaker and one runner serve all rows; without this the calls of earlier rows would
		// be counted again.
		runner_.clear();
		v.changeHostname(c.current, c.prefix);
		auto calls = runs("/usr/local/bin/change-hostname");
		if (c.expected.empty()) {
			EXPECT_TRUE(calls.empty());
		} else {
			ASSERT_EQ(calls.size(), 1u);
			EXPECT_EQ(calls[0], c.expected);
		}
		// The name has to reach the tool as a single argument, never through a shell that would
		// interpret it.
		for (const auto& call : runner_.calls())
			EXPECT_NE(call.kind, RecordingCommandRunner::Call::Shell);
	}
}

TEST_F(VoIPTest, GoodRegistrationMeansTheFactoryName)
{
	root_.write("/etc/korvane/SIP.config", "X = 1\n");
	// One object serves all three checks: the file is rewritten and then removed under it, so each
	// call has to read it afresh. A missing file counts as not good and is reported on stderr.
	TestVoIP v;
	EXPECT_FALSE(v.checkGoodRegistration());
	root_.write("/etc/korvane/SIP.config", "X = 1\nDEVICE_NAME = Korvane Appliance\n");
	EXPECT_TRUE(v.checkGoodRegistration());
	unlink(root_.path("/etc/korvane/SIP.config").c_str());
	testing::internal::CaptureStderr();
	EXPECT_FALSE(v.checkGoodRegistration());
	EXPECT_NE(testing::internal::GetCapturedStderr().find("Error opening file /etc/korvane/SIP.config"),
		  std::string::npos);
}

TEST_F(VoIPTest, PageMutesLapseAfterTheNotifyTimeout)
{
	root_.write("/etc/korvane/SIP.config", "");
	TestVoIP v;
	v.MutePagesForExtension("201");
	// The two calls add up to exactly kLapsePasses, which pins the boundary: one pass short
	// nothing lapses, and the next pass ends the mute.
	EXPECT_EQ(v.MuteLapses(PageMuteList::kLapsePasses - 1), 0u);
	EXPECT_EQ(v.MuteLapses(1), 1u);
	// The lapse ended the mute: nothing more lapses.
	EXPECT_EQ(v.MuteLapses(PageMuteList::kLapsePasses + 5), 0u);

	// The count ran on past the timeout; a new mute starts it again, and
	// lapses a whole timeout after it.
	v.MutePagesForExtension("201");
	EXPECT_TRUE(v.PagesMuted());
	v.MutePagesForExtension("201");
	v.MutePagesForExtension("201");
	// Had the old count gone on, already past the timeout, this single pass would have ended the
	// new mute at once.
	EXPECT_EQ(v.MuteLapses(1), 0u);
	v.UnmutePagesForExtension("201");
	EXPECT_FALSE(v.PagesMuted()) << "one unmute ends every mute";
}

TEST_F(VoIPTest, AudioDisableAndEnable)
{
	root_.write("/etc/korvane/SIP.config", "");
	TestVoIP v;
	v.DisableAudio();
	EXPECT_TRUE(v.AudioDisabled());
	v.EnableAudio();
	EXPECT_FALSE(v.AudioDisabled());
}

TEST_F(VoIPTest, SliderTakesOnlyWholeValuesInRange)
{
	struct Case {
		// A reading is a 32-bit signed integer, low byte first: 0xa7 is 167, and with the upper
		// bytes 0xff the value is 167 - 256 = -89. Accepted values run from -89 to 0; anything
		// outside, or fewer than four bytes, leaves the stored volume alone.
		std::vector<uint8_t> bytes;
		std::string stored;  // korvane.volume afterwards; "" = not written
	} cases[] = {
		{{5, 0, 0, 0}, ""},
		{{0xa6, 0xff, 0xff, 0xff}, ""},        // -90
		{{0xa7, 0xff, 0xff, 0xff}, "-89\n"},   // -89
		{{0, 0, 0, 0}, "0\n"},
		{{0xf6, 0xff}, ""},                    // half a value
		{{}, ""},
	};
	root_.write("/etc/korvane/SIP.config", "");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.bytes.size());
		// Removes what an earlier row stored, so an absent file means that this row wrote nothing.
		unlink(root_.path("/etc/korvane/korvane.volume").c_str());
		int fds[2];
		// Non-blocking because the write end stays open: in the row without bytes a blocking read
		// would wait forever.
		ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
		{
			TestVoIP v;
			v.slider().SetEnabled(true);
			v.channelFd_ = fds[0];
			v.vctrl->EnableSlider(fds[0]);
			if (!c.bytes.empty()) {
				ASSERT_EQ(write(fds[1], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
			}
			v.GetNewVolumeFromSlider();
			EXPECT_EQ(root_.exists("/etc/korvane/korvane.volume") ? root_.read("/etc/korvane/korvane.volume")
									       : std::string(),
				  c.stored);
		}
		// Closed only after the inner scope has destroyed the speaker, so it never sees an end of
		// file in place of an empty pipe.
		close(fds[1]);
	}
}

TEST_F(VoIPTest, StandaloneConfiguration)
{
	struct Case {
		std::string file;
		bool sipEnabled;
		std::string dial;
	} cases[] = {
		{"SIP_ENABLED = 0\nDIAL_EXTENSION = 204\n", false, "204"},
		{"DIAL_EXTENSION = 7\n", true, "7"},
		{"SIP_ENABLED = yes\n", false, ""},
	};
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\nENABLE_KR_CTRL_CALLS = true\n");
	for (const Case& c : cases) {
		SCOPED_TRACE(c.file);
		root_.write("/etc/korvane/standalone.config", c.file);
		TestVoIP v;
		// The presence of standalone.config selects the mode at construction, before GetConfig
		// runs. Without SIP_ENABLED, SIP is on; "yes" turns it off, and an absent DIAL_EXTENSION
		// gives an empty string.
		ASSERT_TRUE(v.standaloneMode_);
		v.GetConfig();
		EXPECT_EQ(v.sipEnabled_, c.sipEnabled);
		EXPECT_EQ(v.dialExtension_, c.dial);
		// Lower-case "true" is not the word that enables station calls.
		EXPECT_FALSE(v.dcsEnabled_);
		// A plain speaker never asks for its host name.
		EXPECT_TRUE(runs("hostname").empty());
	}
}

TEST_F(VoIPTest, ServerModeM730ReadsDisplayKeysAndCorrectsItsName)
{
	g_device_type = "kr-m730v2";
	hostname_ = "M730V2-1234\n";
	// No standalone.config is written here, which leaves the speaker in server mode.
	// DISPLAY_SHOW_SECONDS is absent too, so the 24-hour format below keeps its seconds.
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\nDISPLAY_TIME_FORMAT = 24\n");
	root_.write("/etc/korvane/canconfig.xml", "<can><port n=\"1\"/></can>");
	TestVoIP v;
	ASSERT_FALSE(v.standaloneMode_);
	testing::internal::CaptureStdout();
	v.GetConfig();
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(v.m_plxTimeFormat, eTIMEFORMAT_24HR);
	EXPECT_TRUE(v.dcsEnabled_);
	EXPECT_EQ(v.canConfigXml_, "<can><port n=\"1\"/></can>");
	auto calls = runs("/usr/local/bin/change-hostname");
	ASSERT_EQ(calls.size(), 1u) << out;
	// With no plx detected on the CAN side the prefix is "M1730V2-" and not "M1730PLX-", and the
	// line end that "hostname" printed is gone.
	EXPECT_EQ(calls[0][1], "M1730V2-1234");
	EXPECT_NE(out.find("CAN: Didnt detect plx"), std::string::npos);
}

TEST_F(VoIPTest, FailedRegistrationRereadsTheConfiguration)
{
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\nACCOUNT_ID = sip:401@127.0.0.1\n"
					       "ACCOUNT_REG_URI = sip:127.0.0.1\nINTERCOM_VOLUME = -7\n");
	TestVoIP v;
	v.configuration_->ReadCommonConfigurationItems();
	v.configuration_->ReadAccountConfigurationItems();
	// Kept only to compare addresses; RegisterDevice replaces the configuration, so this pointer
	// must not be dereferenced afterwards.
	KorvaneConfiguration* before = v.configuration_.get();
	// No user agent runs: adding the account fails.
	v.RegisterDevice();
	ASSERT_NE(v.configuration_.get(), nullptr);
	EXPECT_NE(v.configuration_.get(), before);
	EXPECT_EQ(v.configuration_->GetNumAccounts(), 1u);
	EXPECT_EQ(v.configuration_->GetIntercomVolume(1), "-7");
	// The volume control follows the new configuration: an emergency
	// intercom plays at its intercom volume.
	g_current_stream.priority = EMER_INTERCOM_PRIORITY;
	v.UpdateVolume(0, 0);
	g_current_stream.priority = LOWEST_PRIORITY;
	EXPECT_EQ(v.GetBaseVolume(1), -7);
}

// A lost transport is only noted on the SIP thread; the run loop then
// rebuilds the SIP side from start-up with a freshly read configuration.
TEST_F(VoIPTest, TransportLossRestartsFromTheRunLoop)
{
	root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\nACCOUNT_ID = sip:401@127.0.0.1\n");
	TestVoIP v;
	v.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	// The callback is static and gets no object, so it has to find the living speaker by itself. A
	// connected state must not be noted as a loss.
	VoIP::OnTransportState(nullptr, SUA_TP_STATE_CONNECTED, nullptr);
	EXPECT_FALSE(v.RebuildSipSideIfLost());
	EXPECT_EQ(v.applicationRunState_, APPLICATION_RUN_STATE_RUNNING);

	VoIP::OnTransportState(nullptr, SUA_TP_STATE_DISCONNECTED, nullptr);
	EXPECT_EQ(v.applicationRunState_, APPLICATION_RUN_STATE_RUNNING);
	// The run loop's next step.
	EXPECT_TRUE(v.RebuildSipSideIfLost());
	EXPECT_EQ(v.applicationRunState_, APPLICATION_RUN_STATE_STARTUP);
	ASSERT_NE(v.configuration_.get(), nullptr);
	// The test never read the account itself, so this one comes from the configuration the rebuild
	// loaded.
	EXPECT_EQ(v.configuration_->GetNumAccounts(), 1u);
	// Once: the next pass runs normally.
	v.applicationRunState_ = APPLICATION_RUN_STATE_RUNNING;
	EXPECT_FALSE(v.RebuildSipSideIfLost());
	EXPECT_EQ(v.applicationRunState_, APPLICATION_RUN_STATE_RUNNING);
}

// The end of a page: with no call the speaker goes quiet; a call that
// took the output keeps it, and nothing is handed back to it.
TEST_F(VoIPTest, PageEnd)
{
	root_.write("/etc/korvane/SIP.config", "");
	TestVoIP v;
	struct Case {
		const char* name;
		unsigned channel;
		bool call;
		unsigned priorityAfter;
	} cases[] = {
		{"other channel only logs", 1, false, 4},
		{"no call: quiet", 0, false, LOWEST_PRIORITY},
		{"the call that took the output keeps it", 0, true, NORM_INTERCOM_PRIORITY},
	};
	static const char name[] = "strm2-mc5200";
	int id = 3;
	for (const Case& c : cases) {
		SCOPED_TRACE(c.name);
		// Each row starts with a page playing at priority 4, whatever the row before left in the
		// global.
		g_current_stream = KorvaneStreamInfo(name, 4);
		if (c.call) {
			ASSERT_TRUE(v.Pages().TakeForCall(++id, NORM_INTERCOM_PRIORITY).Taken());
		}
		v.OnPageFinished(c.channel);
		EXPECT_EQ(g_current_stream.priority.load(), c.priorityAfter);
		// The stream name has to go exactly when the priority changes: the row for channel 1 keeps
		// both, the other two rows lose the name.
		EXPECT_EQ(g_current_stream.stream_port_name.load() == nullptr, c.priorityAfter != 4);
		EXPECT_FALSE(v.Pages().HoldingCall());
		EXPECT_FALSE(v.Pages().TakeHandBack()) << "nothing held to hand back to";
		if (c.call) {
			// Uses the id the call took the output with, and ends that call's hold on the shared
			// speaker.
			EXPECT_EQ(v.Pages().GiveBackFromCall(id).end, PageOutput::CallEnd::Left);
		}
	}
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
}

// A configuration change applied in place re-applies the volume of what
// plays now: the channel-table row of its priority.
TEST_F(VoIPTest, VolumeAfterAnInPlaceChange)
{
	root_.write("/etc/korvane/SIP.config", "INTERCOM_VOLUME = -9\n");
	TestVoIP v;
	v.configuration_->ReadAccountConfigurationItems();
	// Each row has its own volume, and the intercom's -9 differs from all of them, so a wrong
	// source shows in the result. Priority 5 takes row 2 (-13) and priority 4 row 1 (-4); priority
	// 3 must not end at row 0's -1.
	g_krv_mc_cfg.assign(3, s_multicast_channel_cfg{});
	g_krv_mc_cfg[0].volume = -1;
	g_krv_mc_cfg[1].volume = -4;
	g_krv_mc_cfg[2].volume = -13;
	struct Case {
		unsigned priority;
		int base;
	} cases[] = {{5, -13}, {4, -4}, {3, -4}};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.priority);
		g_current_stream = KorvaneStreamInfo(nullptr, c.priority);
		v.ApplyVolumeChanges();
		EXPECT_EQ(v.GetBaseVolume(1), c.base);
	}
	// Nothing plays: the base volume stays as it was.
	g_current_stream = KorvaneStreamInfo(nullptr, LOWEST_PRIORITY);
	v.ApplyVolumeChanges();
	EXPECT_EQ(v.GetBaseVolume(1), -4);
	// The table is global; emptied so that later tests do not find these rows.
	g_krv_mc_cfg.clear();
}

}  // namespace
