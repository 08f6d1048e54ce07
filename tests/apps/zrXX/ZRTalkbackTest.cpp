// The amplifier's talkback and ambient-noise modes in process, on a test
// root with the simulated chip: the real voice switch process (a fake
// Duplex tool) started and ended, the talkback relay file, the microphone
// mute and talkback gain in the in-memory mixer, the ambient boost on the
// output gain from reports sent over real multicast in the private
// network, and the sensor's pacing on the fake clock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ANSListener.h"
#include "AmbientNoiseSensor.h"
#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "VolumeRig.h"
#include "ZR.h"
#include "media/KorvaneMedia.h"
#include "support/PrivateNetwork.h"

using namespace std::chrono_literals;

namespace {

const char* const kGroup = "239.50.0.7";
const int kAnsPort = 47007;
const char* const kMute = "ADCFGA Right Mute";
const char* const kAdc = "ADC Level";
const unsigned kZonePagePriority = 4;

class TestZR : public ZR {
public:
	using ZR::BeforeConfigurationRestart;
	using ZR::ConfigureAmbientNoise;
	using ZR::ServeAmbientNoise;
	using ZR::TransportReady;
	using ZR::ambientNoiseSensor;
	using ZR::ansListener_;
	using ZR::configuration_;
	using ZR::gainController_;
	using ZR::portType_;
	void setStandalone(bool on) { standaloneMode_ = on; }
};

using testsupport::processAlive;

class ZRTalkback : public ::testing::Test {
protected:
	void SetUp() override
	{
		g_device_type = "kr-zr12p";
		root().write("/sys/class/gpio/gpio26/value", "0\n");
		root().write("/sys/class/gpio/gpio46/value", "x");
		root().mkdir("/run");
		symlink("/proc", root().path("/proc").c_str());
		// The voice switch: records its arguments and keeps running.
		root().write("/usr/local/bin/Duplex",
			     "#!/bin/sh\necho \"$$ $@\" >> \"$(dirname \"$0\")/duplex.log\"\n"
			     "while :; do sleep 1; done\n",
			     0755);
		writeConfig("TALKBACK_THRESHOLD = -35\nTALKBACK_HOLDTIME = 80\n");
		rig.mixer.addElement("default", kMute, 0, 1);
		rig.mixer.addElement("default", kAdc, -1200, 2000);
		// A zone page plays: the output follows its volume.
		g_current_stream.priority = kZonePagePriority;
	}
	void TearDown() override
	{
		for (pid_t pid : listeners())
			if (processAlive(pid))
				::kill(pid, SIGKILL);
		unsetenv("ALSA_CONFIG_PATH");
		g_current_stream.priority = LOWEST_PRIORITY;
	}

	const testsupport::TempRoot& root() const { return rig.chip.root; }
	void writeConfig(const std::string& extra)
	{
		root().write("/etc/korvane/SIP.config",
			     std::string("PORT_TYPE = Speaker-Only\nACCOUNT_ID = sip:201@127.0.0.1\nANS_MULTICAST_IP = ") +
				     kGroup + "\nANS_MULTICAST_PORT = " + std::to_string(kAnsPort) + "\n" + extra);
	}
	// The pids the fake tool logged, oldest first.
	std::vector<pid_t> listeners() const
	{
		std::vector<pid_t> out;
		std::istringstream log(root().read("/usr/local/bin/duplex.log"));
		for (std::string line; std::getline(log, line);)
			out.push_back(static_cast<pid_t>(std::atol(line.c_str())));
		return out;
	}
	std::string argsOf(size_t i) const
	{
		std::istringstream log(root().read("/usr/local/bin/duplex.log"));
		std::string line;
		for (size_t n = 0; n <= i; ++n)
			std::getline(log, line);
		return line.substr(line.find(' ') + 1);
	}
	void report(const std::string& text) { testsupport::sendDatagram(kGroup, kAnsPort, text); }
	// The report is sent and has reached the group: the unit's listener
	// holds it too.
	void delivered(const std::string& text)
	{
		const int member = testsupport::joinGroup(kGroup, kAnsPort, 10s);
		ASSERT_GE(member, 0);
		report(text);
		char buf[64];
		const ssize_t got = recv(member, buf, sizeof buf, 0);
		close(member);
		ASSERT_EQ(std::string(buf, got > 0 ? static_cast<size_t>(got) : 0), text);
	}

	VolumeRig rig;
	ScopedExitHook exitHook_{[](int status) { FAIL() << "unexpected exit " << status; }};
};

// The configuration step restarts the voice switch: the one started before
// is ended, a listener we did not start is left alone, the microphone is
// unmuted and the relay is off until the tool drives it.
TEST_F(ZRTalkback, VoiceSwitchIsRestartedAndEndedByTheUnit)
{
	TestZR zr;
	zr.configuration_->ReadTalkbackConfigurationItems();
	testsupport::ChildProcess foreign({root().path("/usr/local/bin/Duplex")});
	ASSERT_TRUE(testsupport::waitUntil([&] { return listeners().size() == 1; }, 10s));

	zr.TransportReady();
	ASSERT_TRUE(testsupport::waitUntil([&] { return listeners().size() == 2; }, 10s));
	const pid_t first = listeners()[1];
	EXPECT_EQ(argsOf(1), "-D loop_record_ch1 -G 46 -T -35 -H 80");
	EXPECT_EQ(root().read("/run/korvane-duplex.pid"), std::to_string(first) + "\n");
	EXPECT_EQ(root().read("/sys/class/gpio/gpio46/value"), "1");
	EXPECT_EQ(rig.mixer.values("default", kMute), std::vector<long>{0});

	zr.TransportReady();
	ASSERT_TRUE(testsupport::waitUntil([&] { return listeners().size() == 3; }, 10s));
	const pid_t second = listeners()[2];
	EXPECT_TRUE(testsupport::waitUntil([&] { return !processAlive(first); }, 10s)) << "at most one of ours runs";
	EXPECT_TRUE(processAlive(second));

	zr.BeforeConfigurationRestart();
	EXPECT_TRUE(testsupport::waitUntil([&] { return !processAlive(second); }, 10s));
	EXPECT_FALSE(root().exists("/run/korvane-duplex.pid"));
	EXPECT_TRUE(processAlive(foreign.pid())) << "a listener we did not start survives";
}

TEST_F(ZRTalkback, ThresholdAndHoldTimeReachTheToolOnlyAsNumbers)
{
	writeConfig("TALKBACK_THRESHOLD = -D /etc/passwd\nTALKBACK_HOLDTIME = 120\n");
	TestZR zr;
	zr.configuration_->ReadTalkbackConfigurationItems();
	zr.StartLoopbackListener();
	ASSERT_TRUE(testsupport::waitUntil([&] { return listeners().size() == 1; }, 10s));
	EXPECT_EQ(argsOf(0), "-D loop_record_ch1 -G 46 -T -40 -H 120");
	zr.StopLoopbackListener();
}

// A page switches the talkback relay off, its end on again (active low).
TEST_F(ZRTalkback, TalkbackRelayIsActiveLow)
{
	TestZR zr;
	zr.SetTalkbackRelay(true);
	EXPECT_EQ(root().read("/sys/class/gpio/gpio46/value"), "0");
	zr.SetTalkbackRelay(false);
	EXPECT_EQ(root().read("/sys/class/gpio/gpio46/value"), "1");
}

TEST_F(ZRTalkback, TalkbackGainOutsideItsRangeIsZeroDecibels)
{
	TestZR zr;
	const struct {
		int db;
		long centiDb;
	} cases[] = {{25, 0}, {-15, 0}, {20, 2000}, {-12, -1200}, {6, 600}, {0, 0}};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.db);
		rig.mixer.clearWrites();
		zr.SetTalkbackGain(c.db);
		zr.ApplyTalkbackGain(c.db);
		using W = platform::MemoryMixer::Write;
		EXPECT_EQ(rig.mixer.writes(), (std::vector<W>{{"default", kAdc, platform::Mixer::AllChannels, c.centiDb},
							       {"default", kAdc, 0, c.centiDb},
							       {"default", kAdc, 1, c.centiDb}}));
	}
}

TEST_F(ZRTalkback, MissingMixerElementsAreWarnedAbout)
{
	platform::MemoryMixer bare;
	platform::ScopedMixer scope(bare);
	TestZR zr;
	zr.UnmuteMic();
	zr.ApplyTalkbackGain(6);
	EXPECT_TRUE(bare.writes().empty());
	size_t warnings = 0;
	for (const auto& l : rig.log.lines())
		warnings += l.text == "SetTalkbackGain: mixer element not found";
	EXPECT_EQ(warnings, 2u);
}

// Remote sensors raise the output by the port's boost, capped at its
// maximum; the base stays what the page set, so a quiet report brings
// the output back to it.
TEST_F(ZRTalkback, AmbientBoostIsCappedAndReturnsToBase)
{
	const struct {
		const char* name;
		int maxBoost;
		int boosted;  // the level asked for while it is loud
		bool capped;
	} cases[] = {
		{"under the cap", 0, -14, false},
		{"at the cap", -14, -14, false},
		{"capped", -17, -17, true},
	};
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		writeConfig("ANS_ADJUST_FROM_1 = 201\nANS_THRESHOLD_1 = -40\nANS_VOLUME_ADJUST_1 = 6\n"
			    "ANS_MAX_BOOST_1 = " + std::to_string(c.maxBoost) + "\nANS_SAMPLE_LENGTH_1 = 1\n");
		TestZR zr;
		zr.ConfigureAmbientNoise(ZR::PORT_TYPE_SPEAKER_ONLY);
		ASSERT_TRUE(zr.ansListener_ && zr.ansListener_->Enabled());

		// Nothing plays: a report waits, nothing is raised.
		ASSERT_NO_FATAL_FAILURE(delivered("201:-30;"));
		zr.HandleANSAdjustment();
		EXPECT_FALSE(zr.gainController_->IsChannelOpen(1)) << "a silent output stays silent";
		zr.SetPageVolume(-20, 0);
		ASSERT_TRUE(zr.gainController_->IsChannelOpen(1));
		const int base = zr.gainController_->CurrentGain(1);
		zr.UpdateVolume(c.boosted, 0);
		const int loud = zr.gainController_->CurrentGain(1);
		zr.UpdateVolume(-20, 0);
		ASSERT_NE(base, loud);

		EXPECT_TRUE(testsupport::waitUntil([&] {
			zr.HandleANSAdjustment();
			return zr.gainController_->CurrentGain(1) == loud;
		}, 10s));
		EXPECT_EQ(zr.GetBaseVolume(1), -20) << "the boost is not the new base";
		report("201:-50;");
		EXPECT_TRUE(testsupport::waitUntil([&] {
			zr.HandleANSAdjustment();
			return zr.gainController_->CurrentGain(1) == base;
		}, 10s));
		EXPECT_EQ(rig.log.has(KorvaneLogLevel::INFO, "Adjustment volume -14 is greater than maximum boost, "
							     "setting to maximum boost -17"),
			  c.capped);
	}
}

TEST_F(ZRTalkback, NoBoostInStandaloneMode)
{
	writeConfig("ANS_ADJUST_FROM_1 = 201\nANS_THRESHOLD_1 = -40\nANS_VOLUME_ADJUST_1 = 6\n"
		    "ANS_MAX_BOOST_1 = 0\nANS_SAMPLE_LENGTH_1 = 1\n");
	TestZR zr;
	zr.ConfigureAmbientNoise(ZR::PORT_TYPE_SPEAKER_ONLY);
	zr.SetPageVolume(-20, 0);
	const int base = zr.gainController_->CurrentGain(1);
	zr.setStandalone(true);
	ASSERT_NO_FATAL_FAILURE(delivered("201:-30;"));
	zr.HandleANSAdjustment();
	EXPECT_EQ(zr.gainController_->CurrentGain(1), base);
	// The report is still there once the unit takes reports again.
	zr.setStandalone(false);
	EXPECT_TRUE(testsupport::waitUntil([&] {
		zr.HandleANSAdjustment();
		return zr.gainController_->CurrentGain(1) != base;
	}, 10s));
}

// A sensor whose capture cannot be read sleeps a second a pass; one that
// reads is paced by its read and reports its level to the group.
TEST_F(ZRTalkback, SensorPassIsPacedByItsCapture)
{
	{
		TestZR zr;
		root().write("/asound-none.conf", "pcm.!default { type null }\n");
		setenv("ALSA_CONFIG_PATH", root().path("/asound-none.conf").c_str(), 1);
		zr.portType_ = ZR::PORT_TYPE_AMBIENT_NOISE_SENSOR;
		zr.ConfigureAmbientNoise(ZR::PORT_TYPE_AMBIENT_NOISE_SENSOR);
		ASSERT_TRUE(zr.ambientNoiseSensor);
		ASSERT_FALSE(zr.ambientNoiseSensor->Ready());
		EXPECT_EQ(zr.ansListener_, nullptr) << "a sensor follows no other sensor";
		rig.clock.clearSleeps();
		zr.ServeAmbientNoise();
		EXPECT_EQ(rig.clock.sleeps(), (std::vector<platform::Clock::Duration>{1000ms}));
	}

	std::string raw;
	for (unsigned i = 0; i < AmbientNoiseSensor::mem_buffer_size; ++i) {
		int16_t v = i % 2 ? 461 : -461;
		raw.append(reinterpret_cast<const char*>(&v), sizeof v);
	}
	root().write("/capture.raw", raw);
	root().write("/asound.conf", "pcm.record_ch1 {\n type file\n slave.pcm { type null }\n file \"/dev/null\"\n"
				     " infile \"" + root().path("/capture.raw") + "\"\n format \"raw\"\n}\n"
				     "pcm.!default { type null }\n");
	setenv("ALSA_CONFIG_PATH", root().path("/asound.conf").c_str(), 1);
	int member = testsupport::joinGroup(kGroup, kAnsPort, 10s);
	ASSERT_GE(member, 0);

	TestZR zr;
	zr.configuration_->ReadAccountConfigurationItems();
	zr.portType_ = ZR::PORT_TYPE_AMBIENT_NOISE_SENSOR;
	zr.ConfigureAmbientNoise(ZR::PORT_TYPE_AMBIENT_NOISE_SENSOR);
	ASSERT_TRUE(zr.ambientNoiseSensor && zr.ambientNoiseSensor->Ready());
	rig.clock.clearSleeps();
	zr.ServeAmbientNoise();
	EXPECT_TRUE(rig.clock.sleeps().empty());
	char buf[64];
	ssize_t n = recv(member, buf, sizeof buf, 0);
	close(member);
	ASSERT_GT(n, 0);
	EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "201:-37;");
}

}  // namespace
