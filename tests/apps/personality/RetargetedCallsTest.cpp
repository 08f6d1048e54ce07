// Every unit with an account per output, beside a real registrar and proxy
// (kamailio with digest users) and a real phone (baresip), in a private
// network: a call that the proxy retargets reaches the output of the
// account its Request-URI names, and is heard there. The proxy's dial plan
// turns "i<extension>" into an intercom call to that extension's contact;
// the To keeps "i<extension>" as the caller dialled it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "AmplifierRoot.h"
#include "FakeSystem.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "TwinAmpFixture.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"
#include "zeltadsp/SimulatedDspImage.h"

using namespace std::chrono_literals;
using testsupport::Baresip;
using testsupport::ChildProcess;
using testsupport::Kamailio;
using testsupport::waitUntil;

namespace {

constexpr int kPhoneTone = 440;

struct Unit {
	const char* type;
	unsigned accounts;
	unsigned calledPort;
	// Board lines, "<line>=<value>".
	std::vector<std::string> gpio;
};

const Unit kUnits[] = {
	{"KR-TW100", 2, 2, {"45=1"}},
	{"KR-QD100", 4, 3, {"45=0", "23=1"}},
	{"kr-zr450p", 2, 2, {"69=0", "45=0"}},
	{"KR-PW200", 2, 2, {"115=1"}},
};

// Port n's account is extension 430+n, its user name "u" and the extension.
std::string extensionOf(unsigned port)
{
	return std::to_string(430 + port);
}

class RetargetedCalls : public testing::Test {
protected:
	void SetUp() override
	{
		const std::string missing = testsupport::sipPeersMissing();
		if (!missing.empty())
			GTEST_SKIP() << missing;
		dir_ = std::make_unique<testsupport::TempRoot>();
		std::vector<std::pair<std::string, std::string>> users = {{"501", "pw501"}};
		for (unsigned n = 1; n <= 4; ++n)
			users.emplace_back("u" + extensionOf(n), "ampsecret");
		std::string why;
		kamailio_ = testsupport::startKamailio(dir_->dir() + "/kamailio", users, &why);
		ASSERT_TRUE(kamailio_) << why;
		caller_ = testsupport::startPhone(*kamailio_, dir_->dir() + "/phone501", "501", "pw501", kPhoneTone, &why);
		ASSERT_TRUE(caller_) << why;
	}

	std::unique_ptr<testsupport::TempRoot> dir_;
	std::unique_ptr<Kamailio> kamailio_;
	std::unique_ptr<Baresip> caller_;
};

// The unit of `u` on its own root, registered at the kamailio; every
// output path plays to one sink.
class AmpUnit {
public:
	AmpUnit(const Unit& u, int serverPort) : type_(u.type)
	{
		layOutAmplifierRoot(root_, status_.port(), "02:00:5e:10:20:51", "NETWORK_STATUS_INTERCOM=ON\n");
		root_.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", std::string(u.type) + "\n");
		for (const std::string& g : u.gpio) {
			const std::string line = "/sys/class/gpio/gpio" + g.substr(0, g.find('='));
			root_.write(line + "/value", g.substr(g.find('=') + 1) + "\n");
			root_.write(line + "/edge", "none\n");
		}
		for (int d : {0, 1})
			root_.write("/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/out_resistance0_raw", "");
		// No line input carries a signal, so the network has the outputs.
		EXPECT_TRUE(zeltadsp::SimulatedDspImage::createAtDevicePath());
		zeltadsp::SimulatedDspImage chip;
		for (uint16_t k = 0; k < 4; ++k) {
			chip.setWord(static_cast<uint16_t>(twinamptest::kG1LineSignal + k), twinamptest::kOne);
			chip.setWord(static_cast<uint16_t>(twinamptest::kG2LineSignal + k), twinamptest::kOne);
		}
		std::string cfg = "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" +
				  std::to_string(serverPort) + "\n";
		std::string all;
		for (unsigned n = 1; n <= u.accounts; ++n) {
			const std::string s = std::to_string(n);
			cfg += "ACCOUNT_ID_" + s + " = sip:" + extensionOf(n) + "@127.0.0.1\nACCOUNT_USERNAME_" + s +
			       " = u" + extensionOf(n) + "\nACCOUNT_PASSWORD_" + s + " = ampsecret\nPORT_TYPE_" + s +
			       " = Paging-Audio Amp\n";
			all += (n > 1 ? "," : "") + s;
		}
		root_.write("/etc/korvane/SIP.config", cfg + "MULTICAST_LIST_1 = 239.33.1.1:5510[-10]{" + all + "}\n");
	}
	~AmpUnit()
	{
		app_.stop();
		serviceManager_.reset();
	}

	void start()
	{
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=" + type_}, {"ALSA_CONFIG_PATH=" + sink_.configPath()});
	}
	bool ready() const { return serviceManager_ && serviceManager_->ready(); }
	std::string out() const { return app_.out() + app_.err(); }
	bool hears(int freq) const { return sink_.playing(freq) || sink_.playing(freq, 8000); }

	FakeSystemRoot root_;
	StatusListener status_;
	SoundSink sink_{root_.dir(), [] {
				std::string pcms;
				for (const char* p : {"korvane0", "korvane1", "korvane2", "korvane3", "korvane5",
						      "play_ch1", "play_ch2", "play_mono"})
					pcms += std::string("pcm.") + p +
						" { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n";
				return pcms;
			}()};
	std::string type_;
	std::unique_ptr<ServiceManager> serviceManager_;
	ChildProcess app_;
};

}  // namespace

TEST_F(RetargetedCalls, AreAnsweredOnTheCalledPortWithAudio)
{
	for (const Unit& u : kUnits) {
		SCOPED_TRACE(u.type);
		AmpUnit unit(u, kamailio_->port());
		unit.start();
		ASSERT_TRUE(waitUntil([&] {
			for (unsigned n = 1; n <= u.accounts; ++n)
				if (kamailio_->contacts(extensionOf(n)).empty())
					return false;
			return unit.ready();
		}, 60s)) << unit.out() << kamailio_->log();

		const std::string before = caller_->out();
		caller_->command("/dial sip:i" + extensionOf(u.calledPort) + "@" + kamailio_->uri());
		EXPECT_TRUE(waitUntil([&] { return caller_->out().find("established", before.size()) != std::string::npos; },
				      20s))
			<< caller_->out() << unit.out();
		EXPECT_TRUE(waitUntil([&] { return unit.hears(kPhoneTone); }, 20s))
			<< "the output plays " << unit.sink_.tone() << " Hz\n" << unit.out();
		const std::string port = "\"port\":" + std::to_string(u.calledPort);
		EXPECT_TRUE(waitUntil([&] { return unit.status_.seen("\"INTERCOM\"", "\"IN_PROGRESS\""); }, 20s))
			<< unit.status_.all();
		EXPECT_NE(unit.status_.all().find(port), std::string::npos) << unit.status_.all();
		auto byeAnswers = [&] {
			size_t n = 0;
			for (const testsupport::WireMessage& m : kamailio_->wire())
				n += m.status() == 200 && m.cseqMethod() == "BYE";
			return n;
		};
		const size_t answeredBefore = byeAnswers();
		caller_->command("/hangup");
		EXPECT_TRUE(waitUntil([&] { return unit.status_.seen("\"INTERCOM\"", "\"TERMINATED\""); }, 20s))
			<< unit.status_.all() << unit.out();
		// The unit's answer to the BYE, as the proxy passed it on: baresip
		// does not always say "terminated" for a call it hung up itself.
		EXPECT_TRUE(waitUntil([&] { return byeAnswers() > answeredBefore; }, 20s)) << kamailio_->log();
	}
}
