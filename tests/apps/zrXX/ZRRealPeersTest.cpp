// The network amplifier's push-to-talk microphone beside a real registrar
// and proxy (kamailio with digest users) and the paging server's endpoint
// (baresip, recording what it hears), in a private network: what the far
// end of a page hears. The microphone is the capture of the board's
// intercom device, an ALSA PCM reading a tone file.
#include <fstream>

#include "ZRFixture.h"
#include "support/SipPeers.h"
#include "support/Tone.h"

namespace {

using namespace zrtest;
using testsupport::Baresip;
using testsupport::Kamailio;

constexpr int kMicrophoneTone = 900;
constexpr int kRate = 16000;  // the unit's clock

class ZRRealPeers : public ZRUnit {
protected:
	void SetUp() override
	{
		const std::string missing = testsupport::sipPeersMissing();
		if (!missing.empty())
			GTEST_SKIP() << missing;
		ZRUnit::SetUp();
		// The peers' folders sit beside the unit's root.
		std::string why;
		kamailio_ = testsupport::startKamailio(root_.dir() + "/peers/kamailio",
						       {{"u401", kPassword}, {"paging", "pwpaging"}}, &why);
		ASSERT_TRUE(kamailio_) << why;
		server_ = testsupport::startPhone(*kamailio_, root_.dir() + "/peers/paging", "paging", "pwpaging", 440, &why);
		ASSERT_TRUE(server_) << why;
		// The board's intercom device: the microphone says a tone.
		const std::string mic = root_.dir() + "/mic.raw";
		testsupport::writeRawTone(mic, kMicrophoneTone, kRate, 120);
		std::ofstream(sink_.configPath(), std::ios::app)
			<< "pcm.asymed_ch1 { type asym playback.pcm \"null\" capture.pcm { type file slave.pcm \"null\""
			<< " file \"/dev/null\" infile \"" << mic << "\" format \"raw\" } }\n";
	}

	void button(bool pressed) { root_.write("/sys/class/gpio/gpio47/value", pressed ? "0\n" : "1\n"); }
	int serverHears() const
	{
		const Baresip::Audio a = server_->heard();
		return testsupport::lastTone(a.samples, a.rate);
	}

	std::unique_ptr<Kamailio> kamailio_;
	std::unique_ptr<Baresip> server_;
};

}  // namespace

// A press places the zone page and holds it while the button is down; the
// paging server hears the microphone, and the release ends the page.
TEST_F(ZRRealPeers, PushToTalkPageCarriesTheMicrophone)
{
	for (const char* type : {"kr-zr12p", "kr-zr12pv"}) {
		SCOPED_TRACE(type);
		sipPort_ = kamailio_->port();
		serverConfig("PORT_TYPE = Push-To-Talk-Microphone\nPTT_TYPE = Zone-Page\nPTT_ZONES = 12\n");
		start(type);
		ASSERT_TRUE(waitUntil([&] { return serviceManager_->ready() && !kamailio_->contacts("401").empty(); },
				      kBound))
			<< out() << kamailio_->log();
		const std::string before = server_->out();
		button(true);
		ASSERT_TRUE(waitUntil([&] { return server_->out().find("established", before.size()) != std::string::npos; },
				      20s))
			<< server_->out() << out();
		EXPECT_TRUE(waitUntil([&] { return testsupport::isTone(serverHears(), kMicrophoneTone); }, 20s))
			<< "the server heard " << serverHears() << " Hz\n" << out();
		EXPECT_NE(out().find("   -- Microphone connected to call"), std::string::npos) << out();
		button(false);
		EXPECT_TRUE(waitUntil([&] { return server_->out().find("session closed", before.size()) != std::string::npos; },
				      20s))
			<< server_->out() << out();
		app_.stop();
		serviceManager_.reset();
	}
}
