// The network-amplifier, speaker, call-box and link-speaker trees through the
// running program: one table of walk cases per device type, each request on
// a connection of its own, with whether it rewrote the settings file.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "DspconfdFixture.h"

using namespace dspconfdtest;

namespace {

// The steps of one device run in order against the same server, so a step may depend on what
// earlier ones wrote: the second "kr-zr25p2" step reads back the -20 that the first one set.
// Moving or removing a step can change the replies expected further down.
struct Step {
	std::string request;
	std::string reply;  // without the "Processed" member
	// Left out of a row, this still checks something: the step must then leave the settings file
	// untouched.
	bool saves = false;
};

// `device` is both the --device argument and the source of the test's name; `settings` is a path
// under the test root.
struct DeviceCase {
	std::string device;
	std::string settings;
	std::vector<Step> steps;
};

// Serves both the table-driven test and a plain TEST_F. The latter has no parameter, so GetParam()
// must stay out of the constructor and the helpers.
class DeviceTrees : public DspconfdTest, public ::testing::WithParamInterface<DeviceCase> {
protected:
	DeviceTrees()
	{
		// The AT and PoE class lines of the network models.
		for (int n : {64, 86, 88, 89}) {
			const std::string base = "/sys/class/gpio/gpio" + std::to_string(n);
			root.write(base + "/direction", "in\n");
			root.write(base + "/value", "1\n");
			root.write(base + "/edge", "none\n");
		}
	}

	// Inode and modification time: a rewrite changes one or the other.
	std::string stamp(const std::string& path) const
	{
		struct stat st {};
		// A missing file gives an empty stamp, which no existing file can have.
		if (stat(root.path(path).c_str(), &st) != 0)
			return "";
		// Nanoseconds are included so that two saves within one second still differ. The inode
		// covers replacement by a rename, the time covers a write in place.
		return std::to_string(st.st_ino) + "@" + std::to_string(st.st_mtim.tv_sec) + "." +
		       std::to_string(st.st_mtim.tv_nsec);
	}
};

TEST_P(DeviceTrees, WalkCases)
{
	const DeviceCase& c = GetParam();
	start(c.device);
	// Without this check a missing file would compare equal before and after, and each step that
	// expects no save would pass that part unnoticed.
	ASSERT_NE(stamp(c.settings), "") << "the model writes its settings file at start";
	for (const Step& s : c.steps) {
		SCOPED_TRACE(s.request);
		// Taken anew for each step, so a save made by an earlier step is not counted again.
		const std::string before = stamp(c.settings);
		const std::string out = client({"t:" + s.request});
		// The closing brace is cut off and the member appended: {"a":1} becomes
		// {"a":1,"Processed":true}. An empty object needs its own case, as the same splice would
		// give {,"Processed":true}.
		const std::string processed = s.reply == "{}" ? "{\"Processed\":true}"
							      : s.reply.substr(0, s.reply.size() - 1) + ",\"Processed\":true}";
		EXPECT_EQ(out, "T " + processed + "\n");
		// Checks both directions, a save that is missing and one that is not expected. client()
		// returns only after the client process has ended, so the save has to be on disk by then.
		EXPECT_EQ(stamp(c.settings) != before, s.saves) << server.out() << server.err();
	}
}

// In a request, null reads a value; in a reply, it marks a value that was refused, such as a
// "Decay" of 1001 or the string "-30" for a volume. An unknown key ends the walk: after "S8" the
// "NetSw" that follows is missing from the reply too, yet the "S7" write before it stands and is
// saved. "NetSw" writes expect no save but do change what "IsNetwork" reads: false after 0, true
// after 2.
const std::vector<DeviceCase> kDevices = {
	{"kr-zr25p2",
	 "/etc/korvane/zr25p.json",
	 {
		 {R"({"krzr25":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true}}}})",
		  R"({"krzr25":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true}}}})", true},
		 // The port blocks are the model's: the strip's mute is untouched.
		 {R"({"krzr25":{"Ch1":{"Speaker":{"Volume":null},"Line":{"Mute":null},"Mute":null}}})",
		  R"({"krzr25":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true},"Mute":false}}})"},
		 {R"({"krzr25":{"Ch1":{"Volume":-6}}})", R"({"krzr25":{"Ch1":{"Volume":-6}}})", true},
		 {R"({"krzr25":{"Ch1":{"Volume":-6}}})", R"({"krzr25":{"Ch1":{"Volume":-6}}})", false},
		 {R"({"krzr25":{"Ch1":{"EQP":{"S7":{"Enable":true},"S8":null}},"NetSw":0}})",
		  R"({"krzr25":{"Ch1":{"EQP":{"S7":{"Enable":true}}}}})", true},
	 }},
	{"kr-zr45p3",
	 "/etc/korvane/zr45p.json",
	 {
		 {R"({"krzr45":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true}}}})",
		  R"({"krzr45":{"Ch1":{"Speaker":{"Volume":-20},"Line":{"Mute":true}}}})", true},
		 {R"({"krzr45":{"Ch1":{"Signal":{"IsNetwork":true}}}})", R"({"krzr45":{"Ch1":{"Signal":{"IsNetwork":null}}}})"},
		 {R"({"krzr45":{"Ch1":{"Signal":{"IsNetwork":null}}}})", R"({"krzr45":{"Ch1":{"Signal":{"IsNetwork":false}}}})"},
		 {R"({"krzr45":{"NetSw":null,"Ch1":{"Signal":{"IsNetwork":null}}}})",
		  R"({"krzr45":{"NetSw":null,"Ch1":{"Signal":{"IsNetwork":true}}}})"},
		 {R"({"krzr45":{"NetSw":0,"Ch1":{"Signal":{"IsNetwork":null}}}})",
		  R"({"krzr45":{"NetSw":0,"Ch1":{"Signal":{"IsNetwork":false}}}})"},
		 {R"({"krzr45":{"NetSw":2,"Ch1":{"Signal":{"IsNetwork":null}}}})",
		  R"({"krzr45":{"NetSw":2,"Ch1":{"Signal":{"IsNetwork":true}}}})"},
		 {R"({"krzr45":{"NetSw":-2}})", R"({"krzr45":{"NetSw":null}})"},
		 {R"({"krzr45":{"Line":{"DET":null,"RB":null}}})", R"({"krzr45":{"Line":{"DET":null,"RB":true}}})"},
	 }},
	{"kr-zr450p",
	 "/etc/korvane/zr450p.json",
	 {
		 {R"({"krzr450p":{"Out2":{"EQP":{"S5":{"Frequency":12000},"S6":{"Frequency":1}}},"In3":null}})",
		  R"({"krzr450p":{"Out2":{"EQP":{"S5":{"Frequency":12000}}}}})", true},
		 {R"({"krzr450p":{"Out2":{"EQP":{"S5":{"Frequency":null}}},"Out1":{"EQP":{"S5":{"Frequency":null}}}}})",
		  R"({"krzr450p":{"Out2":{"EQP":{"S5":{"Frequency":12000}}},"Out1":{"EQP":{"S5":{"Frequency":16000}}}}})"},
		 {R"({"krzr450p":{"Out1":{"EQP":{"PlotSamples":2}}}})",
		  R"({"krzr450p":{"Out1":{"EQP":{"PlotSamples":[[20.000001907348634,0.0],[20000.0078125,0.0]]}}}})", true},
	 }},
	{"kr-m730v2",
	 "/etc/korvane/m730v2.json",
	 {
		 {R"({"m730v2":{"Preset":{"Selected":null}}})", R"({"m730v2":{"Preset":{"Selected":"KR-M1730CT"}}})"},
		 {R"({"m730v2":{"Preset":{"Selected":"KR-M1730WT"}}})", R"({"m730v2":{"Preset":{"Selected":"KR-M1730WT"}}})",
		  true},
		 {R"({"m730v2":{"Preset":{"Selected":"KR-M1730WT"}}})", R"({"m730v2":{"Preset":{"Selected":"KR-M1730WT"}}})",
		  false},
		 {R"({"m730v2":{"In1":{"Peak Envelope":{"Decay":1001}},"In2":null,"Noise Gate":{"Threshold":null}}})",
		  R"({"m730v2":{"In1":{"Peak Envelope":{"Decay":null}}}})"},
	 }},
	{"kr-m730v3",
	 "/etc/korvane/m730v3.json",
	 {
		 {R"({"m730v3":{"In1":{"Talkback Threshold":{"Volume":-30}},"Speaker Threshold":{"Volume":-40}}})",
		  R"({"m730v3":{"In1":{"Talkback Threshold":{"Volume":-30}},"Speaker Threshold":{"Volume":-40}}})", true},
		 {R"({"m730v3":{"Preset":{"Selected":null},"Noise Gate":null}})",
		  R"({"m730v3":{"Preset":{"Selected":"KR-M1730CT"}}})"},
	 }},
	{"kr-obx07",
	 "/etc/korvane/obx07.json",
	 {
		 {R"({"obx07":{"Noise Gate":{"Threshold":-60}}})", R"({"obx07":{"Noise Gate":{"Threshold":-60}}})", true},
		 {R"({"obx07":{"Noise Gate":{"Threshold":null},"In2":null}})", R"({"obx07":{"Noise Gate":{"Threshold":-60}}})"},
	 }},
	{"kr-lnk25p2",
	 "/etc/korvane/kr-lnk25p2.json",
	 {
		 {R"({"kr-lnk25p2":{"Ch1":{"Speaker":{"Mute":true}}}})", R"({"kr-lnk25p2":{"Ch1":{"Speaker":{"Mute":true}}}})",
		  true},
		 {R"({"kr-lnk25p2":{"Ch1":{"Speaker":{"Mute":true},"Mute":null}}})",
		  R"({"kr-lnk25p2":{"Ch1":{"Speaker":{"Mute":true},"Mute":false}}})", false},
	 }},
	{"kr-rkt07",
	 "/etc/korvane/kr-rkt07.json",
	 {
		 {R"({"kr-rkt07":{"In1":{"LineInMute":true,"Volume":-7}}})",
		  R"({"kr-rkt07":{"In1":{"LineInMute":true,"Volume":-7}}})", true},
		 {R"({"kr-rkt07":{"In1":{"LineInMute":false}}})", R"({"kr-rkt07":{"In1":{"LineInMute":false}}})", true},
		 // The line output's mute (on from the start) is the model's own.
		 {R"({"kr-rkt07":{"In1":{"LineInMute":null,"Volume":null},"Ch1":{"Line":{"Mute":null}}}})",
		  R"({"kr-rkt07":{"In1":{"LineInMute":false,"Volume":-7},"Ch1":{"Line":{"Mute":true}}}})"},
		 {R"({"kr-rkt07":{"In1":{"Talkback Threshold":{"Volume":"-30"}}}})",
		  R"({"kr-rkt07":{"In1":{"Talkback Threshold":{"Volume":null}}}})"},
	 }},
};

// The desk station puts its fixed loudspeaker tuning on "Ch1" at every
// start: an edit is saved, and the next start overrides it.
TEST_F(DeviceTrees, DeskStationTuningComesBackAtTheNextStart)
{
	// The first read pins the tuned value, 300, before anything is edited.
	start("kr-rkt07");
	EXPECT_EQ(client({R"(t:{"kr-rkt07":{"Ch1":{"HP":{"Frequency":null}}}})"}),
		  "T {\"kr-rkt07\":{\"Ch1\":{\"HP\":{\"Frequency\":300}}},\"Processed\":true}\n");
	EXPECT_EQ(client({R"(t:{"kr-rkt07":{"Ch1":{"HP":{"Frequency":1000}}}})"}),
		  "T {\"kr-rkt07\":{\"Ch1\":{\"HP\":{\"Frequency\":1000}}},\"Processed\":true}\n");
	// Proves the edit reached the file, so the 300 read after the restart cannot come from a save
	// that never happened.
	EXPECT_THAT(root.read("/etc/korvane/kr-rkt07.json"), ::testing::HasSubstr("1000"));

	// The old process object is replaced before the new server is launched on the same root and
	// settings file.
	server = ChildProcess();
	// Stored in the fixture's member because client() connects to whatever port it holds.
	port = testsupport::freePort();
	server = ChildProcess({DSPCONFD_BIN, "--device", "kr-rkt07", "--port", std::to_string(port)});
	// The count runs on across both starts: the first one left it at 1, so 2 means the new process
	// is ready. The wait also ends if the server exits early, which the next check turns into a
	// failure.
	ASSERT_TRUE(waitUntil([this] { return manager.readyCount() >= 2 || !server.running(); }, 30s)) << server.err();
	ASSERT_EQ(manager.readyCount(), 2u) << server.out() << server.err();
	EXPECT_EQ(client({R"(t:{"kr-rkt07":{"Ch1":{"HP":{"Frequency":null}}}})"}),
		  "T {\"kr-rkt07\":{\"Ch1\":{\"HP\":{\"Frequency\":300}}},\"Processed\":true}\n");
}

INSTANTIATE_TEST_SUITE_P(Devices, DeviceTrees, ::testing::ValuesIn(kDevices),
			 [](const ::testing::TestParamInfo<DeviceCase>& info) {
				 // GoogleTest accepts only letters, digits and underscores in these names, so
				 // "kr-lnk25p2" becomes "krlnk25p2". Names must also be unique, so two devices may
				 // not differ in punctuation alone.
				 std::string name;
				 for (char ch : info.param.device)
					 if (std::isalnum(static_cast<unsigned char>(ch)))
						 name += ch;
				 return name;
			 });

}  // namespace
