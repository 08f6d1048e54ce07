/*
 * Checks how KorvaneConfiguration turns a SIP.config into common, talkback, NTP and account
 * settings, with the defaults, messages and service commands that go with them. The
 * ConfigurationTest fixture supplies a temporary root, a command recorder, a log capture and an
 * exit recorder; a test writes a file, builds a configuration on it and calls the readers it
 * needs. Construction reads nothing, so getters give built-in values until a reader has run. The
 * NTP reader can fall back on the registration URI, so the common reader has to run before it.
 */
#include "ConfigTestSupport.h"
#include "KorvaneConfiguration.h"
#include "platform/Clock.h"

#include <gmock/gmock.h>

using configtest::ExitRecorder;
using configtest::LogCapture;
using platform::CommandResult;
using platform::RecordingCommandRunner;
using platform::ScopedCommandRunner;
using testing::HasSubstr;
using testing::Not;
using testsupport::TempRoot;

namespace {

const std::string kSip = "/etc/korvane/SIP.config";

// The talkback values differ from the defaults of -40 and 50, so a test can tell whether they were
// read.
const std::string kFullCommon =
	"ENABLE_LLDP = 1\n"
	"ENABLE_SIP_TLS = 1\n"
	"ENABLE_SRTP = 0\n"
	"ACCOUNT_REG_URI = sip:10.1.2.3\n"
	"FW_FILENAME = KrvUpdate-4.2.17.tar.gz\n"
	"DAY_START = 07:30:00\n"
	"NIGHT_START = 19:00:00\n"
	"TALKBACK_THRESHOLD = -33\n"
	"TALKBACK_HOLDTIME = 75\n";

class ConfigurationTest : public testing::Test {
protected:
	ConfigurationTest() : guard(runner)
	{
		// Every systemctl call succeeds unless a test says otherwise.
		root.mkdir("/etc/korvane");
	}

	// Keeps only the calls of kind Run, in the order they were made, so comparing the result also
	// checks the order of commands.
	std::vector<std::vector<std::string>> runArgvs() const
	{
		std::vector<std::vector<std::string>> out;
		for (const auto& c : runner.calls())
			if (c.kind == RecordingCommandRunner::Call::Run)
				out.push_back(c.argv);
		return out;
	}

	TempRoot root;
	RecordingCommandRunner runner;
	// Declared after runner, which it is built on, so that it is also removed first.
	ScopedCommandRunner guard;
	LogCapture log;
	ExitRecorder exits;
};

TEST_F(ConfigurationTest, ConstructorNamesFileAndReadsNothing)
{
	testing::internal::CaptureStdout();
	KorvaneConfiguration cfg(kSip);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_EQ(out, "KorvaneConfiguration using /etc/korvane/SIP.config for configuration\n");
	// "UNKNOWN" means that no reader has run. Once a file without the key has been read, the value
	// is an empty string instead.
	EXPECT_EQ(cfg.GetRegURI(), "UNKNOWN");
	EXPECT_EQ(cfg.GetServerSource(), "korvane");
	EXPECT_EQ(cfg.GetServerAddress(), "UNKNOWN");
	EXPECT_EQ(cfg.GetTalkbackHoldTime(), "50");
	EXPECT_EQ(cfg.GetNumAccounts(), 0u);
	EXPECT_TRUE(cfg.GetLLDPEnabled());
	EXPECT_FALSE(cfg.GetTLSEnabled());
	EXPECT_TRUE(runner.calls().empty());
}

TEST_F(ConfigurationTest, CommonItemsFromFullFile)
{
	root.write(kSip, kFullCommon);
	root.write("/opt/marlo/appliance/VERSION.config", "4.2.16");
	KorvaneConfiguration cfg(kSip);
	testing::internal::CaptureStdout();
	cfg.ReadCommonConfigurationItems();
	std::string out = testing::internal::GetCapturedStdout();

	EXPECT_EQ(cfg.GetRegURI(), "sip:10.1.2.3");
	// The account URI is the registration URI without its leading "sip:".
	EXPECT_EQ(cfg.GetAccountURI(), "10.1.2.3");
	EXPECT_EQ(cfg.GetFWFilename(), "KrvUpdate-4.2.17.tar.gz");
	// Cut out of the firmware file name: "KrvUpdate-4.2.17.tar.gz" gives "4.2.17". The current
	// version comes from the VERSION.config file instead.
	EXPECT_EQ(cfg.GetServerFWVer(), "4.2.17");
	EXPECT_EQ(cfg.GetCurrentFWVer(), "4.2.16");
	EXPECT_EQ(cfg.GetDayStart(), "07:30:00");
	EXPECT_EQ(cfg.GetNightStart(), "19:00:00");
	EXPECT_TRUE(cfg.GetTLSEnabled());
	EXPECT_FALSE(cfg.GetSRTPEnabled());
	EXPECT_TRUE(cfg.GetLLDPEnabled());
	EXPECT_THAT(out, HasSubstr("Common Parameters:\n  Registration URI:  sip:10.1.2.3\n"
				   "  Account URI:  10.1.2.3\n  FW Filename:  KrvUpdate-4.2.17.tar.gz\n"));
	EXPECT_THAT(out, HasSubstr("    Server FW Version: 4.2.17\n    Current FW Version: 4.2.16\n"));
	// The talkback keys belong to their own reader.
	EXPECT_EQ(cfg.GetTalkbackThreshold(), "-40");
	EXPECT_TRUE(exits.statuses.empty());
}

TEST_F(ConfigurationTest, LldpOnEnablesAndRestartsServiceAndRemovesMarker)
{
	root.write(kSip, "ENABLE_LLDP = 1\nACCOUNT_REG_URI = sip:h\n");
	// The marker from an earlier "off" setting exists beforehand, so its removal can be observed.
	root.write("/etc/korvane/disable_lldp", "");
	KorvaneConfiguration cfg(kSip);
	cfg.ReadCommonConfigurationItems();
	EXPECT_FALSE(root.exists("/etc/korvane/disable_lldp"));
	std::vector<std::vector<std::string>> want = {{"systemctl", "enable", "lldpd"},
						      {"systemctl", "restart", "lldpd"}};
	// The service is enabled before it is restarted, and no state query comes first, unlike when
	// LLDP is turned off.
	EXPECT_EQ(runArgvs(), want);
	EXPECT_TRUE(log.has(KorvaneLogLevel::INFO, "Enabling LLDP"));
}

TEST_F(ConfigurationTest, LldpOffCreatesMarkerAndStopsActiveService)
{
	struct Case {
		const char* value;
		bool active;
		bool markerBefore;
	};
	// "TRUE" counts as off, since only 1 turns a flag on. The third case has the marker already in
	// place, which silences the log line but not the stopping of an active service.
	for (Case c : {Case{"0", true, false}, Case{"TRUE", false, false}, Case{"0", true, true}}) {
		SCOPED_TRACE(std::string(c.value) + (c.active ? " active" : " inactive"));
		// Drops the calls of the previous round; otherwise the full comparison of commands below
		// would fail.
		runner.clear();
		if (c.markerBefore)
			root.write("/etc/korvane/disable_lldp", "");
		else
			std::remove(root.path("/etc/korvane/disable_lldp").c_str());
		// Imitates systemctl: is-active ends with a status other than 0, here 3, when the service
		// is not running, and other commands succeed.
		runner.answerWith([&](const RecordingCommandRunner::Call& call) {
			CommandResult r;
			r.started = true;
			r.status = (call.argv.size() > 1 && call.argv[1] == "is-active" && !c.active) ? 3 : 0;
			return r;
		});
		LogCapture local;
		root.write(kSip, std::string("ENABLE_LLDP = ") + c.value + "\n");
		KorvaneConfiguration cfg(kSip);
		cfg.ReadCommonConfigurationItems();
		EXPECT_FALSE(cfg.GetLLDPEnabled());
		EXPECT_TRUE(root.exists("/etc/korvane/disable_lldp"));
		// The message belongs to the change, not the state: it appears only when the marker has to
		// be created.
		EXPECT_EQ(local.has(KorvaneLogLevel::INFO, "Disabling LLDP"), !c.markerBefore);
		// The query is made in each case; stop and disable follow only if it reported an active
		// service.
		std::vector<std::vector<std::string>> want = {{"systemctl", "is-active", "--quiet", "lldpd"}};
		if (c.active) {
			want.push_back({"systemctl", "stop", "lldpd"});
			want.push_back({"systemctl", "disable", "lldpd"});
		}
		EXPECT_EQ(runArgvs(), want);
	}
}

TEST_F(ConfigurationTest, FlagsAreOnOnlyForOne)
{
	for (const char* v : {"1", "true", "TRUE", "0", "yes", " 1 "}) {
		SCOPED_TRACE(v);
		// One key is written with spaces around the equals sign and the other without, so both
		// forms are covered.
		root.write(kSip, std::string("ENABLE_SIP_TLS = ") + v + "\nENABLE_SRTP=" + v + "\n");
		KorvaneConfiguration cfg(kSip);
		cfg.ReadCommonConfigurationItems();
		// Blanks around the value are trimmed, so " 1 " is on, while "true", "TRUE" and "yes" are
		// off.
		bool on = std::string(v) == "1" || std::string(v) == " 1 ";
		EXPECT_EQ(cfg.GetTLSEnabled(), on);
		EXPECT_EQ(cfg.GetSRTPEnabled(), on);
	}
}

TEST_F(ConfigurationTest, RegistrationUriForms)
{
	struct Case {
		const char* uri;
		const char* account;
	};
	// Only one leading "sip:" is removed, so "sip:sip:x" becomes "sip:x". A "sips:" prefix is a
	// different scheme and stays.
	for (Case c : {Case{"sip:192.168.1.20", "192.168.1.20"}, Case{"192.168.1.20", "192.168.1.20"},
		       Case{"sips:server.example", "sips:server.example"},
		       Case{"sip:sip:x", "sip:x"}}) {
		SCOPED_TRACE(c.uri);
		root.write(kSip, std::string("ACCOUNT_REG_URI = ") + c.uri + "\n");
		KorvaneConfiguration cfg(kSip);
		cfg.ReadCommonConfigurationItems();
		EXPECT_EQ(cfg.GetRegURI(), c.uri);
		EXPECT_EQ(cfg.GetAccountURI(), c.account);
	}
}

// Absent keys are not fatal as long as the file holds some setting. Text values without a default
// become empty, times and talkback values get theirs, and LLDP defaults to on while TLS and SRTP
// default to off.
TEST_F(ConfigurationTest, MissingCommonKeysGiveDefaultsAndMessages)
{
	root.write(kSip, "SOMETHING_ELSE = 1\n");
	KorvaneConfiguration cfg(kSip);
	testing::internal::CaptureStderr();
	cfg.ReadCommonConfigurationItems();
	cfg.ReadTalkbackConfigurationItems();
	std::string err = testing::internal::GetCapturedStderr();

	EXPECT_EQ(cfg.GetRegURI(), "");
	EXPECT_EQ(cfg.GetAccountURI(), "");
	EXPECT_EQ(cfg.GetServerFWVer(), "");
	EXPECT_EQ(cfg.GetCurrentFWVer(), "");
	EXPECT_EQ(cfg.GetDayStart(), "08:00:00");
	EXPECT_EQ(cfg.GetNightStart(), "17:00:00");
	EXPECT_EQ(cfg.GetTalkbackThreshold(), "-40");
	EXPECT_EQ(cfg.GetTalkbackHoldTime(), "50");
	EXPECT_TRUE(cfg.GetLLDPEnabled());
	for (const char* line : {"HD_ASSERT: ACCOUNT_REG_URI key not found...will not be able to register!\n",
				 "HD_ASSERT: DAY_START key not found...using 08:00:00 as default!\n",
				 "HD_ASSERT: NIGHT_START key not found...using 17:00:00 as default!\n",
				 "HD_ASSERT: TALKBACK_THRESHOLD key not found...using -40dB as default!\n",
				 "HD_ASSERT: TALKBACK_HOLDTIME key not found...using 50ms as default!\n"})
		EXPECT_THAT(err, HasSubstr(line));
	EXPECT_TRUE(log.has(KorvaneLogLevel::WARNING, "ENABLE_LLDP key not found, using 1 as default"));
	EXPECT_TRUE(log.has(KorvaneLogLevel::WARNING, "ENABLE_SIP_TLS key not found, using 0 as default"));
	EXPECT_TRUE(log.has(KorvaneLogLevel::WARNING, "ENABLE_SRTP key not found, using 0 as default"));
	EXPECT_TRUE(exits.statuses.empty());
}

TEST_F(ConfigurationTest, TalkbackItemsAreLogged)
{
	root.write(kSip, kFullCommon);
	KorvaneConfiguration cfg(kSip);
	cfg.ReadTalkbackConfigurationItems();
	EXPECT_EQ(cfg.GetTalkbackThreshold(), "-33");
	EXPECT_EQ(cfg.GetTalkbackHoldTime(), "75");
	// The lines are compared whole, including the two spaces before the value.
	EXPECT_TRUE(log.has(KorvaneLogLevel::INFO, "Talkback threshold set to  -33 dB"));
	EXPECT_TRUE(log.has(KorvaneLogLevel::INFO, "Talkback holdtime set to  75 ms"));
}

// An unusable file is reported in one ERROR line naming it; the unit waits
// for the file to change (at most a minute), then ends with status 1 so the
// service manager starts afresh, rather than restarting every two seconds.
TEST_F(ConfigurationTest, UnreadableFileEndsWithStatusOneFromEveryReader)
{
	// With create false no file is written, so content is not used.
	struct Case {
		const char* name;
		bool create;
		std::string content;
	};
	// The length is given because the data starts with a zero byte; without it the string would be
	// empty.
	const std::string binary("\x00\x01\x02\xff\xfe\n\x7f\x80\x00", 9);
	for (const Case& c : {Case{"missing", false, ""}, Case{"empty", true, ""},
			      Case{"comments only", true, "# nothing\n\n   # here\n"},
			      Case{"binary without pairs", true, binary}}) {
		SCOPED_TRACE(c.name);
		// Removes the file of the previous round, which the "missing" case must not find.
		std::remove(root.path(kSip).c_str());
		if (c.create)
			root.write(kSip, c.content);
		exits.statuses.clear();
		// The fake clock makes the minute of waiting in each reader pass at once and counts the
		// sleeps.
		platform::FakeClock clock;
		platform::ScopedClock scoped(clock);
		KorvaneConfiguration cfg(kSip);
		testing::internal::CaptureStderr();
		testing::internal::CaptureStdout();
		cfg.ReadCommonConfigurationItems();
		cfg.ReadTalkbackConfigurationItems();
		cfg.ReadNTPConfigurationItems();
		cfg.ReadAccountConfigurationItems();
		cfg.ReadAccountConfigurationItems(4);
		std::string out = testing::internal::GetCapturedStdout();
		std::string err = testing::internal::GetCapturedStderr();
		// Five readers run, and each requests exit status 1. The recorder returns, so one reader's
		// request does not keep the next from running.
		EXPECT_EQ(exits.statuses, std::vector<int>(5, 1));
		EXPECT_THAT(err, HasSubstr("HD_ASSERT: SIP.config file not found!\n"));
		// The message separates a file that cannot be opened, which carries the system's error
		// text, from one that opens but has no setting in it.
		EXPECT_THAT(out, HasSubstr(std::string(" [ERROR] Configuration ") + kSip +
					   (c.create ? " holds no setting" : " cannot be read: No such file or directory")));
		// Each reader sleeps sixty times while the file stays unchanged, which makes 300 sleeps
		// for the five.
		EXPECT_EQ(clock.sleeps().size(), 5u * 60u);
		// Nothing is half applied: there are no accounts, and the URI keeps its built-in value.
		EXPECT_EQ(cfg.GetNumAccounts(), 0u);
		EXPECT_EQ(cfg.GetRegURI(), "UNKNOWN");
	}
	// An unreadable file must not restart services either.
	EXPECT_TRUE(runner.calls().empty());
}

TEST_F(ConfigurationTest, BinaryAndUnknownKeysGiveDefaults)
{
	// The explicit length of 16 keeps the zero byte and the text after it. These lines contain
	// equals signs, so unlike the binary case above the file does hold settings, and no exit is
	// requested.
	std::string junk("\x01\x02=\xff\xfe\n\x80KEY\x7f=\x00zz\n", 16);
	junk += "ACCOUNT_REG_URI=sip:1.2.3.4\n";
	// A very long key and value must pass through the reader without disturbing the valid line
	// before them.
	junk += std::string(3000, 'x') + "=" + std::string(5000, 'y') + "\n";
	root.write(kSip, junk);
	KorvaneConfiguration cfg(kSip);
	cfg.ReadCommonConfigurationItems();
	cfg.ReadTalkbackConfigurationItems();
	cfg.ReadNTPConfigurationItems();
	cfg.ReadAccountConfigurationItems(24);
	EXPECT_TRUE(exits.statuses.empty());
	EXPECT_EQ(cfg.GetAccountURI(), "1.2.3.4");
	EXPECT_EQ(cfg.GetServerSource(), "korvane");
	// With no NTP_SERVER the address is the full registration URI, "sip:" included, and not the
	// shortened account URI.
	EXPECT_EQ(cfg.GetServerAddress(), "sip:1.2.3.4");
	EXPECT_EQ(cfg.GetNumAccounts(), 0u);
}

TEST_F(ConfigurationTest, NtpSources)
{
	// A null assertLine means that no particular message is required for that case.
	struct Case {
		std::string file;
		const char* source;
		const char* address;
		const char* printed;
		const char* assertLine;
	};
	// With dhcp the NTP_SERVER value is ignored and the address stays "UNKNOWN". The other sources
	// use NTP_SERVER if present, and otherwise the registration URI. An absent source counts as
	// korvane but still honours NTP_SERVER.
	const Case cases[] = {
		{"NTP_SERVER_CONFIG = dhcp\nNTP_SERVER = 10.9.9.9\n", "dhcp", "UNKNOWN",
		 "  Address:           Set by DHCP Option 42\n", nullptr},
		{"NTP_SERVER_CONFIG = korvane\nNTP_SERVER = 10.9.9.9\n", "korvane", "10.9.9.9",
		 "  Address:           10.9.9.9\n", nullptr},
		{"NTP_SERVER_CONFIG = ntpserver\n", "ntpserver", "sip:10.1.1.1",
		 "  Address:           sip:10.1.1.1\n",
		 "HD_ASSERT: NTP_SERVER key not found...using account_reg_uri as NTP Server!\n"},
		{"NTP_SERVER = pool.example\n", "korvane", "pool.example", "  Address:           pool.example\n",
		 "HD_ASSERT: NTP_SERVER_CONFIG key not found...using \"korvane\" as default NTP Server!\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.file);
		root.write(kSip, "ACCOUNT_REG_URI = sip:10.1.1.1\n" + c.file);
		KorvaneConfiguration cfg(kSip);
		cfg.ReadCommonConfigurationItems();
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		cfg.ReadNTPConfigurationItems();
		std::string err = testing::internal::GetCapturedStderr();
		std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(cfg.GetServerSource(), c.source);
		EXPECT_EQ(cfg.GetServerAddress(), c.address);
		EXPECT_THAT(out, HasSubstr(std::string("NTP Server Parameters:\n  Server Source:     ") +
					   c.source + "\n" + c.printed));
		if (c.assertLine) {
			EXPECT_THAT(err, HasSubstr(c.assertLine));
		}
		if (std::string(c.source) == "dhcp") {
			// The trailing space makes the search miss NTP_SERVER_CONFIG, whose name starts the
			// same way.
			EXPECT_THAT(err, Not(HasSubstr("NTP_SERVER ")));
		}
	}
}

TEST_F(ConfigurationTest, SingleAccountLayout)
{
	root.write(kSip,
		   "ACCOUNT_ID = sip:1001@10.1.2.3\n"
		   "LOCAL_PORT = 5062\n"
		   "ACCOUNT_USERNAME = u1001\n"
		   "ACCOUNT_PASSWORD = s3cret-pw\n"
		   "INTERCOM_VOLUME = -12\n"
		   "TALKBACK_GAIN = 6\n"
		   "DAY_CALLIN_LEVEL = 2\n"
		   "NIGHT_CALLIN_LEVEL = 3\n"
		   "PORT_TYPE = speaker\n");
	KorvaneConfiguration cfg(kSip);
	testing::internal::CaptureStdout();
	cfg.ReadAccountConfigurationItems();
	std::string out = testing::internal::GetCapturedStdout();
	// The comparison covers the complete output, so in this layout neither the password nor any
	// other setting is printed.
	EXPECT_EQ(out, "ReadAccountConfigurationItems:sipConfigFilename_: /etc/korvane/SIP.config\n");
	ASSERT_EQ(cfg.GetNumAccounts(), 1u);
	auto accs = cfg.GetAccounts();
	ASSERT_EQ(accs.size(), 1u);
	const auto& a = accs[0];
	EXPECT_EQ(a.GetAccountID(), "sip:1001@10.1.2.3");
	EXPECT_EQ(a.GetAccountExtension(), "1001");
	EXPECT_EQ(a.GetAccountLocalPort(), "5062");
	EXPECT_EQ(a.GetAccountUsername(), "u1001");
	EXPECT_EQ(a.GetAccountPassword(), "s3cret-pw");
	EXPECT_EQ(a.GetPortType(), "speaker");
	EXPECT_EQ(a.GetTalkbackGain(), "6");
	// The keys without a suffix describe one record with port number 0 at index 0.
	EXPECT_EQ(a.GetPortNumber(), 0u);
	EXPECT_EQ(a.GetAccountIndex(), 0u);
	// Port 0 and port 1 both name the one record.
	for (unsigned port : {0u, 1u}) {
		EXPECT_EQ(cfg.GetAccountID(port), "sip:1001@10.1.2.3");
		EXPECT_EQ(cfg.GetIntercomVolume(port), "-12");
		EXPECT_EQ(cfg.GetDayCOS(port), 2u);
		EXPECT_EQ(cfg.GetNightCOS(port), 3u);
	}
	// Written through port 1 and read through port 0, which shows that both reach the stored
	// record and not copies.
	cfg.SetIntercomVolume(1, "-3");
	EXPECT_EQ(cfg.GetIntercomVolume(0), "-3");
	EXPECT_TRUE(exits.statuses.empty());
}

TEST_F(ConfigurationTest, SingleAccountMissingKeys)
{
	root.write(kSip, "UNRELATED = 1\n");
	KorvaneConfiguration cfg(kSip);
	testing::internal::CaptureStderr();
	cfg.ReadAccountConfigurationItems();
	std::string err = testing::internal::GetCapturedStderr();
	// A record is created even without ACCOUNT_ID, so callers must check for an empty id before
	// they register it.
	ASSERT_EQ(cfg.GetNumAccounts(), 1u);
	auto a = cfg.GetAccounts().at(0);
	EXPECT_EQ(a.GetAccountID(), "");
	EXPECT_EQ(a.GetAccountExtension(), "");
	EXPECT_EQ(a.GetAccountLocalPort(), "");
	EXPECT_EQ(cfg.GetIntercomVolume(0), "-21");
	EXPECT_EQ(a.GetTalkbackGain(), "0");
	// Level 1 is what the messages below call NORMAL+EMERGENCY.
	EXPECT_EQ(cfg.GetDayCOS(0), 1u);
	EXPECT_EQ(cfg.GetNightCOS(0), 1u);
	for (const char* line : {
		     "HD_ASSERT: ACCOUNT_ID key not found...will not be able to register!\n",
		     "HD_ASSERT: LOCAL_PORT key not found...using 5060 as default!\n",
		     "HD_ASSERT: ACCOUNT_USERNAME key not found...will not be able to register!\n",
		     "HD_ASSERT: ACCOUNT_PASSWORD key not found...will not be able to register!\n",
		     "HD_ASSERT: INTERCOM_VOLUME key not found...using -21 as default!\n",
		     "HD_ASSERT: TALKBACK_GAIN key not found...using 0dB as default!\n",
		     "HD_ASSERT: DAY_CALLIN_LEVEL key not found...using NORMAL+EMERGENCY as default!\n",
		     "HD_ASSERT: NIGHT_CALLIN_LEVEL key not found...using NORMAL+EMERGENCY as default!\n",
		     "HD_ASSERT: PORT_TYPE key not found...using ???? as default!\n"})
		EXPECT_THAT(err, HasSubstr(line));
}

TEST_F(ConfigurationTest, ExtensionFromId)
{
	struct Case {
		const char* id;
		const char* ext;
	};
	for (Case c : {Case{"sip:1001@10.0.0.1", "1001"}, Case{"sips:2002@host:5061", "2002"},
		       Case{"1001@10.0.0.1", ""}, Case{"sip:1001", ""}, Case{"", ""},
		       Case{"sip:@h", ""}}) {
		SCOPED_TRACE(c.id);
		EXPECT_EQ(KorvaneAccountConfiguration::ExtensionFromID(c.id), c.ext);
	}
}

TEST_F(ConfigurationTest, PerPortLayoutSkipsPortsWithoutId)
{
	root.write(kSip,
		   "ACCOUNT_ID_1 = sip:201@10.0.0.1\n"
		   "ACCOUNT_USERNAME_1 = u201\n"
		   "ACCOUNT_PASSWORD_1 = pw-one-secret\n"
		   "PORT_TYPE_1 = station\n"
		   "LOCAL_PORT_1 = 5070\n"
		   "INTERCOM_VOLUME_1 = -9\n"
		   "TALKBACK_GAIN_1 = 3\n"
		   "ACCOUNT_ID_3 = sip:203@10.0.0.1\n"
		   "ACCOUNT_PASSWORD_3 = pw-three-secret\n"
		   "DAY_CALLIN_LEVEL_3 = 3\n");
	KorvaneConfiguration cfg(kSip);
	testing::internal::CaptureStdout();
	cfg.ReadAccountConfigurationItems(4);
	std::string out = testing::internal::GetCapturedStdout();
	// Ports 2 and 4 have no ACCOUNT_ID and get no record, although four ports were asked for.
	ASSERT_EQ(cfg.GetNumAccounts(), 2u);
	auto accs = cfg.GetAccounts();
	EXPECT_EQ(accs[0].GetPortNumber(), 1u);
	EXPECT_EQ(accs[0].GetAccountIndex(), 0u);
	// The port number comes from the key suffix, while the index is the place in the list; port 3
	// is therefore at index 1.
	EXPECT_EQ(accs[1].GetPortNumber(), 3u);
	EXPECT_EQ(accs[1].GetAccountIndex(), 1u);
	// Comparing addresses shows that getCfg returns a reference to the stored record. Port 3 is
	// found by its number; 2 matches no number and is taken as a position.
	EXPECT_EQ(&cfg.getCfg(3), &cfg.getCfg(2)) << "port 2 has no record of its own: position 2 is the port-3 record";
	EXPECT_EQ(cfg.getCfg(3).GetAccountID(), "sip:203@10.0.0.1");
	EXPECT_EQ(cfg.GetAccountExtension(3), "203");
	EXPECT_EQ(cfg.GetIntercomVolume(1), "-9");
	// Port 3 sets no volume of its own and gets the default, not the value of port 1.
	EXPECT_EQ(cfg.GetIntercomVolume(3), "-21");
	EXPECT_EQ(cfg.GetTalkbackGain(1), "3");
	EXPECT_EQ(cfg.GetTalkbackGain(3), "0");
	EXPECT_EQ(cfg.GetAccountLocalPort(1), "5070");
	EXPECT_EQ(cfg.GetPortType(1), "station");
	// Per-port call-in levels are not read here.
	EXPECT_EQ(cfg.GetDayCOS(3), 1u);

	EXPECT_THAT(out, HasSubstr("ReadAccountConfigurationItems: numAccounts = 4\n"));
	// The printed password is a row of asterisks, and absent texts print as empty, so the block
	// has the same lines for any record.
	EXPECT_THAT(out, HasSubstr("Account ID 3: sip:203@10.0.0.1\n  Index: 1\nPort Num 3: 3\n"
				   "Port Type 3: \nLocal Port 3: \nAccount Username 3: \n"
				   "Account Password 3: ********\nIntercom Volume 3: -21\n"
				   "Talkback Gain 3: 0\nExtension 3: 203\n"));
	EXPECT_THAT(out, Not(HasSubstr("pw-one-secret")));
	EXPECT_THAT(out, Not(HasSubstr("pw-three-secret")));
	// Masking applies to the printout only; the getter must return the real password, which
	// registration needs.
	EXPECT_EQ(cfg.GetAccountPassword(1), "pw-one-secret");
}

// A unit that reads its configuration again (a SIP side rebuilt after a
// lost transport reads it once when renewed and once at start-up) keeps one
// record per account, in either layout: each one registers once.
TEST_F(ConfigurationTest, ReadingTheAccountsAgainReplacesThem)
{
	// The second case has ids on ports 1, 2 and 24, so three records are expected, the last with
	// index 2.
	struct Case {
		const char* text;
		unsigned ports;  // 0: the single-account layout
		unsigned accounts;
	} cases[] = {
		{"ACCOUNT_ID = sip:401@h\n", 0, 1},
		{"ACCOUNT_ID_1 = sip:301@h\nACCOUNT_ID_2 = sip:302@h\nACCOUNT_ID_24 = sip:324@h\n", 24, 3},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.text);
		root.write(kSip, c.text);
		KorvaneConfiguration cfg(kSip);
		testing::internal::CaptureStdout();
		// If a second read appended its records, the cases would end with 2 and 6 accounts instead
		// of 1 and 3.
		for (int read = 0; read < 2; ++read)
			c.ports ? cfg.ReadAccountConfigurationItems(c.ports) : cfg.ReadAccountConfigurationItems();
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(cfg.GetNumAccounts(), c.accounts);
		ASSERT_EQ(cfg.GetAccounts().size(), c.accounts);
		EXPECT_EQ(cfg.GetAccounts().back().GetAccountIndex(), c.accounts - 1);
	}
}

// A volume key without a suffix applies to all ports and overrides even INTERCOM_VOLUME_2, so port
// 2 reports -12 and not -6.
TEST_F(ConfigurationTest, ApplianceLevelIntercomVolumeWins)
{
	root.write(kSip,
		   "INTERCOM_VOLUME = -12\n"
		   "ACCOUNT_ID_1 = sip:1@h\nACCOUNT_ID_2 = sip:2@h\nINTERCOM_VOLUME_2 = -6\n");
	KorvaneConfiguration cfg(kSip);
	testing::internal::CaptureStdout();
	cfg.ReadAccountConfigurationItems(2);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_THAT(out, HasSubstr("Using appliance-level intercomVolume\n"));
	EXPECT_EQ(cfg.GetIntercomVolume(1), "-12");
	EXPECT_EQ(cfg.GetIntercomVolume(2), "-12");
	EXPECT_EQ(cfg.GetAmpIntercomVolume(2), "-12");
}

TEST_F(ConfigurationTest, OutOfRangePortsAreCheckedAndLogged)
{
	root.write(kSip, "ACCOUNT_ID_1 = sip:1@h\nACCOUNT_ID_2 = sip:2@h\nACCOUNT_ID_3 = sip:3@h\n"
			 "ACCOUNT_ID_4 = sip:4@h\nINTERCOM_VOLUME_4 = -30\n");
	KorvaneConfiguration cfg(kSip);
	cfg.ReadAccountConfigurationItems(4);

	// This getter has a fallback of its own, -24, where GetIntercomVolume answers -21 for a port
	// without a record.
	EXPECT_EQ(cfg.GetAmpIntercomVolume(9), "-24");
	EXPECT_TRUE(log.has(KorvaneLogLevel::WARNING,
			    "GetAmpIntercomVolume: Invalid port 9 setting intercom to default -24"));
	EXPECT_EQ(cfg.GetAmpIntercomVolume(4), "-30");

	// With four accounts, 0 and 5 lie just outside the valid range on either side. The last value
	// would turn negative if it were converted to a 32-bit signed number, so it checks that ports
	// are compared as unsigned.
	for (unsigned port : {0u, 5u, 4000000000u}) {
		SCOPED_TRACE(port);
		EXPECT_EQ(cfg.GetAccountID(port), "");
		EXPECT_EQ(cfg.GetIntercomVolume(port), "-21");
		// Setting a value for such a port is allowed, but it has no lasting effect.
		cfg.SetIntercomVolume(port, "-1");
		EXPECT_TRUE(log.contains("getCfg: no account for port " + std::to_string(port)));
	}
	// The blank record never leaks a change into a later answer.
	EXPECT_EQ(cfg.GetIntercomVolume(7), "-21");

	testing::internal::CaptureStdout();
	// The setter takes a zero-based index, while the getter takes a port number. Index 1 is
	// therefore read back through port 2.
	cfg.SetAccountInternalID(1, 42);
	// The valid indexes are 0 to 3, so this id is logged and dropped.
	cfg.SetAccountInternalID(4, 43);
	std::string out = testing::internal::GetCapturedStdout();
	EXPECT_THAT(out, HasSubstr("SetAccountInternalID: index = 1   accountId = 42\n"));
	EXPECT_EQ(cfg.GetAccountInternalID(2), 42);
	EXPECT_TRUE(log.contains("SetAccountInternalID: index 4 past the end of 4 accounts"));
	// Confirms that the rejected id did not land on another account: ports 1, 3 and 4 still hold
	// 0.
	for (unsigned port = 1; port <= 4; ++port)
		EXPECT_EQ(cfg.GetAccountInternalID(port), port == 2 ? 42 : 0);
}

// Nothing is cached between reads, so the second read picks up the new URI. Service commands
// repeat as well: two reads with enable and restart each make four commands.
TEST_F(ConfigurationTest, EveryReadReadsTheFileAgain)
{
	root.write(kSip, "ACCOUNT_REG_URI = sip:1.1.1.1\nENABLE_LLDP=1\n");
	KorvaneConfiguration cfg(kSip);
	cfg.ReadCommonConfigurationItems();
	root.write(kSip, "ACCOUNT_REG_URI = sip:2.2.2.2\nENABLE_LLDP=1\n");
	cfg.ReadCommonConfigurationItems();
	EXPECT_EQ(cfg.GetAccountURI(), "2.2.2.2");
	// Each read with LLDP on restarts the service.
	EXPECT_EQ(runArgvs().size(), 4u);
}

}  // namespace
