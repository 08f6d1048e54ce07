// The two- and four-channel amplifier trees and their events through the
// real dspconfd and a real client.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DspconfdServer.h"

using namespace dspconfdtest;

namespace {

// The texts in has and hasNot are matched as plain substrings of the reply, so a fragment covering
// several keys also fixes their order and spacing.
struct Row {
	const char* device;
	const char* request;
	std::vector<const char*> has;     // texts the reply holds
	std::vector<const char*> hasNot;  // texts it does not
};

// The board gets its lines in the constructor, so they are there before a test body starts a
// server. Without them the server exits with status 1, as the AmplifierBoard test shows.
class AmplifierTrees : public ::testing::Test {
protected:
	AmplifierTrees() { amplifierLines(board); }
	Board board;
};

// Neighbouring rows for the same device share one server, so a value written by one row is still
// set for the next. A change of device starts a fresh one, which makes the order of the rows part
// of the test.
TEST_F(AmplifierTrees, KeysBindingsAndValues)
{
	// In the Delay rows the value comes back rounded to whole samples: 10.01 ms times 48 is
	// 480.48, kept as 480 samples, which reads back as 10.0. 2.5 ms is exactly 120 samples and
	// returns unchanged. A refused value answers null under its key, while a key the tree lacks is
	// left out of the reply altogether.
	const std::vector<Row> table = {
		// Out3 and CG21 by tree.
		{"KR-TW100", R"({"ampg1_2c":{"Out3":{"Clip":null},"Out1":{"Clip":null}}})", {R"("Out1":{"Clip":false})"},
		 {"Out3"}},
		{"KR-TW100", R"({"ampg1_2c":{"Router":{"CG21":null,"IG2":null,"CG12":null}}})", {R"("CG12":0)"},
		 {"CG21", "IG2"}},
		{"KR-QD250", R"({"ampg1_4c":{"Router":{"CG21":null},"Out3":{"Clip":null}}})",
		 {R"("CG21":)", R"("Out3":{"Clip":false})"}, {}},
		{"KR-TW100-G2", R"({"ampg2_2c":{"Router":{"CG21":null},"Out3":{"Clip":null}}})", {R"("CG21":)"}, {"Out3"}},
		{"KR-QD250-G2", R"({"ampg2_4c":{"Router":{"CG21":null,"CG44":null},"AmpCD":{"Temperature":null}}})",
		 {R"("CG21":)", R"("CG44":)", R"("AmpCD":{"Temperature":54})"}, {}},
		// Only the unit's own model key; StandbyEnable and MuteEnable by generation.
		{"KR-QD250", R"({"ampg1_2c":{"StandbyEnable":null}})", {}, {"StandbyEnable"}},
		{"KR-TW100", R"({"ampg1_2c":{"MuteEnable":null,"StandbyEnable":null}})", {R"("StandbyEnable":)"},
		 {"MuteEnable"}},
		{"KR-TW100-G2", R"({"ampg2_2c":{"MuteEnable":false,"StandbyEnable":true}})",
		 {R"("MuteEnable":false,"StandbyEnable":true)"}, {}},
		// Delay: 10.01 ms is 480 samples at 48 kHz; out of range refused.
		{"KR-TW100", R"({"ampg1_2c":{"In1":{"Delay":10.01}}})", {R"("Delay":10.0)"}, {}},
		{"KR-TW100", R"({"ampg1_2c":{"In1":{"Delay":2.5}}})", {R"("Delay":2.5)"}, {}},
		{"KR-TW100", R"({"ampg1_2c":{"In1":{"Delay":-1},"In2":{"Delay":31}}})",
		 {R"("In1":{"Delay":null},"In2":{"Delay":null})"}, {}},
		// Wrong kinds answer null; echoed status writes keep the value.
		{"KR-TW100-G2",
		 R"({"ampg2_2c":{"AmpAB":{"IsMuted":true,"Temperature":5,"IsDualChannel":1,"InProtection":"x"},"In1":{"PhaseInvert":3,"Delay":"x","PinkNoiseEnabled":null}}})",
		 {R"("IsMuted":null,"Temperature":5,"IsDualChannel":null,"InProtection":"x")",
		  R"("PhaseInvert":null,"Delay":null,"PinkNoiseEnabled":false)"},
		 {}},
		{"KR-QD250-G2", R"({"ampg2_4c":{"AmpAB":{"StandbySignal":{"Threshold":-50}},"In4":{"Signal":{"IsNetwork":null}}}})",
		 {R"("Threshold":-50)", R"("IsNetwork":false)"}, {}},
		// A value of the wrong kind on every amplifier kind.
		{"KR-QD250-G2",
		 R"({"ampg2_4c":{"StandbyEnable":"x","AmpCD":{"IsDualChannel":"x","IsStandingby":"x","IsMuted":"x","MuteSignal":{"Threshold":"x"}},"In2":{"SignalGain":"x","Delay":[],"PhaseInvert":"x","PinkNoiseEnabled":"x","Signal":{"IsNetwork":true},"Preset":{"Selected":5,"Generate":5},"RMSLimiter":{"Levels":"x","Enable":"x","Threshold":"x","Attack":1.5,"Hold":"x","Decay":true}},"Router":{"IG1":"x","OG2":true,"CG34":"x"},"Preset":{"List":"x"}}})",
		 {R"("StandbyEnable":null)",
		  R"("AmpCD":{"IsDualChannel":null,"IsStandingby":null,"IsMuted":null,"MuteSignal":{"Threshold":null}})",
		  R"("SignalGain":null)", R"("PhaseInvert":null,"PinkNoiseEnabled":null,"Signal":{"IsNetwork":null},"Preset":{"Selected":null,"Generate":null})",
		  R"("RMSLimiter":{"Levels":null,"Enable":null,"Threshold":null,"Attack":null,"Hold":null,"Decay":null})",
		  R"("Router":{"IG1":null,"OG2":null,"CG34":null},"Preset":{"List":null})"},
		 {}},
		{"KR-TW100", R"({"ampg1_2c":{"StandbyEnable":1,"SignalGain1":"x","AmpAB":{"StandbySignal":{"Threshold":"x"}}}})",
		 {R"({"ampg1_2c":{"StandbyEnable":null,"SignalGain1":null,"AmpAB":{"StandbySignal":{"Threshold":null}}})"}, {}},
	};
	std::string device;
	std::unique_ptr<Server> server;
	std::unique_ptr<Client> client;
	for (const auto& row : table) {
		SCOPED_TRACE(std::string(row.device) + " " + row.request);
		// The client goes before its server, and the old server before the new one is built.
		// Assigning over a live pointer would construct the second server while the first still
		// existed.
		if (device != row.device) {
			client.reset();
			server.reset();
			device = row.device;
			server = std::make_unique<Server>(device);
			ASSERT_TRUE(server->listening()) << server->err();
			client = std::make_unique<Client>();
			ASSERT_TRUE(client->open()) << client->out();
		}
		const std::string reply = client->request(row.request);
		// An empty reply has to fail here, because the hasNot checks below would all pass on it.
		ASSERT_FALSE(reply.empty()) << client->out() << server->err();
		for (const char* t : row.has)
			EXPECT_NE(reply.find(t), std::string::npos) << t << " in " << reply;
		for (const char* t : row.hasNot)
			EXPECT_EQ(reply.find(t), std::string::npos) << t << " in " << reply;
	}
}

TEST_F(AmplifierTrees, PresetNodesAgainstTheFolder)
{
	Server server("KR-TW100-G2");
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();

	// A settings file replaced by a new one changes its inode number, and one rewritten in place
	// changes its modification time to the nanosecond. Comparing both catches either way of
	// writing.
	auto inode = [&] {
		struct stat st {};
		stat(board.root.path("/etc/korvane/ampg2_2c.json").c_str(), &st);
		return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
		       std::to_string(st.st_mtim.tv_nsec);
	};
	// The first start writes the settings file itself. An answered request puts that write behind
	// us, so it cannot be mistaken later for one caused by a bad name.
	ASSERT_FALSE(c.request(R"({"ampg2_2c":{"MuteEnable":null}})").empty());
	const std::string before = inode();
	const std::string huge(1024 * 1024, 'a');
	for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string(".hidden"),
				       std::string("a\\u0001b"), std::string("a\\u0000b"), huge}) {
		const std::string reply = c.request(R"({"ampg2_2c":{"In1":{"Preset":{"Generate":")" + bad + R"("}}}})");
		// A failure prints the first 200 characters only, since a reply about the longest name
		// could be huge.
		EXPECT_NE(reply.find(R"("Result":"InvalidName")"), std::string::npos) << reply.substr(0, 200);
	}
	// Joined to the preset folder, ../x would land one level up, as /etc/korvane/x.json.
	EXPECT_FALSE(board.root.exists("/etc/korvane/x.json"));
	EXPECT_FALSE(board.root.exists("/etc/korvane/preset/.hidden.json"));
	// Nothing written at all: not even the settings file.
	EXPECT_EQ(inode(), before);

	EXPECT_NE(c.request(R"({"ampg2_2c":{"In1":{"Preset":{"Generate":"Hall"}}}})")
			  .find(R"({"Name":"Hall","Result":"ValidationSuccess"})"),
		  std::string::npos);
	EXPECT_TRUE(board.root.exists("/etc/korvane/preset/Hall.json"));
	EXPECT_NE(inode(), before);  // a saved preset is a change: rewritten
	EXPECT_NE(c.request(R"({"ampg2_2c":{"Preset":{"List":null}}})").find(R"("Hall")"), std::string::npos);
	EXPECT_NE(c.request(R"({"ampg2_2c":{"Preset":{"Detail":"Hall"}}})").find(R"("Detail":{"Name":"Hall",)"),
		  std::string::npos);
	// A preset that is not there gives the asked name back as a plain string, where a known one
	// gives an object with its Name. Selecting an unknown preset answers null instead.
	EXPECT_NE(c.request(R"({"ampg2_2c":{"Preset":{"Detail":"Nowhere"}}})").find(R"("Detail":"Nowhere")"),
		  std::string::npos);
	EXPECT_NE(c.request(R"({"ampg2_2c":{"In2":{"Preset":{"Selected":"Nowhere"}}}})").find(R"("Selected":null)"),
		  std::string::npos);

	// A preset dropped into the folder is listed after a SIGHUP.
	std::string text = board.root.read("/etc/korvane/preset/Hall.json");
	const auto at = text.find("\"Hall\"");
	ASSERT_NE(at, std::string::npos) << text;
	// Six characters are the four letters of Hall and their two quotes. The name inside the copy
	// then agrees with the file name it is stored under.
	text.replace(at, 6, "\"Foyer\"");
	board.root.write("/etc/korvane/preset/Foyer.json", text);
	kill(server.process().pid(), SIGHUP);
	// The list is asked for after this line has appeared, as a request sent right behind the
	// signal might be answered from the old presets.
	ASSERT_TRUE(server.waitOut("SIGHUP received, reloading presets")) << server.out();
	EXPECT_NE(c.request(R"({"ampg2_2c":{"Preset":{"List":null}}})").find(R"("Foyer")"), std::string::npos);
}

TEST_F(AmplifierTrees, AFirstStartLeavesTheSettingsFileToTheFrontEnd)
{
	// The file must be absent beforehand, or the mode and group checked below could be those of an
	// existing file and not of one the server created.
	ASSERT_FALSE(board.root.exists("/etc/korvane/amp2c.json"));
	Server server("KR-TW100");
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();
	ASSERT_FALSE(c.request(R"({"ampg1_2c":{"StandbyEnable":null}})").empty());
	struct stat st {};
	ASSERT_EQ(stat(board.root.path("/etc/korvane/amp2c.json").c_str(), &st), 0);
	// The mask keeps the set-id and sticky bits in the comparison, so they have to be clear as
	// well. Group write access is what lets the front end change the file.
	EXPECT_EQ(st.st_mode & 07777, 0664u);
	// An unprivileged process cannot hand a file to a group it is not in, so the group is compared
	// only when running as root on a system that has www-data.
	if (struct group* g = getgrnam("www-data"); g && geteuid() == 0) {
		EXPECT_EQ(st.st_gid, g->gr_gid);
	}
}

class AmplifierEvents : public AmplifierTrees {
protected:
	// Stores a raw converter reading where the server looks for it: temperature(2, 2, "3400")
	// writes 3400 and a newline to in_voltage2_raw of iio:device2.
	void temperature(int device, int channel, const char* raw)
	{
		board.root.write("/sys/bus/iio/devices/iio:device" + std::to_string(device) + "/in_voltage" +
					 std::to_string(channel) + "_raw",
				 std::string(raw) + "\n");
	}
	// Tells whether the server has left its protection file. Nothing here removes it, so a test
	// that needs a clean start must delete it.
	bool marker() const { return board.root.exists("/etc/korvane/protection"); }
};

TEST_F(AmplifierEvents, TwoChannelG2ProtectionClassByTemperature)
{
	struct Case {
		const char* raw;
		const char* klass;
	};
	// Both rounds take the same steps and differ in the reading alone: 3400 is classed as thermal,
	// 3150 as plain protection.
	for (const Case& k : {Case{"3400", "class=POSSIBLE_THERMAL_PROTECTION"}, Case{"3150", "class=POSSIBLE_PROTECTION"}}) {
		SCOPED_TRACE(k.klass);
		// The board outlives a round, so the file left by the first one would satisfy the marker
		// check of the second.
		std::remove(board.root.path("/etc/korvane/protection").c_str());
		// The previous round ended with this line at 0. It has to be back at 1 before the server
		// starts, so that setting 0 below is a real falling edge.
		board.set(504, "1");
		temperature(2, 2, k.raw);
		Server server("KR-TW100-G2");
		ASSERT_TRUE(server.listening()) << server.err();
		Client c;
		ASSERT_TRUE(c.open()) << c.out();
		ASSERT_FALSE(c.request(R"({"ampg2_2c":{"AmpAB":{"IsStandingby":null}}})").empty());
		board.set(504, "0");
		ASSERT_TRUE(server.waitOut(std::string("AMP2C AB amplifier state: ") + k.klass + " | ")) << server.out();
		// This is checked without waiting, so the file must already exist when the state line is
		// printed.
		EXPECT_TRUE(marker());
		ASSERT_TRUE(c.waitCount(R"({"ampg2_2c":{"AmpAB":{"InProtection":true}}})", 1)) << c.out();
	}
}

TEST_F(AmplifierEvents, FourChannelG2PairInStandbyIsNoFault)
{
	board.set(500, "0");  // CD standby
	Server server("KR-QD250-G2");
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();
	ASSERT_FALSE(c.request(R"({"ampg2_4c":{"AmpCD":{"IsStandingby":null}}})").empty());
	// The event line falls just as in a real protection, but the pair's standby line reads 0, so
	// the server must classify it as no fault and neither report it nor leave the file.
	board.set(496, "0");
	ASSERT_TRUE(server.waitOut("AMP4C amplifier CD state: class=NO_FAULT | ")) << server.out();
	EXPECT_NE(server.out().find("| protection_reported=NO | raw: event_gpio=0 dsirp=1 mute=1 standby=0"),
		  std::string::npos)
		<< server.out();
	EXPECT_FALSE(marker());
}

TEST_F(AmplifierEvents, ABridgeEdgeSwitchesMonoAndIsPushed)
{
	Server server("KR-TW100-G2");
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();
	EXPECT_NE(c.request(R"({"ampg2_2c":{"AmpAB":{"IsDualChannel":null}}})").find(R"("IsDualChannel":true)"),
		  std::string::npos);
	board.set(45, "0");
	ASSERT_TRUE(c.waitCount(R"({"ampg2_2c":{"AmpAB":{"IsDualChannel":false}}})", 1)) << c.out();
	board.set(45, "1");
	ASSERT_TRUE(c.waitCount(R"({"ampg2_2c":{"AmpAB":{"IsDualChannel":true}}})", 1)) << c.out();
}

TEST_F(AmplifierEvents, G1StandbyPollAndProtectionOnlyWhileInProtection)
{
	Server server("KR-TW100");
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();
	ASSERT_NE(c.request(R"({"ampg1_2c":{"StandbyEnable":false}})").find(R"("StandbyEnable":false)"),
		  std::string::npos);
	zeltadsp::SimulatedDspImage chip;
	// The poll drives the standby line back to 1 (amplifier on).
	chip.setGpio(508, 0);
	ASSERT_TRUE(testsupport::waitUntil([&] { return chip.gpio(508) == 1; }, 20000ms));
	chip.setGpio(507, 1);  // mute released

	board.set(504, "0");
	ASSERT_TRUE(server.waitOut("AMP2C amplifier AB protection triggered, with temperature ")) << server.out();
	ASSERT_TRUE(c.waitCount(R"({"ampg1_2c":{"AmpAB":{"InProtection":true}}})", 1)) << c.out();
	EXPECT_TRUE(marker());
	// The file is deleted while the protection still lasts. If the edge that ends it created the
	// file again, the last check would find it.
	std::remove(board.root.path("/etc/korvane/protection").c_str());
	board.set(504, "1");
	ASSERT_TRUE(c.waitCount(R"({"ampg1_2c":{"AmpAB":{"InProtection":false}}})", 1)) << c.out();
	EXPECT_FALSE(marker());
}

}  // namespace

namespace {

TEST(AmplifierBoard, AMissingLineEndsInOneErrorLineAndStatusOne)
{
	for (const char* device : {"KR-TW100", "KR-QD250-G2"}) {
		SCOPED_TRACE(device);
		// A plain TEST has no fixture to call amplifierLines, so this board stays bare.
		Board board;  // no lines at all
		Server server(device);
		EXPECT_EQ(server.process().wait(20000ms), 1) << server.out();
		EXPECT_NE(server.err().find("ERROR: Error driving GPIO(45) input"), std::string::npos) << server.err();
		// The C++ runtime prints this text when an exception goes uncaught. Its absence shows that
		// the error was handled and status 1 was a deliberate exit.
		EXPECT_EQ(server.err().find("terminate called"), std::string::npos) << server.err();
	}
}

}  // namespace

namespace {

TEST_F(AmplifierEvents, FourChannelG1PairReportsItsOwnProtection)
{
	Server server("KR-QD250");
	ASSERT_TRUE(server.listening()) << server.err();
	Client c;
	ASSERT_TRUE(c.open()) << c.out();
	ASSERT_FALSE(c.request(R"({"ampg1_4c":{"StandbyEnable":false}})").empty());
	zeltadsp::SimulatedDspImage chip;
	// The pair's standby line must have been driven to 1 before the event. A pair still in standby
	// would count as no fault on the second-generation board, and the edge should not depend on
	// how far the poll has got.
	ASSERT_TRUE(testsupport::waitUntil([&] { return chip.gpio(500) == 1; }, 20000ms));
	chip.setGpio(499, 1);  // CD mute released

	board.set(496, "0");
	ASSERT_TRUE(server.waitOut("AMP4C amplifier CD protection triggered, with temperature ")) << server.out();
	ASSERT_TRUE(c.waitCount(R"({"ampg1_4c":{"AmpCD":{"InProtection":true}}})", 1)) << c.out();
	EXPECT_TRUE(marker());
	// Looked for after the CD push has arrived, so the output already covers the handling of this
	// edge.
	EXPECT_EQ(server.out().find("AMP4C amplifier AB protection"), std::string::npos) << server.out();
}

}  // namespace
