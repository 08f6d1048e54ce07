// The appliance program as a station bridge, on a test root, against sipp
// as registrar of its station accounts and ffmpeg as page sender.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "FakeSystem.h"
#include "StatusListener.h"
#include "support/FakeTool.h"
#include "support/MosquittoBroker.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

// The configuration written by Bridge gives this group to station 5 and kZoneGroup to stations 4,
// 5 and 6. Station 5 is in both on purpose: the two-page test uses it to see which page wins.
constexpr const char* kAllCallGroup = "239.10.1.1";
constexpr int kAllCallPort = 7100;  // away from sipp's own media ports (6000 up)
constexpr const char* kZoneGroup = "239.10.1.2";
// Two above the all-call port, which leaves the odd port after each for the RTCP that goes with an
// RTP stream.
constexpr int kZonePort = 7102;

// The stations' analog call-switch lines, station 1 first.
constexpr unsigned kSwitchGpio[24] = {511, 510, 509, 508, 507, 506, 505, 504, 496, 497, 498, 499,
				      500, 501, 502, 503, 480, 481, 482, 483, 484, 485, 486, 487};

// The paging server taking the bridge's administrative calls: logs the
// calling station and the dialled digits, answers 200 and holds the call
// until the bridge hangs up or the hold time is over.
const char* const kAdminUas = R"xml(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="bridge administrative call UAS">
  <recv request="INVITE" crlf="true">
    <action>
      <ereg regexp="^INVITE sips?:([^@ ]*)@" search_in="msg" assign_to="line,dial"/>
      <ereg regexp="sips?:([^@&gt;;]*)@" search_in="hdr" header="From:" assign_to="fline,caller"/>
      <ereg regexp="&lt;?(sips?:[^&gt;;]*)" search_in="hdr" header="Contact:" assign_to="contact,curi"/>
      <log message="INVITE caller=[$caller] dial=[$dial]"/>
    </action>
  </recv>
  <send retrans="500">
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]SIPpTag01[call_number]
[last_Call-ID:]
[last_CSeq:]
Contact: <sip:200@[local_ip]:[local_port];transport=[transport]>
Content-Type: application/sdp
Content-Length: [len]

v=0
o=uas 1 1 IN IP[local_ip_type] [local_ip]
s=-
c=IN IP[media_ip_type] [media_ip]
t=0 0
m=audio [media_port] RTP/AVP 0
a=rtpmap:0 PCMU/8000
    ]]>
  </send>
  <recv request="ACK">
    <action>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>
    </action>
  </recv>
  <recv request="BYE" timeout="@HOLD@" ontimeout="1"/>
  <send>
    <![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:]
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

    ]]>
  </send>
  <nop next="2">
    <action><log message="BYE-IN caller=[$caller]"/></action>
  </nop>
  <label id="1"/>
  <send retrans="500">
    <![CDATA[
BYE [$curi] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From:[$to]
To:[$from]
[last_Call-ID:]
CSeq: 2 BYE
Contact: <sip:200@[local_ip]:[local_port];transport=[transport]>
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
  <nop>
    <action><log message="BYE-OUT caller=[$caller]"/></action>
  </nop>
  <label id="2"/>
  <Reference variables="line,fline,contact" />
</scenario>
)xml";

// The mode file of a station's relay. It reads "0" while the station is on no channel and "1" or
// "2" for the channel it hears, so stationRelay(5) reading "2" means station 5 hears channel 2.
std::string stationRelay(unsigned s)
{
	return "/sys/relays/stations/st" + std::to_string(s) + "/mode";
}
// The mode file of a channel's relay. Here "1" means in use and "0" idle, for either channel; it
// is not a channel number as in a station's file.
std::string channelRelay(unsigned c)
{
	return "/sys/relays/channels/ch" + std::to_string(c) + "/mode";
}

// Everything one test needs around the bridge program: a root with its files, the registrar, the
// service manager and the program itself. The calls have an order: startRegistrar(),
// startBridge(), then a wait for registered() and running(). adminServer() may follow only when
// the registrar has ended, since both use sipPort. The root is declared first so that it is
// destroyed last, after the processes that use its files.
struct Bridge {
	testsupport::TempRoot root;
	// Chosen before the constructor body runs, because the port is written into SIP.config there.
	int sipPort = testsupport::freePort(true);
	ChildProcess sipp;
	std::unique_ptr<ServiceManager> serviceManager;
	ChildProcess app;
	std::string sippLog;

	explicit Bridge(const std::vector<unsigned>& stations)
	{
		root.write("/sys/class/net/eth0/address", "02:00:5e:10:20:31\n");
		// The relays start with "x", a value that means neither idle nor a channel, so a "0" read
		// later proves that the bridge wrote it.
		for (unsigned s = 1; s <= 24; ++s)
			root.write(stationRelay(s), "x");
		root.write(channelRelay(1), "x");
		root.write(channelRelay(2), "x");
		// The tests press switches through frames on the host bus and leave these line files as
		// they are set here.
		for (unsigned gpio : kSwitchGpio) {
			std::string line = "/sys/class/gpio/gpio" + std::to_string(gpio);
			root.write(line + "/value", "1");
			root.write(line + "/edge", "none");
			root.write(line + "/direction", "in");
		}
		root.mkdir("/run");
		root.mkdir("/usr/local/bin");
		// A recorded pid can be looked up under the root as on the real system.
		// StopEndsTheVoiceSwitchesWhateverProcTheRootHas swaps this link for an empty directory.
		symlink("/proc", root.path("/proc").c_str());
		// These helpers succeed at once and do nothing, so the start-up does not depend on the
		// machine's own tools.
		for (const char* tool : {"/usr/local/bin/krv_md5", "/usr/local/bin/write_sip_state",
					 "/usr/local/bin/ntp_config"})
			root.write(tool, "#!/bin/sh\nexit 0\n", 0755);
		// The sound and bridge set-up scripts leave a mark when they run.
		for (const char* tool : {"/usr/local/bin/alsa/hbx", "/usr/local/bin/init_bridge"})
			root.write(tool, std::string("#!/bin/sh\ntouch \"$0.ran\"\n"), 0755);
		// The voice switch: records its arguments and keeps running.
		root.write("/usr/local/bin/Duplex",
			   "#!/bin/sh\necho \"$@\" >> \"$(dirname \"$0\")/duplex.log\"\n"
			   "while :; do sleep 1; done\n",
			   0755);
		std::ostringstream cfg;
		cfg << "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\n"
		    << "ACCOUNT_REG_URI = sip:127.0.0.1:" << sipPort << "\n"
		    << "MULTICAST_E_ALL_CALL = " << kAllCallGroup << ":" << kAllCallPort << "[-20]{5}\n"
		    << "MULTICAST_LIST_1 = " << kZoneGroup << ":" << kZonePort << "[-20]{4,5,6}\n";
		for (unsigned s : stations)
			cfg << "ACCOUNT_ID_" << s << " = sip:" << 300 + s << "@127.0.0.1\n"
			    << "ACCOUNT_USERNAME_" << s << " = u" << s << "\n"
			    << "ACCOUNT_PASSWORD_" << s << " = pw\n";
		root.write("/etc/korvane/SIP.config", cfg.str());
		root.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		root.write("/etc/korvane/backoff.config",
			   "MIN_DEVICE_BACKOFF = 0\nMAX_DEVICE_BACKOFF = 0\n"
			   "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
		// ALSA reads this file in place of the system's configuration, so the bridge needs no
		// sound card; the null devices swallow what is played.
		std::ofstream alsa(root.path("/asound.conf"));
		alsa << "pcm.null { type null }\npcm.!default { type null }\n";
		// Devices count from 0 and channels from 1: korvane0 writes its samples to /ch1.raw and
		// korvane1 to /ch2.raw. A file that grows is how the tests know that a channel has played.
		// The other six devices drop their sound.
		for (int i = 0; i < 8; ++i) {
			if (i < 2)
				alsa << "pcm.korvane" << i << " { type file slave.pcm \"null\" file \""
				     << root.path("/ch" + std::to_string(i + 1) + ".raw") << "\" format \"raw\" }\n";
			else
				alsa << "pcm.korvane" << i << " { type null }\n";
		}
		// Each channel's intercom device.
		alsa << "pcm.asymed_ch1 { type null }\npcm.asymed_ch2 { type null }\n";
	}

	~Bridge()
	{
		// Its way out stops the voice switches.
		if (app.running()) {
			::kill(app.pid(), SIGTERM);
			// The wait gives the bridge time to end its voice switches, which run detached and
			// would survive a SIGKILL sent to the bridge at once.
			app.wait(30s);
		}
		if (app.running())
			app.stop(SIGKILL);
		// Listeners a bridge that did not leave in order left running.
		for (unsigned c = 1; c <= 2; ++c) {
			// listener() gives 0 when nothing is recorded, and kill() with 0 would signal the
			// test's own process group. The test for more than 1 also keeps negative numbers,
			// which name process groups, and init out of reach.
			if (const pid_t pid = listener(c); pid > 1)
				::kill(pid, SIGKILL);
		}
	}
	// The voice switch the bridge recorded for channel `c`; 0 for none.
	pid_t listener(unsigned c) const
	{
		// A missing file or one without a number fails the extraction and gives 0, so a caller
		// must check the result before it signals that pid.
		std::ifstream f(root.path("/run/korvane-duplex-ch" + std::to_string(c) + ".pid"));
		long pid = 0;
		return f >> pid ? static_cast<pid_t>(pid) : 0;
	}

	// `accounts` must be the number of accounts that will really register: sipp ends after that
	// many calls, and its end is what frees the port for adminServer(). The run leaves two files
	// for later calls, the log read by registered() and the message trace read by sipAddress().
	bool startRegistrar(unsigned accounts)
	{
		sippLog = root.path("/sipp.log");
		sipp = ChildProcess({"sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i", "127.0.0.1",
				     "-p", std::to_string(sipPort), "-m", std::to_string(accounts), "-key", "secret", "pw",
				     "-timeout", "60s", "-trace_logs", "-log_file", sippLog, "-trace_msg", "-message_file",
				     root.path("/registrar.msg"), "-nostdin"});
		// The bridge must not start before the port is taken, or its first REGISTER would find
		// nobody there.
		return testsupport::waitUntil([&] { return testsupport::udpPortTaken(sipPort); }, 10s);
	}

	void startBridge()
	{
		// The service manager is made before the program, so that ready() can see a report sent
		// during start-up.
		if (!serviceManager)
			serviceManager = std::make_unique<ServiceManager>(root.path("/notify"));
		// send() gives its tool the same KORVANE_CAN value, which puts the frames on the bus this
		// program listens to.
		app = ChildProcess({APPLIANCE_BINARY, "device_id=kr-hbx"},
				   {"ALSA_CONFIG_PATH=" + root.path("/asound.conf"), "KORVANE_CAN=host"},
				   ChildProcess::Streams::OneStream);
	}

	// Users whose REGISTER carried valid credentials.
	std::map<std::string, int> registered() const
	{
		// The result counts by user, so its size is the number of different accounts: a station
		// that registers twice raises its own count and leaves the size alone. The waits for
		// size() == 24 depend on this.
		std::map<std::string, int> users;
		std::ifstream f(sippLog);
		std::string line;
		while (std::getline(f, line)) {
			auto at = line.find("REG ");
			if (at == std::string::npos || line.find("auth=true") == std::string::npos)
				continue;
			// The user is the first word after the mark, whose length is the 4 skipped here: "REG
			// u7 ... auth=true" counts for "u7".
			std::istringstream words(line.substr(at + 4));
			std::string user;
			words >> user;
			++users[user];
		}
		return users;
	}

	// The bridge's own SIP port, from the Contact of its REGISTERs.
	std::string sipAddress() const
	{
		std::string msgs = root.read("/registrar.msg");
		auto at = msgs.find("Contact: <sip:");
		if (at == std::string::npos)
			return "";
		auto host = msgs.find('@', at);
		// With no "@" found, this search starts past the end and fails as well, so both results
		// can be checked together below.
		auto end = msgs.find_first_of(">;", host);
		return host == std::string::npos || end == std::string::npos ? "" : msgs.substr(host + 1, end - host - 1);
	}

	// Looks at the output so far and not at the process. It tells that the start-up has come this
	// far, and it stays true after the bridge has ended; app.running() is the question about the
	// process.
	bool running() const { return app.out().find("INDEX") != std::string::npos; }

	// A call switch of `station` on the host bus asks for a call at `level`
	// (0 Normal, 1 Urgent, 2 Emergency).
	void press(unsigned station, int level) const
	{
		char frame[32];
		// The station goes into the low bits of the identifier and the level is the one data byte:
		// station 7 at level 2 gives "03010007#02". That is 11 characters and the ending zero,
		// well within the buffer.
		std::snprintf(frame, sizeof frame, "%08X#%02X", 0x03010000u | station, unsigned(level));
		send(frame);
	}
	// A peripheral's frame on the host bus, from a process of its own.
	void send(const std::string& frame) const
	{
		ChildProcess tool({CANTOOL_BINARY, "send", "can0", frame}, {"KORVANE_CAN=host"});
		// Waits for the tool to end, so frames sent by successive calls go out in the order of the
		// calls.
		EXPECT_EQ(tool.wait(30s), 0) << tool.err();
	}

	// Presses until `done`: the bridge takes station requests only once the
	// station's account is registered.
	bool pressUntil(unsigned station, int level, const std::function<bool()>& done) const
	{
		// At most 20 presses with up to 4 seconds after each, so about 80 seconds before it gives
		// up. Tests that compare the exact list of server events count on a press before the
		// registration leaving no call behind.
		for (int i = 0; i < 20; ++i) {
			press(station, level);
			if (testsupport::waitUntil(done, 4s))
				return true;
		}
		return false;
	}

	// The paging server, after the registrar, on the registrar's port: takes
	// `calls` administrative calls and ends each after `holdMs` unless the
	// bridge ends it first.
	ChildProcess adminServer(unsigned calls, unsigned holdMs)
	{
		// The placeholder must be in the scenario: replace() throws when find() comes back without
		// a position. The number becomes the timeout of the wait for a BYE, and when it runs out
		// the scenario jumps to label 1 and sends its own BYE.
		std::string text = kAdminUas;
		text.replace(text.find("@HOLD@"), 6, std::to_string(holdMs));
		root.write("/admin_uas.xml", text);
		adminLog = root.path("/admin.log");
		// The registrar must have ended before this, which tests ensure with sipp.wait().
		// Otherwise the port is still in use, and the check below would be met by the old process.
		// sipp leaves after `calls` calls, so an exit status of 0 tells a test that they were all
		// completed.
		ChildProcess uas({"sipp", "-sf", root.path("/admin_uas.xml"), "-i", "127.0.0.1", "-p",
				  std::to_string(sipPort), "-m", std::to_string(calls), "-timeout", "120s", "-trace_logs",
				  "-log_file", adminLog, "-nostdin"});
		EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::udpPortTaken(sipPort); }, 10s));
		return uas;
	}
	// The server's lines: "INVITE caller=<ext> dial=<digits>", "BYE-IN
	// caller=<ext>" (the bridge hung up), "BYE-OUT caller=<ext>".
	std::vector<std::string> adminEvents() const
	{
		// The events keep the order of the log, and what sipp puts before the mark is cut off, so
		// a test can compare the whole vector with plain strings.
		std::vector<std::string> events;
		std::ifstream f(adminLog);
		std::string line;
		while (std::getline(f, line))
			for (const char* mark : {"INVITE caller=", "BYE-IN caller=", "BYE-OUT caller="})
				if (auto at = line.find(mark); at != std::string::npos)
					events.push_back(line.substr(at));
		return events;
	}
	bool adminSaw(const std::string& event) const
	{
		// Matches the start of an event: "INVITE caller=303" fits whatever was dialled, and "BYE"
		// fits a hang-up from either side.
		for (const std::string& e : adminEvents())
			if (e.rfind(event, 0) == 0)
				return true;
		return false;
	}
	std::string adminLog;
	// One character is enough for a relay's mode, and cutting there makes a line end after it
	// irrelevant.
	std::string relay(const std::string& path) const { return root.read(path).substr(0, 1); }
	long fileSize(const std::string& p) const
	{
		// A file not made yet counts as 0 like an empty one, so a wait for "more than 0" needs no
		// separate check that it exists.
		struct stat st;
		return stat(root.path(p).c_str(), &st) == 0 ? st.st_size : 0;
	}
};

// Sends a G.722 tone as RTP at the pace of real time (-re), so the process lives about `seconds`
// seconds; the waits of 30 seconds on it need a shorter page. A frame of 320 samples at 16000 per
// second lasts 20 ms. The TTL of 0 and the local address keep the multicast on this machine.
ChildProcess page(const char* group, int port, double seconds)
{
	std::string src = "sine=frequency=800:sample_rate=16000:samples_per_frame=320";
	return ChildProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src,
			     "-t", std::to_string(seconds), "-ac", "1", "-c:a", "g722", "-f", "rtp",
			     std::string("rtp://") + group + ":" + std::to_string(port) + "?ttl=0&localaddr=127.0.0.1"});
}

// Running, not a zombie waiting to be reaped.
bool alive(pid_t pid)
{
	return testsupport::processAlive(pid);
}

// An Opus page, as the audio-distribution rows carry.
ChildProcess opusPage(const char* group, int port, double seconds)
{
	// Opus works at 48 kHz: 960 samples are 20 ms, the same as the frame duration given to the
	// encoder.
	std::string src = "sine=frequency=600:sample_rate=48000:samples_per_frame=960";
	return ChildProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i", src,
			     "-t", std::to_string(seconds), "-ac", "1", "-c:a", "libopus", "-b:a", "64k",
			     "-frame_duration", "20", "-f", "rtp",
			     std::string("rtp://") + group + ":" + std::to_string(port) + "?ttl=0&localaddr=127.0.0.1"});
}

bool hasTools()
{
	// ffmpeg is looked for at the fixed path that page() and opusPage() run, sipp through PATH as
	// the tests start it by its bare name.
	return access("/usr/bin/ffmpeg", X_OK) == 0 && system("command -v sipp >/dev/null 2>&1") == 0;
}

// The bridge's voice switches run detached from it: at a stop as at a
// restarting configuration change, its way out stops them, and none
// outlives the unit.
TEST(HBXBridge, NoVoiceSwitchOutlivesTheBridge)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	// One full bridge for each way to leave. An entry gives the text that check_config prints, the
	// signal to send and the exit status expected for the pair.
	for (const testsupport::OrderlyExit& c : testsupport::kOrderlyExits) {
		SCOPED_TRACE(c.name);
		Bridge b({1});
		// The text becomes the format of a shell printf inside single quotes, so "\n" in it turns
		// into a line end, while a single quote or a percent sign would change the script's
		// meaning.
		b.root.write("/usr/local/bin/check_config", std::string("#!/bin/sh\nprintf '") + c.check + "'\n", 0755);
		ASSERT_TRUE(b.startRegistrar(1));
		b.startBridge();
		// Both conditions are needed before the signal: the output shows how far the start-up
		// came, and ready() that the service manager has been told.
		ASSERT_TRUE(testsupport::waitUntil([&] { return b.running() && b.serviceManager->ready(); }, 60s))
			<< b.app.out();
		ASSERT_TRUE(testsupport::waitUntil([&] { return alive(b.listener(1)) && alive(b.listener(2)); }, 20s))
			<< b.app.out();
		// Read before the signal, because after the bridge has gone its pid files can no longer be
		// relied on to name these processes.
		const pid_t listeners[] = {b.listener(1), b.listener(2)};
		::kill(b.app.pid(), c.signal);
		EXPECT_EQ(b.app.wait(30s), c.status) << b.app.out();
		// The switches are not children of the test, so it cannot wait for them and asks
		// repeatedly whether they still live.
		for (pid_t pid : listeners)
			EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(pid); }, 10s))
				<< "voice switch " << pid << " outlived the bridge";
	}
}

// The same on a root whose /proc is not the real one (an empty one, as
// the demo roots have): the stop finds the voice switches it started
// without it and ends them.
TEST(HBXBridge, StopEndsTheVoiceSwitchesWhateverProcTheRootHas)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	Bridge b({1});
	// unlink() removes the link itself and leaves the real /proc alone. This has to happen before
	// the bridge starts.
	ASSERT_EQ(unlink(b.root.path("/proc").c_str()), 0);
	b.root.mkdir("/proc");
	// With this answer and a SIGTERM the bridge is expected to leave with status 0.
	b.root.write("/usr/local/bin/check_config", "#!/bin/sh\nprintf 'UNCHANGED\\n'\n", 0755);
	ASSERT_TRUE(b.startRegistrar(1));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running() && b.serviceManager->ready(); }, 60s)) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return alive(b.listener(1)) && alive(b.listener(2)); }, 20s))
		<< b.app.out();
	const pid_t listeners[] = {b.listener(1), b.listener(2)};
	::kill(b.app.pid(), SIGTERM);
	EXPECT_EQ(b.app.wait(30s), 0) << b.app.out();
	for (pid_t pid : listeners) {
		const bool ended = testsupport::waitUntil([&] { return !alive(pid); }, 10s);
		// The fake switch loops without end, so one that survives is killed here before the
		// failure is reported, or it would stay behind after the test.
		if (!ended)
			::kill(pid, SIGKILL);
		EXPECT_TRUE(ended) << "voice switch " << pid << " outlived the bridge";
	}
}

TEST(HBXBridge, RegistersEveryStationAndPlaysTwoPagesAtOnce)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	std::vector<unsigned> stations;
	for (unsigned s = 1; s <= 24; ++s)
		stations.push_back(s);
	Bridge b(stations);
	// A listener of an earlier run (recorded) and one that is not ours.
	ChildProcess oldListener({b.root.path("/usr/local/bin/Duplex"), "old"});
	// Runs the same script as oldListener but appears in no pid file, which is the one difference
	// the bridge can go by.
	ChildProcess foreign({b.root.path("/usr/local/bin/Duplex"), "foreign"});
	// A live process of another program, recorded below as channel 2's listener, as happens when
	// the system gives an old pid to something new.
	ChildProcess notATool({"/bin/sleep", "120"});
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.root.exists("/usr/local/bin/duplex.log"); }, 10s));
	// Written before the bridge starts, so it finds them as the records of an earlier run.
	b.root.write("/run/korvane-duplex-ch1.pid", std::to_string(oldListener.pid()) + "\n");
	b.root.write("/run/korvane-duplex-ch2.pid", std::to_string(notATool.pid()) + "\n");

	ASSERT_TRUE(b.startRegistrar(24));
	b.startBridge();
	// This is the limit for all 24 registrations together; the message shows how many made it.
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 24; }, 60s))
		<< b.registered().size() << " accounts registered\n" << b.app.out();
	for (unsigned s = 1; s <= 24; ++s)
		EXPECT_EQ(b.registered().count("u" + std::to_string(s)), 1u) << s;
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.serviceManager->ready(); }, 30s)) << b.app.out();
	EXPECT_TRUE(b.root.exists("/usr/local/bin/alsa/hbx.ran"));
	EXPECT_TRUE(b.root.exists("/usr/local/bin/init_bridge.ran"));

	// The listeners: exact command lines; only the recorded tool was stopped.
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.root.exists("/run/korvane-duplex-ch2.pid") &&
							 b.root.read("/run/korvane-duplex-ch2.pid") !=
								 std::to_string(notATool.pid()) + "\n"; },
					   20s));
	// The log also holds the lines "old" and "foreign" from the listeners started above, hence a
	// search for the two command lines. The wait before this, for a new pid in channel 2's file,
	// comes first because the second switch may otherwise not have been started yet.
	std::string log = b.root.read("/usr/local/bin/duplex.log");
	EXPECT_NE(log.find("-D loop_record_ch1 -G 69 -T -40 -H 50\n"), std::string::npos) << log;
	EXPECT_NE(log.find("-D loop_record_ch2 -G 67 -T -40 -H 50\n"), std::string::npos) << log;
	// The recorded listener is the one that must go. Waiting for its end first gives the checks on
	// the two survivors their meaning, since the clean-up has then taken place.
	EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(oldListener.pid()); }, 10s));
	EXPECT_TRUE(alive(foreign.pid())) << "a listener we did not start survives";
	EXPECT_TRUE(alive(notATool.pid())) << "a reused pid of another program survives";
	for (unsigned s = 1; s <= 24; ++s)
		EXPECT_EQ(b.relay(stationRelay(s)), "0") << s;

	// An emergency all-call to station 5 and a zone page to 4-6 at once.
	ChildProcess allCall = page(kAllCallGroup, kAllCallPort, 5);
	ChildProcess zone = page(kZoneGroup, kZonePort, 5);
	ASSERT_TRUE(testsupport::waitUntil(
		[&] {
			// Station 5 is in both pages and station 4 in the zone page alone. Different channels
			// for them mean that both pages run and that station 5 was given to the all-call.
			std::string r4 = b.relay(stationRelay(4)), r5 = b.relay(stationRelay(5));
			return (r5 == "1" || r5 == "2") && (r4 == "1" || r4 == "2") && r4 != r5;
		},
		20s))
		<< b.app.out();
	// Which page gets which channel depends on the one that arrives first, so the zone's channel
	// is worked out from station 5: if that hears "1", stations 4 and 6 must hear "2".
	std::string emergency = b.relay(stationRelay(5));
	std::string zoneChannel = emergency == "1" ? "2" : "1";
	EXPECT_EQ(b.relay(stationRelay(4)), zoneChannel);
	EXPECT_EQ(b.relay(stationRelay(6)), zoneChannel);
	// Station 7 is in neither group and must stay off both channels.
	EXPECT_EQ(b.relay(stationRelay(7)), "0");
	EXPECT_EQ(b.relay(channelRelay(1)), "1");
	EXPECT_EQ(b.relay(channelRelay(2)), "1");
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.fileSize("/ch1.raw") > 0 && b.fileSize("/ch2.raw") > 0; }, 20s))
		<< "both channels play";

	// When the pages end, every relay goes back to 0.
	allCall.wait(30s);
	zone.wait(30s);
	EXPECT_TRUE(testsupport::waitUntil(
		[&] {
			for (unsigned s : {4u, 5u, 6u})
				if (b.relay(stationRelay(s)) != "0")
					return false;
			return b.relay(channelRelay(1)) == "0" && b.relay(channelRelay(2)) == "0";
		},
		20s))
		<< b.app.out();
	// Both are still running because the bridge was right to leave them alone, so the test ends
	// them itself.
	foreign.stop(SIGKILL);
	notATool.stop(SIGKILL);
}

TEST(HBXBridge, StationsKeepTheirOwnAccountsWithoutTheFirst)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	std::vector<unsigned> stations;
	for (unsigned s = 2; s <= 24; ++s)
		stations.push_back(s);
	// Station 1 has no account lines at all. The gap at the front must neither stop the other 23
	// accounts from registering nor change their users.
	Bridge b(stations);
	ASSERT_TRUE(b.startRegistrar(23));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 23; }, 60s)) << b.app.out();
	EXPECT_EQ(b.registered().count("u1"), 0u);
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();
	for (unsigned s = 2; s <= 24; ++s)
		EXPECT_EQ(b.registered().count("u" + std::to_string(s)), 1u) << s;
}

// Answer codes to CSeq `cseq` in a sipp message trace.
std::vector<int> answersTo(const std::string& text, unsigned cseq)
{
	// Reads the blocks sipp marks as received, so what the sender itself sent is left out. The
	// codes come in the order of the trace, and a repeated answer is listed again.
	std::vector<int> codes;
	const std::string mark = "message received [";
	for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
		// A block reaches to the next dashed separator, or to the end of the text for the last
		// one.
		size_t end = text.find("-----", at);
		std::string block = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
		// The space after the version picks out a status line: in a request line the version comes
		// last, and in a Via a slash follows it.
		size_t st = block.find("SIP/2.0 ");
		size_t cs = block.find("CSeq: ");
		// Both numbers are read up to the first character that is no digit: "CSeq: 20 NOTIFY"
		// gives 20, and "SIP/2.0 200 OK" gives 200 from eight characters on.
		if (st != std::string::npos && cs != std::string::npos && std::stoul(block.substr(cs + 6)) == cseq)
			codes.push_back(std::stoi(block.substr(st + 8)));
	}
	return codes;
}

TEST(HBXBridge, ServerCommandsGetOneAnswerEach)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	Bridge b({7});
	// Replaces the reboot by a mark in the root, which the end of the test looks for.
	b.root.write("/usr/local/bin/reboot_now", "#!/bin/sh\ntouch \"$0.ran\"\n", 0755);
	ASSERT_TRUE(b.startRegistrar(1));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 1; }, 60s)) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();
	ASSERT_NE(b.sipAddress(), "");

	struct Case {
		const char* event;
		unsigned cseq;
	};
	// The numbers are two apart because the marker of each run takes the one after its cseq: 20
	// goes with 21, 22 with 23. The event that leads to reboot_now comes last, so the others are
	// answered before it.
	const Case cases[] = {{"stream", 20}, {"mute", 22}, {"checkin;", 24}, {"check-sync;reboot=true", 26}};
	for (const Case& k : cases) {
		SCOPED_TRACE(k.event);
		// A trace for each event, so answers to an earlier one cannot be counted for the next.
		std::string trace = b.root.path("/notify" + std::to_string(k.cseq) + ".log");
		ChildProcess sender({"sipp", "-sf", std::string(HBX_SCENARIO_DIR) + "/notify_uac.xml", "-i",
				     "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-m", "1", "-set",
				     "event", k.event, "-set", "cseq", std::to_string(k.cseq), "-set", "marker",
				     std::to_string(k.cseq + 1), "-set", "user", "307", "-timeout", "20s", "-trace_msg",
				     "-message_file", trace, "-nostdin", b.sipAddress()});
		EXPECT_EQ(sender.wait(30s), 0) << b.root.read("/notify" + std::to_string(k.cseq) + ".log");
		// Comparing the whole list checks the number of answers as well as the code: a second
		// answer would give {200, 200} and no answer an empty list.
		EXPECT_EQ(answersTo(b.root.read("/notify" + std::to_string(k.cseq) + ".log"), k.cseq),
			  std::vector<int>{200});
	}
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.root.exists("/usr/local/bin/reboot_now.ran"); }, 20s))
		<< b.app.out();
}

TEST(HBXBridge, ServerCallsAStationOnAFreeChannel)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	std::vector<unsigned> stations;
	for (unsigned s = 1; s <= 24; ++s)
		stations.push_back(s);
	Bridge b(stations);
	ASSERT_TRUE(b.startRegistrar(24));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 24; }, 60s)) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();

	ASSERT_NE(b.sipAddress(), "");
	std::string callLog = b.root.path("/caller.log");
	// Calls extension 307, which is station 7, and holds the call for 4000 ms. The wait for the
	// relay below has to see the "1" within that time.
	ChildProcess caller({"sipp", "-sf", std::string(HBX_SCENARIO_DIR) + "/station_call_uac.xml", "-i", "127.0.0.1",
			     "-p", std::to_string(testsupport::freePort(true)), "-s", "307", "-set", "alert",
			     "Alert-Info: intercom", "-d", "4000", "-m", "1", "-timeout", "30s", "-trace_msg",
			     "-message_file", callLog, "-nostdin", b.sipAddress()});
	// Answered at once; the station hears the call's channel.
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(7)) == "1"; }, 20s))
		<< b.app.out();
	// The call is for one station, so its neighbour must not be put on the channel.
	EXPECT_EQ(b.relay(stationRelay(6)), "0");
	EXPECT_EQ(caller.wait(30s), 0) << b.root.read("/caller.log") << b.app.out();
	EXPECT_NE(b.root.read("/caller.log").find("SIP/2.0 200"), std::string::npos);
	// After the BYE the channel is given back.
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(7)) == "0"; }, 20s))
		<< b.app.out();

	// A call that rings and is cancelled holds no channel afterwards.
	ChildProcess ringer({"sipp", "-sf", std::string(HBX_SCENARIO_DIR) + "/cancelled_call_uac.xml", "-i",
			     "127.0.0.1", "-p", std::to_string(testsupport::freePort(true)), "-s", "305", "-d", "2000",
			     "-m", "1", "-timeout", "30s", "-trace_msg", "-message_file", b.root.path("/ringer.log"),
			     "-nostdin", b.sipAddress()});
	// The station gets its channel while the call still rings. Seeing "1" first is needed, because
	// the "0" awaited below could otherwise be left from before the call.
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(5)) == "1"; }, 20s)) << b.app.out();
	EXPECT_EQ(ringer.wait(30s), 0) << b.root.read("/ringer.log");
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(5)) == "0"; }, 20s)) << b.app.out();
	// The freed channel takes the next call.
	ChildProcess again({"sipp", "-sf", std::string(HBX_SCENARIO_DIR) + "/station_call_uac.xml", "-i", "127.0.0.1",
			    "-p", std::to_string(testsupport::freePort(true)), "-s", "303", "-set", "alert",
			    "Alert-Info: intercom", "-d", "1000", "-m", "1", "-timeout", "30s", "-nostdin",
			    b.sipAddress()});
	// Channel 1 once more: had the cancelled call kept it, this call could not be heard there.
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(3)) == "1"; }, 20s)) << b.app.out();
	EXPECT_EQ(again.wait(30s), 0);
}

// Counts places that do not overlap: "aa" is found twice in "aaaa". `part` must not be empty, or
// the search would stay where it is and the loop would not end.
size_t count(const std::string& text, const std::string& part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		++n;
	return n;
}

TEST(HBXBridge, StationRequestsReachTheServerByCallLevelOneAtATime)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	Bridge b({3, 5, 7, 9});
	ASSERT_TRUE(b.startRegistrar(4));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 4; }, 60s)) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();
	// The wait also frees the port, which the paging server takes over in the next line.
	ASSERT_EQ(b.sipp.wait(30s), 0) << "the registrar ends after the last account";
	// Four calls, one for each station, each ended by the server after 5 seconds.
	ChildProcess uas = b.adminServer(4, 5000);

	// Station 9's call holds the line while the others ask.
	ASSERT_TRUE(b.pressUntil(9, 0, [&] { return b.adminSaw("INVITE caller=309"); })) << b.app.out();
	// These three must arrive while station 9's call is held, or the order of the later calls
	// would say nothing about their levels. The urgent press comes last on purpose.
	b.press(3, 0);
	b.press(7, 0);
	b.press(5, 1);
	// Eight events are four calls with an INVITE and a BYE each.
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.adminEvents().size() >= 8; }, 90s))
		<< b.root.read("/admin.log") << b.app.out();
	// Station 5 goes first for its level although it pressed last, and stations 3 and 7 follow in
	// the order they pressed. Each BYE stands before the next INVITE, which shows one call at a
	// time. A normal press dials "0", an urgent one "*00".
	EXPECT_EQ(b.adminEvents(), (std::vector<std::string>{"INVITE caller=309 dial=0", "BYE-OUT caller=309",
							      "INVITE caller=305 dial=*00", "BYE-OUT caller=305",
							      "INVITE caller=303 dial=0", "BYE-OUT caller=303",
							      "INVITE caller=307 dial=0", "BYE-OUT caller=307"}))
		<< b.app.out();
	EXPECT_EQ(uas.wait(30s), 0);
	EXPECT_TRUE(testsupport::waitUntil(
		[&] {
			for (unsigned s : {3u, 5u, 7u, 9u})
				if (b.relay(stationRelay(s)) != "0")
					return false;
			return true;
		},
		20s));
}

TEST(HBXBridge, AnEmergencyPressEndsAConnectedNormalCall)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	Bridge b({3, 7});
	ASSERT_TRUE(b.startRegistrar(2));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 2; }, 60s)) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();
	ASSERT_EQ(b.sipp.wait(30s), 0);

	// A digital call switch announces itself: it goes into the CAN
	// configuration file.
	const std::string found = "CAN: New DCS discovered: ";
	// The tests treat the frame as a whole; what counts is the line the bridge prints in answer to
	// it.
	b.send("01034C7E#14074D524CD20402");
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.app.out().find(found) != std::string::npos; }, 20s))
		<< b.app.out();
	std::string out = b.app.out();
	size_t at = out.find(found) + found.size();
	// The serial is taken from the bridge's own output, from the mark to the end of the line, so
	// the test needs no knowledge of how it is made from the frame.
	std::string serial = out.substr(at, out.find('\n', at) - at);
	ASSERT_FALSE(serial.empty());
	EXPECT_TRUE(testsupport::waitUntil(
		[&] {
			return b.root.exists("/etc/korvane/canconfig.xml") &&
			       b.root.read("/etc/korvane/canconfig.xml").find(serial) != std::string::npos;
		},
		20s))
		<< serial;

	// The 20 seconds keep the first call up well past the emergency press. With a short hold the
	// server would hang up itself, and the test could not show who ended the call.
	ChildProcess uas = b.adminServer(2, 20000);

	ASSERT_TRUE(b.pressUntil(3, 0, [&] { return b.adminSaw("INVITE caller=303"); })) << b.app.out();
	// The server logs the INVITE before the bridge has its answer. Waiting for the confirmed state
	// makes sure that the press meets a connected call.
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.app.out().find("OnCallState: CONFIRMED") != std::string::npos; },
					   20s))
		<< b.app.out();
	b.press(7, 2);
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.adminSaw("INVITE caller=307"); }, 30s))
		<< b.root.read("/admin.log") << b.app.out();
	// BYE-IN means that the bridge hung up; BYE-OUT would be the server's timeout. The second call
	// is still held at this point, so it has no BYE yet. An emergency press dials "*0".
	EXPECT_EQ(b.adminEvents(), (std::vector<std::string>{"INVITE caller=303 dial=0", "BYE-IN caller=303",
							      "INVITE caller=307 dial=*0"}));
	// Station 7 hears channel 1, the one the ended call had to give back.
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(7)) == "1"; }, 20s));
	EXPECT_EQ(b.relay(stationRelay(3)), "0");
	EXPECT_EQ(uas.wait(40s), 0) << b.root.read("/admin.log");
}

TEST(HBXBridge, AnEndingPageGivesARunningCallItsStationBack)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	Bridge b({5});
	ASSERT_TRUE(b.startRegistrar(1));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 1; }, 60s)) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();
	ASSERT_EQ(b.sipp.wait(30s), 0);
	// The 25 seconds must outlast the 3-second page and the waits around it, because the call has
	// to be running when the page ends.
	ChildProcess uas = b.adminServer(1, 25000);

	ASSERT_TRUE(b.pressUntil(5, 0, [&] { return b.adminSaw("INVITE caller=305"); })) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(5)) == "1"; }, 20s)) << b.app.out();
	// The all-call takes the free channel and the station with it.
	ChildProcess allCall = page(kAllCallGroup, kAllCallPort, 3);
	// Station 5 changes from channel 1 to channel 2, where the page plays, although its call goes
	// on.
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(5)) == "2"; }, 20s)) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.relay(channelRelay(2)) == "1"; }, 20s));
	EXPECT_EQ(allCall.wait(30s), 0);
	// Channel 2 has to be released first; the station's return to "1" is then the end of the page
	// and not a passing state.
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.relay(channelRelay(2)) == "0"; }, 20s)) << b.app.out();
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(5)) == "1"; }, 20s)) << b.app.out();
	// "BYE" matches a hang-up by either side, so this shows that neither has ended the call.
	EXPECT_FALSE(b.adminSaw("BYE")) << "the call still runs";
	EXPECT_NE(b.app.out().find("is in progress, reattach audio and open port"), std::string::npos);
	EXPECT_EQ(uas.wait(40s), 0);
	// With the call over there is nothing left to go back to, and the station's relay must return
	// to idle.
	EXPECT_TRUE(testsupport::waitUntil([&] { return b.relay(stationRelay(5)) == "0"; }, 20s));
}

TEST(HBXBridge, AListedStationChecksInOverMqtt)
{
	if (!hasTools() || access("/usr/sbin/mosquitto", X_OK) != 0)
		GTEST_SKIP() << "sipp, ffmpeg or mosquitto is not installed";
	Bridge b({3, 7});
	// Made before the configuration below, which needs the port it listens on.
	StatusListener status;
	b.root.write("/etc/korvane/network_reporting.config",
		     "NETWORK_STATUS_REPORTING=ON\nNETWORK_STATUS_IP_ADDR=127.0.0.1\nNETWORK_STATUS_PORT=" +
			     std::to_string(status.port()) + "\nNETWORK_STATUS_CHECKIN=ON\nNETWORK_STATUS_INTERCOM=ON\n");
	// 8883 is the usual port for MQTT over TLS.
	testsupport::MosquittoBroker broker(b.root.path("/broker"), 8883);
	ASSERT_TRUE(broker.ready() && broker.addUser("korvane", "link-pw") && broker.addUser("server", "server-pw"))
		<< "cannot make the broker's certificates or users";
	// The broker makes its certificates for this run, so its CA is copied to where the bridge
	// looks for one. The password in the next file has to be the one given to the user "korvane"
	// above.
	b.root.write("/etc/mosquitto/marloCA.crt", b.root.read("/broker/ca.crt"));
	b.root.write("/etc/mosquitto/mqtt_pwd", "link-pw\n");
	b.root.write("/opt/marlo/appliance/VERSION.config", "3.0.1\n");
	ASSERT_TRUE(broker.start()) << broker.log();
	// Subscribed before the bridge starts, so no check-in can be missed. With -v the topic is
	// printed before the payload, which gives the "checkin 307" looked for below.
	auto sub = broker.subscriber("checkin", {"-v"});

	ASSERT_TRUE(b.startRegistrar(2));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 2; }, 60s)) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();

	// The exclusions must be in place before the check-in file, whose appearance makes the bridge
	// build its list. Of 303 and 307 the list keeps 307.
	b.root.write("/etc/korvane/checkin_exclude", "303\n");
	b.root.write("/etc/korvane/check-in", "");
	ASSERT_TRUE(testsupport::waitUntil(
		[&] { return b.app.out().find("Check-in List (with exclusions removed): [307]") != std::string::npos; },
		20s))
		<< b.app.out();
	ASSERT_TRUE(b.pressUntil(7, 0, [&] { return b.app.out().find("Executing Check-in for 307") != std::string::npos; }))
		<< b.app.out();
	EXPECT_TRUE(testsupport::waitUntil([&] { return sub->out().find("checkin 307\n") != std::string::npos; }, 20s))
		<< sub->out() << sub->err() << broker.log();
	EXPECT_TRUE(testsupport::waitUntil([&] { return status.seen("CHECK-IN", "IN_PROGRESS"); }, 20s))
		<< status.all();
	// While a check-in is on, a press of a listed station counts as its check-in and must not
	// become a call as well.
	EXPECT_EQ(count(b.app.out(), "INPUT EVENT"), 0u) << "the check-in is no call request";

	// The server ends the check-in.
	std::remove(b.root.path("/etc/korvane/check-in").c_str());
	EXPECT_TRUE(testsupport::waitUntil([&] { return status.seen("CHECK-IN", "TERMINATED"); }, 20s))
		<< status.all() << b.app.out();
	// A new check-in later: by then the first was reported ended once.
	b.root.write("/etc/korvane/check-in", "");
	// Two lists in the output show that the bridge has taken up the second check-in, so what it
	// had to report about the first is out.
	ASSERT_TRUE(testsupport::waitUntil(
		[&] { return count(b.app.out(), "Check-in List (with exclusions removed)") == 2; }, 20s));
	// Every report goes out in several copies: as many as the one check-in's.
	size_t copies = status.count("CHECK-IN", "IN_PROGRESS");
	EXPECT_GT(copies, 0u);
	// Compares with the number of IN_PROGRESS copies, so the check holds whatever the number of
	// repeats is: with three copies of a report, six TERMINATED would mean that the end was
	// reported twice.
	EXPECT_EQ(status.count("CHECK-IN", "TERMINATED"), copies) << status.all();
	EXPECT_NE(status.all().find("\"ports\":[7],\"event\":\"CHECK-IN\",\"state\":\"TERMINATED\""),
		  std::string::npos)
		<< status.all();
	// The new check-in without a press must publish nothing, so the first message stays the only
	// one.
	EXPECT_EQ(count(sub->out(), "checkin "), 1u) << sub->out();
}

}  // namespace

// Station 5's account is refused by the stack at registration (no usable
// URI): station 6's press still calls from station 6's own account.
TEST(HBXBridge, AStationCallsFromItsOwnAccountWhenAnEarlierOneIsRefused)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	Bridge b({4, 5, 6});
	std::string cfg = b.root.read("/etc/korvane/SIP.config");
	// 32 is the length of the text searched for, so the whole line is replaced up to its line end.
	// Station 5 keeps its user and password lines, and the address is the one thing that makes its
	// account unusable.
	cfg.replace(cfg.find("ACCOUNT_ID_5 = sip:305@127.0.0.1"), 32, "ACCOUNT_ID_5 = not-a-uri");
	b.root.write("/etc/korvane/SIP.config", cfg);
	// Two and not three: the refused account sends no REGISTER, and a registrar waiting for a
	// third would keep the port.
	ASSERT_TRUE(b.startRegistrar(2));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 2; }, 60s)) << b.app.out();
	EXPECT_EQ(b.registered().count("u5"), 0u);
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();
	ASSERT_EQ(b.sipp.wait(30s), 0) << "the registrar ends after the last account";
	ChildProcess uas = b.adminServer(1, 1000);
	ASSERT_TRUE(b.pressUntil(6, 0, [&] { return b.adminSaw("INVITE caller=306"); }))
		<< b.root.read("/admin.log") << b.app.out();
	EXPECT_EQ(uas.wait(60s), 0);
	// 304 is the other account that did register, so it is the one a mix-up of stations and
	// accounts could call from.
	for (const std::string& e : b.adminEvents())
		EXPECT_EQ(e.find("caller=304"), std::string::npos) << e;
}

// "startAudioDist" for a station lets the secondary audio-distribution
// stream through to that station: its packets reach a channel's sink.
TEST(HBXBridge, StartAudioDistPlaysTheSecondaryStreamToTheStation)
{
	if (!hasTools())
		GTEST_SKIP() << "sipp or ffmpeg is not installed";
	Bridge b({5});
	// Adds a line to the configuration the constructor wrote, before the bridge reads it.
	b.root.write("/etc/korvane/SIP.config",
		     b.root.read("/etc/korvane/SIP.config") + "MULTICAST_AUDIO_DIST = 239.10.3.1:7200[-20]\n");
	ASSERT_TRUE(b.startRegistrar(1));
	b.startBridge();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.registered().size() == 1; }, 60s)) << b.app.out();
	ASSERT_TRUE(testsupport::waitUntil([&] { return b.running(); }, 30s)) << b.app.out();
	ASSERT_NE(b.sipAddress(), "");
	// The configuration names port 7200, and the secondary stream comes two above it, on 7202. It
	// runs for 60 seconds, so it is still there when the command has been answered and the relay
	// is checked.
	ChildProcess secondary = opusPage("239.10.3.1", 7202, 60);

	std::string trace = b.root.path("/notify-ad.log");
	ChildProcess sender({"sipp", "-sf", std::string(HBX_SCENARIO_DIR) + "/notify_uac.xml", "-i", "127.0.0.1", "-p",
			     std::to_string(testsupport::freePort(true)), "-m", "1", "-set", "event", "startAudioDist",
			     "-set", "cseq", "40", "-set", "marker", "41", "-set", "user", "305", "-timeout", "20s",
			     "-trace_msg", "-message_file", trace, "-nostdin", b.sipAddress()});
	EXPECT_EQ(sender.wait(30s), 0) << b.root.read("/notify-ad.log");
	EXPECT_TRUE(testsupport::waitUntil(
		[&] {
			// Either channel will do. The relay's own digit picks the file to look at: "2" leads
			// to /ch2.raw, so the sound must be on the very channel the station hears.
			std::string r = b.relay(stationRelay(5));
			return (r == "1" || r == "2") && b.fileSize("/ch" + r + ".raw") > 0;
		},
		30s))
		<< b.app.out();
	secondary.stop(SIGKILL);
}
