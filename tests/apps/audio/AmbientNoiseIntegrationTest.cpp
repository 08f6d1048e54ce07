// The sensor and the listener over real multicast inside the private
// network, the sensor capturing a prepared recording through ALSA, and the
// backup tone played through the media layer into a file.
#include "ANSListener.h"
#include "AmbientNoiseSensor.h"
#include "ToneScheduler.h"
#include "KorvaneLogger.h"
#include "PersonalityCalls.h"

#include <gtest/gtest.h>

#include "media/MulticastTable.h"
#include "platform/Mixer.h"
#include "platform/RecordingCommandRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <arpa/inet.h>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const char* const kGroup = "239.50.0.1";
const int kPort = 47000;

class AmbientNoise : public ::testing::Test {
protected:
	void SetUp() override
	{
		LoggerManager::getInstance()->setLogger(std::make_unique<ConsoleLogger>(KorvaneLogLevel::INFO));
		root.write("/sys/class/gpio/gpio26/value", "0");
		// Three blocks of a square wave whose RMS is 461 (about -37 dB).
		std::string raw;
		for (unsigned i = 0; i < 3 * AmbientNoiseSensor::mem_buffer_size; ++i) {
			int16_t v = i % 2 ? 461 : -461;
			raw.append(reinterpret_cast<const char*>(&v), sizeof v);
		}
		root.write("/capture.raw", raw);
		sink = root.path("/tone.raw");
		root.write("/asound.conf", "pcm.record_ch1 {\n type file\n slave.pcm { type null }\n file \"/dev/null\"\n"
					   " infile \"" + root.path("/capture.raw") + "\"\n format \"raw\"\n}\n"
					   "pcm.sink { type file slave.pcm { type null } file \"" + sink +
					   "\" format \"raw\" }\n"
					   "pcm.!default { type asym playback.pcm \"sink\" capture.pcm { type null } }\n");
		setenv("ALSA_CONFIG_PATH", root.path("/asound.conf").c_str(), 1);
		root.write("/etc/korvane/SIP.config",
			   std::string("ANS_MULTICAST_IP = ") + kGroup + "\nANS_MULTICAST_PORT = " + std::to_string(kPort) +
				   "\nANS_ADJUST_FROM_1 = 201\nANS_THRESHOLD_1 = -40\nANS_VOLUME_ADJUST_1 = 6\n"
				   "ANS_MAX_BOOST_1 = 0\nANS_SAMPLE_LENGTH_1 = 3\n");
		cfg.read("/etc/korvane/SIP.config");
	}
	void TearDown() override { unsetenv("ALSA_CONFIG_PATH"); }

	// A plain member of the group, to see the datagram's exact bytes.
	int joinGroup() { return testsupport::joinGroup(kGroup, kPort, 30s); }
	void report(const std::string& text) { testsupport::sendDatagram(kGroup, kPort, text); }
	// Drains until the listener has a report of its sensor.
	ANSListener::AmbientNoise next(ANSListener& l)
	{
		ANSListener::AmbientNoise got{0, "0"};
		testsupport::waitUntil([&] {
			auto r = l.GetAmbientNoise(true);
			if (r.empty() || r[0].extension == "0")
				return false;
			got = r[0];
			return true;
		}, 20s);
		return got;
	}

	testsupport::TempRoot root;
	platform::MemoryMixer mixer;
	platform::ScopedMixer mixerGuard{mixer};
	HD::ConfigFile cfg;
	std::string sink;
};

}  // namespace

TEST_F(AmbientNoise, SensorReportsItsLevelAndTheListenerAveragesIt)
{
	int member = joinGroup();
	testing::internal::CaptureStdout();
	ANSListener listener(cfg, 1);
	AmbientNoiseSensor sensor(cfg, "201");
	ASSERT_TRUE(sensor.Ready());
	EXPECT_EQ(root.read("/sys/class/gpio/gpio26/value"), "1");
	EXPECT_EQ(mixer.value("default", "IN3_L to Left Mixer Positive Resistor", 0), 1);
	EXPECT_EQ(mixer.value("default", "IN1_L to Left Mixer Positive Resistor", 0), 0);

	// The running average starts at -48 for three reports.
	std::vector<int> averages;
	for (int pass = 0; pass < 3; ++pass) {
		sensor.Sample();
		averages.push_back(static_cast<int>(next(listener).ambientNoise));
	}
	testing::internal::GetCapturedStdout();
	char buf[64];
	ssize_t n = recv(member, buf, sizeof buf, 0);
	close(member);
	ASSERT_GT(n, 0);
	EXPECT_EQ(std::string(buf, static_cast<size_t>(n)), "201:-37;");
	EXPECT_EQ(averages, std::vector<int>({-44, -40, -37}));
	EXPECT_EQ(listener.GetAdjustmentVolume(-37, 1), 6);
	EXPECT_EQ(listener.GetAdjustmentVolume(-40, 1), 0);
}

TEST_F(AmbientNoise, ListenerAveragesReportsOfOneDrainAndSkipsBadOnes)
{
	testing::internal::CaptureStdout();
	ANSListener listener(cfg, 1);
	ASSERT_TRUE(listener.Enabled());
	std::vector<double> seen;
	for (int pass = 0; pass < 3; ++pass) {
		report("201:-30;");
		seen.push_back(next(listener).ambientNoise);
	}
	EXPECT_EQ(seen, std::vector<double>({-42, -36, -30}));
	// Two reports in one drain are one sample; the ones without a level
	// and of other sensors count for nothing.
	report("201:loud;");
	report("202:-10;");
	report("201:-30;");
	report("201:-40;");
	auto r = next(listener);
	testing::internal::GetCapturedStdout();
	EXPECT_DOUBLE_EQ(r.ambientNoise, (-35.0 - 30 - 30) / 3);
	// A pass without reports.
	auto quiet = listener.GetAmbientNoise(true);
	ASSERT_EQ(quiet.size(), 1u);
	EXPECT_EQ(quiet[0].ambientNoise, -48.0);
	EXPECT_EQ(quiet[0].extension, "0");
}

TEST_F(AmbientNoise, BackupTonePlaysOnceToTheEnd)
{
	// 0.3 s of a 1 kHz tone at 16 kHz.
	std::string pcm;
	for (int i = 0; i < 4800; ++i) {
		int16_t v = static_cast<int16_t>(8000 * std::sin(2 * M_PI * 1000 * i / 16000.0));
		pcm.append(reinterpret_cast<const char*>(&v), sizeof v);
	}
	auto le32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
	auto le16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
	std::string wav = "RIFF" + le32(36 + pcm.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(16000) +
			  le32(32000) + le16(2) + le16(16) + "data" + le32(pcm.size()) + pcm;
	root.write("/etc/korvane/backup_tone.wav", wav);
	platform::RecordingCommandRunner runner;
	platform::ScopedCommandRunner runnerGuard{runner};
	ToneScheduler tones;
	testing::internal::CaptureStdout();
	ASSERT_TRUE(tones.PlayBackupTone());
	EXPECT_FALSE(tones.PlayBackupTone()) << "one tone at a time";
	EXPECT_TRUE(testsupport::waitUntil([&] { return tones.IsScheduledToneFinished(); }, 10s));
	testing::internal::GetCapturedStdout();
	EXPECT_FALSE(tones.TonePlaying());
	std::string played = testsupport::readFile(sink);
	size_t loud = 0;
	for (size_t i = 0; i + 1 < played.size(); i += 2) {
		int16_t v;
		std::memcpy(&v, played.data() + i, 2);
		loud += std::abs(v) > 4000;
	}
	EXPECT_GT(loud, 1000u);
}

// Two ports follow a quiet and a loud sensor. A port passed over takes its
// reading with it, so the next port gets the next one; a silent port keeps
// its place and takes the next reading too.
TEST_F(AmbientNoise, APortPassedOverTakesItsReadingWithItASilentPortTakesTheNext)
{
	root.write("/etc/korvane/SIP.config",
		   std::string("ANS_MULTICAST_IP = ") + kGroup + "\nANS_MULTICAST_PORT = " + std::to_string(kPort) +
			   "\nANS_ADJUST_FROM_1 = 201\nANS_ADJUST_FROM_2 = 202\nANS_THRESHOLD_1 = -40\n"
			   "ANS_THRESHOLD_2 = -40\nANS_VOLUME_ADJUST_1 = 6\nANS_VOLUME_ADJUST_2 = 6\n"
			   "ANS_MAX_BOOST_1 = 0\nANS_MAX_BOOST_2 = 0\nANS_SAMPLE_LENGTH_1 = 1\nANS_SAMPLE_LENGTH_2 = 1\n");
	cfg.read("/etc/korvane/SIP.config");
	struct Case {
		const char* name;
		int base1;
		bool passOver;
		std::vector<std::pair<unsigned, int>> want;
	} cases[] = {
		{"both playing", -10, false, {{2, -4}}},
		{"port 1 passed over", -10, true, {{2, -4}}},
		{"port 1 silent", 0, false, {}},
	};
	for (const Case& c : cases) {
		testing::internal::CaptureStdout();
		ANSListener listener(cfg, 2);
		ASSERT_TRUE(listener.Enabled());
		const int member = joinGroup();
		report("201:-45;");
		report("202:-30;");
		// Loopback multicast reaches every member in the send: once this
		// member has both, the listener has them too.
		char buf[64];
		ASSERT_GT(recv(member, buf, sizeof buf, 0), 0);
		ASSERT_GT(recv(member, buf, sizeof buf, 0), 0);
		close(member);
		std::vector<std::pair<unsigned, int>> applied;
		personality::AmbientBoostSteps steps;
		steps.baseVolume = [&](unsigned port) { return port == 1 ? c.base1 : -10; };
		steps.apply = [&](int level, unsigned port) { applied.emplace_back(port, level); };
		steps.logCapped = [](const std::string&) {};
		if (c.passOver)
			steps.passOver = [](unsigned port) { return port == 1; };
		personality::AdjustForAmbientNoise(listener, steps);
		testing::internal::GetCapturedStdout();
		EXPECT_EQ(applied, c.want) << c.name;
	}
}
