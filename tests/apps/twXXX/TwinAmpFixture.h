#pragma once
// The two- and four-channel amplifier tests' fixture: the appliance program
// on a test root with its mode switches, the simulated chip (no line signal
// at first), a sound sink, a status listener and sipp as registrar; and
// what the tests read off the chip.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "AmplifierRoot.h"
#include "FakeSystem.h"
#include "PagePeers.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "TwinAmpChip.h"
#include "zeltadsp/SimulatedDspImage.h"
#include "support/PrivateNetwork.h"

using namespace std::chrono_literals;

namespace twinamptest {

using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::waitUntil;

constexpr auto kBound = 60s;
// The first generation's network matrix (4 x 4) and output switches.
constexpr uint16_t kG1Matrix = 53;
constexpr uint16_t kG1Switch[] = {2132, 2140, 2148, 2156};
// Each generation's line-input signal flags: 0 while a signal is present
// (the chip inverts them).
constexpr uint16_t kG1LineSignal = 144;
constexpr uint16_t kG2LineSignal = 168;

// Position of the three-way output switch at `address` as the chip holds it.
inline int position(const zeltadsp::SimulatedDspImage& chip, uint16_t address)
{
	for (int p = 0; p <= 2; ++p)
		if (chip.word(static_cast<uint16_t>(address + p)) == kOne)
			return p;
	return -1;
}

// Cross point of network channel `in` to output `out` (from 1) is 0 dB.
inline bool routed(const zeltadsp::SimulatedDspImage& chip, unsigned in, unsigned out)
{
	return chip.word(static_cast<uint16_t>(kG1Matrix + 4 + 4 * (out - 1) + (in - 1))) == kOne;
}

// Every output plays its line-input path and each channel feeds only its
// own output.
inline void expectDefaultRoutes(unsigned outputs)
{
	zeltadsp::SimulatedDspImage chip;
	for (unsigned o = 1; o <= outputs; ++o) {
		EXPECT_EQ(position(chip, kG1Switch[o - 1]), 0) << "output " << o;
		for (unsigned c = 1; c <= 4; ++c)
			EXPECT_EQ(routed(chip, c, o), c == o) << "channel " << c << " to output " << o;
	}
}

class TwinAmp : public ::testing::Test {
protected:
	void SetUp() override
	{
		layOutAmplifierRoot(root_, status_.port(), "02:00:5e:10:20:33", "NETWORK_STATUS_INTERCOM=ON\n");
		// The chip starts with no signal on any line input.
		ASSERT_TRUE(zeltadsp::SimulatedDspImage::createAtDevicePath());
		zeltadsp::SimulatedDspImage chip;
		for (uint16_t k = 0; k < 4; ++k) {
			chip.setWord(static_cast<uint16_t>(kG1LineSignal + k), kOne);
			chip.setWord(static_cast<uint16_t>(kG2LineSignal + k), kOne);
		}
	}
	void TearDown() override
	{
		app_.stop();
		serviceManager_.reset();
	}

	// What the first generation's detector of line input `input` (from 1)
	// reads back.
	void lineSignal(unsigned input, bool present)
	{
		zeltadsp::SimulatedDspImage chip;
		chip.setWord(static_cast<uint16_t>(kG1LineSignal + input - 1), present ? 0 : kOne);
	}

	void gpio(int line, const std::string& value)
	{
		root_.write("/sys/class/gpio/gpio" + std::to_string(line) + "/value", value + "\n");
	}

	// Server mode with `accounts` accounts on sipp's port; `portTypes`
	// are the PORT_TYPE lines.
	void serverConfig(unsigned accounts, const std::string& portTypes)
	{
		std::string text = "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" +
				   std::to_string(sipPort_) + "\n";
		for (unsigned n = 1; n <= accounts; ++n) {
			const std::string s = std::to_string(n), ext = std::to_string(410 + n);
			text += "ACCOUNT_ID_" + s + " = sip:" + ext + "@127.0.0.1\nACCOUNT_USERNAME_" + s + " = u" + ext +
				"\nACCOUNT_PASSWORD_" + s + " = ampsecret\n";
		}
		root_.write("/etc/korvane/SIP.config", text + portTypes +
								"MULTICAST_E_ALL_CALL = 239.31.0.1:5300[0]{1,2}\n" +
								pageLists_);
	}

	void start(const std::string& type)
	{
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		ASSERT_TRUE(serviceManager_->bound());
		std::vector<std::string> env = {"ALSA_CONFIG_PATH=" + sink_.configPath()};
		// The sound fault is a switch of the program's test build.
		const char* program = APPLIANCE_BINARY;
		if (!soundFault_.empty()) {
			env.push_back("KORVANE_SOUND_FAULT=" + soundFault_);
			program = FORCED_ORDERS_APPLIANCE;
		}
		app_ = ChildProcess({program, "device_id=" + type}, env, ChildProcess::Streams::OneStream);
	}

	// Registers `accounts` accounts with sipp and waits for RUNNING.
	void runRegistered(const std::string& type, unsigned accounts, const std::string& portTypes)
	{
		if (access("/usr/bin/sipp", X_OK) != 0)
			GTEST_SKIP() << "sipp is not installed";
		sipPort_ = testsupport::freePort(true);
		serverConfig(accounts, portTypes);
		const std::string regLog = root_.dir() + "/registrar.log";
		ChildProcess registrar({"/usr/bin/sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i",
					"127.0.0.1", "-p", std::to_string(sipPort_), "-m", std::to_string(accounts),
					"-key", "secret", "ampsecret", "-timeout", "60s", "-trace_logs", "-log_file",
					regLog, "-nostdin"});
		ASSERT_TRUE(waitUntil([&] { return testsupport::udpPortTaken(sipPort_); }, 10s)) << "sipp did not start";
		start(type);
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
		ASSERT_EQ(registrar.wait(kBound), 0) << testsupport::readFile(regLog);
		const std::string seen = testsupport::readFile(regLog);
		for (unsigned n = 1; n <= accounts; ++n)
			EXPECT_NE(seen.find("REG u" + std::to_string(410 + n) + " auth=true"), std::string::npos) << seen;
	}

	// Standalone without SIP; `extra` adds settings.
	void standaloneConfig(const std::string& extra)
	{
		root_.write("/etc/korvane/standalone.config",
			    "SIP_ENABLED = 0\n" + extra +
				    "MULTICAST_E_ALL_CALL = 239.31.0.1:5300[0]\n"
				    "MULTICAST_LIST_1 = 239.31.1.1:5310[G722]{1}<-10>\n"
				    "MULTICAST_LIST_2 = 239.31.2.1:5320[G722]{1,2,3,4}<-12>\n");
		root_.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\n");
	}
	// Such a unit started, waited for until RUNNING.
	void runStandalone(const std::string& type, const std::string& extra)
	{
		standaloneConfig(extra);
		start(type);
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready(); }, kBound)) << out();
	}

	std::string out() const { return app_.out(); }

	FakeSystemRoot root_;
	StatusListener status_;
	// Channel 1's playback device is the sink; channel 2's plays to nothing.
	SoundSink sink_{root_.dir(), "pcm.korvane0 { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n"
				     "pcm.korvane1 { type asym playback.pcm \"null\" capture.pcm \"null\" }\n"};
	// The zone pages of the configuration.
	std::string pageLists_ = "MULTICAST_LIST_1 = 239.31.1.1:5310[-10]{1}\n";
	// While this file exists the sound card fails (empty: never).
	std::string soundFault_;
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
	int sipPort_ = 0;
};

}  // namespace twinamptest
