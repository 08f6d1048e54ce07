// The appliance program as a link speaker on a test root and the host CAN
// bus: a large display announces itself from a cantool process, and a
// cantool sniffer records what the speaker sends to the displays.
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <thread>
#include <atomic>

#include "DevTypes.h"
#include "FakeSystem.h"
#include "KorvaneMsgFrame.h"
#include "SerialNo.h"
#include "support/PrivateNetwork.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::FakeTool;
using testsupport::waitUntil;

namespace {

constexpr auto kBound = 30s;

// Identifier of a frame to the displays' port.
constexpr uint32_t toDisplay(uint8_t msgId)
{
	return 0x02000000u | uint32_t(msgId) << 16 | 25u << 8;
}

// Payloads of the sniffed frames with identifier `id`, in order.
std::vector<std::vector<unsigned>> framesWithId(const std::string& dump, uint32_t id)
{
	std::vector<std::vector<unsigned>> out;
	std::istringstream in(dump);
	std::string line;
	while (std::getline(in, line)) {
		std::istringstream l(line);
		std::string iface, idText, len;
		if (!(l >> iface >> idText >> len) || std::stoul(idText, nullptr, 16) != id)
			continue;
		std::vector<unsigned> data;
		unsigned byte;
		while (l >> std::hex >> byte)
			data.push_back(byte);
		out.push_back(data);
	}
	return out;
}

class LinkSpeaker : public ::testing::Test {
protected:
	void SetUp() override
	{
		FakeTool::install(root_, "/usr/local/bin/krv_md5", "00112233445566778899aabbccddeeff\n");
		FakeTool::install(root_, "/usr/local/bin/write_sip_state");
		FakeTool::install(root_, "/usr/local/bin/ntp_config");
		FakeTool::install(root_, "/usr/local/bin/check_config", "UNCHANGED\n");
		root_.write("/sys/class/net/eth0/address", "02:00:5e:10:20:32\n");
		root_.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", "KR-LNK25P2\n");
		root_.write("/dev/dsp", "");
		for (int gpio : {64, 86, 114})
			for (const char* f : {"value", "direction", "edge"})
				root_.write("/sys/class/gpio/gpio" + std::to_string(gpio) + "/" + f, "1");
		root_.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
		root_.write("/etc/korvane/SIP.config",
			    "ENABLE_LLDP = 0\nDISPLAY_CLOCK_COLOR = green\nDISPLAY_MESSAGE_LED_BRIGHTNESS = low\n"
			    "DISPLAY_TIME_FORMAT = 24\nDISPLAY_SHOW_SECONDS = 0\n");
		root_.write("/etc/korvane/standalone.config",
			    "MULTICAST_E_ALL_CALL = 239.30.0.1:5100[0]\nSIP_ENABLED = 0\n");
		std::FILE* conf = std::fopen((root_.dir() + "/asound.conf").c_str(), "w");
		ASSERT_NE(conf, nullptr);
		std::fputs("pcm.null { type null }\npcm.!default { type null }\n", conf);
		std::fclose(conf);
		setenv("KORVANE_CAN", "host", 1);
	}
	void TearDown() override
	{
		app_.stop();
		stop_ = true;
		if (drain_.joinable())
			drain_.join();
		unsetenv("KORVANE_CAN");
	}

	void start()
	{
		notify_ = std::make_unique<NotifySocket>(root_.dir() + "/notify");
		ASSERT_TRUE(notify_->bound());
		// Every message is read, or the watchdog pets block once the
		// socket queue is full.
		drain_ = std::thread([this] {
			while (!stop_) {
				for (const std::string& m : notify_->drain())
					if (m.find("READY=1") != std::string::npos)
						ready_ = true;
				std::this_thread::sleep_for(20ms);
			}
		});
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=kr-lnk25p2"},
				    {"ALSA_CONFIG_PATH=" + root_.dir() + "/asound.conf", "KORVANE_CAN=host"});
	}

	// A large display announces itself.
	void discoverLargeDisplay()
	{
		serialno_t sn{};
		sn.SN.u8Year = 22;
		sn.SN.u8Week = 9;
		sn.SN.sType[0] = 'W';
		sn.SN.sType[1] = 'D';
		sn.SN.sType[2] = 'X';
		sn.SN.u16Sequence = 11;
		char frame[64];
		std::snprintf(frame, sizeof frame, "%08X#%02X%02X%02X%02X%02X%02X%02X%02X",
			      0x1030000u | HashSerialNumberV2(sn), sn.u8SN[0], sn.u8SN[1], sn.u8SN[2], sn.u8SN[3],
			      sn.u8SN[4], sn.u8SN[6], sn.u8SN[7], unsigned(eDevTypeDisplayXL));
		ChildProcess peer({CANTOOL_BINARY, "send", "can0", frame});
		EXPECT_EQ(peer.wait(kBound), 0) << peer.err();
	}

	std::string out() const { return app_.out() + app_.err(); }

	FakeSystemRoot root_;
	std::unique_ptr<NotifySocket> notify_;
	ChildProcess app_;
	std::thread drain_;
	std::atomic<bool> stop_{false};
	std::atomic<bool> ready_{false};
};

TEST_F(LinkSpeaker, LargeDisplayGetsItsSettingsAtStartAndAfterASoftReset)
{
	ChildProcess sniffer({CANTOOL_BINARY, "dump", "can0", "02001900:0200FFFF"});
	ASSERT_TRUE(waitUntil([&] { return sniffer.out().find("ready\n") != std::string::npos; }, kBound))
		<< sniffer.err();
	start();
	ASSERT_TRUE(waitUntil([&] { return ready_.load(); }, 60s)) << out();
	discoverLargeDisplay();

	const uint32_t colour = toDisplay(eCanMsgDis_MsgClockColor);
	const uint32_t brightness = toDisplay(eCanMsgDis_MsgSetBrightenss);
	const uint32_t date = toDisplay(eCanMsgDis_NTCRequest);
	// The soft reset of SIGHUP reads the keys again and sends them once more.
	kill(app_.pid(), SIGHUP);
	ASSERT_TRUE(waitUntil([&] { return out().find("-- No restart needed") != std::string::npos; }, kBound))
		<< out();
	ASSERT_TRUE(waitUntil([&] { return !framesWithId(sniffer.out(), colour).empty(); }, kBound))
		<< sniffer.out() << out();
	const size_t pushes = framesWithId(sniffer.out(), colour).size();
	EXPECT_EQ(framesWithId(sniffer.out(), colour).back(), (std::vector<unsigned>{9}));
	ASSERT_FALSE(framesWithId(sniffer.out(), brightness).empty());
	EXPECT_EQ(framesWithId(sniffer.out(), brightness).back().at(0), 2u);
	ASSERT_TRUE(waitUntil([&] { return !framesWithId(sniffer.out(), date).empty(); }, kBound));
	EXPECT_EQ(framesWithId(sniffer.out(), date).back().at(6), 3u) << "24 hour clock without seconds";

	kill(app_.pid(), SIGHUP);
	EXPECT_TRUE(waitUntil([&] { return framesWithId(sniffer.out(), colour).size() > pushes; }, kBound))
		<< sniffer.out() << out();
	EXPECT_TRUE(app_.running());
}

}  // namespace
