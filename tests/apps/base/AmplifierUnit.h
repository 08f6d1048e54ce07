#pragma once
// An amplifier with an account per output, of a given type, on its own test
// root beside a real registrar and proxy (kamailio, see SipPeers.h) and a
// real phone (baresip, user 501): port n's account is extension 430 + n
// (user "u43n", password "ampsecret").
// Each playback device of the board plays to nothing or into a named file
// sink of the root, and each capture device records silence or reads a
// raw file; no line input carries a signal, so the network has the
// outputs.
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "AmplifierRoot.h"
#include "FakeSystem.h"
#include "SoundSink.h"
#include "StatusListener.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"
#include "support/TempRoot.h"
#include "zeltadsp/SimulatedDspImage.h"

namespace amplifierunit {

// The board of a type.
struct Board {
	const char* type;
	unsigned accounts;
	// Board lines, "<line>=<value>".
	std::vector<std::string> gpio;
};

// The playback devices of every amplifier board.
inline const char* const kDevices[] = {"korvane0", "korvane1", "korvane2", "korvane3", "korvane5",
				      "play_ch1", "play_ch2", "play_mono"};

inline std::string extensionOf(unsigned port)
{
	return std::to_string(430 + port);
}

// The registrar with the users of every port and phone 501, and the phone.
struct Peers {
	// "" once both run, else why not.
	std::string start(int phoneTone)
	{
		dir = std::make_unique<testsupport::TempRoot>();
		std::vector<std::pair<std::string, std::string>> users = {{"501", "pw501"}};
		for (unsigned n = 1; n <= 4; ++n)
			users.emplace_back("u" + extensionOf(n), "ampsecret");
		std::string why;
		kamailio = testsupport::startKamailio(dir->dir() + "/kamailio", users, &why);
		if (kamailio)
			phone = testsupport::startPhone(*kamailio, dir->dir() + "/phone501", "501", "pw501", phoneTone, &why);
		return phone ? "" : why;
	}

	std::unique_ptr<testsupport::TempRoot> dir;
	std::unique_ptr<testsupport::Kamailio> kamailio;
	std::unique_ptr<testsupport::Baresip> phone;
};

class Unit {
public:
	// `rows`: the paging rows of its configuration; `sinks`: the file sink
	// (by name) of each device that plays into one; `microphones`: the raw
	// file (16-bit mono) each device that records reads.
	Unit(const Board& board, int serverPort, const std::string& rows, const std::map<std::string, std::string>& sinks,
	     const std::map<std::string, std::string>& microphones = {})
	    : type_(board.type), accounts_(board.accounts)
	{
		layOutAmplifierRoot(root_, status_.port(), "02:00:5e:10:20:51", "NETWORK_STATUS_INTERCOM=ON\n");
		root_.write("/sys/devices/platform/bone_capemgr/slot-0/board-name", std::string(board.type) + "\n");
		for (const std::string& g : board.gpio) {
			const std::string line = "/sys/class/gpio/gpio" + g.substr(0, g.find('='));
			root_.write(line + "/value", g.substr(g.find('=') + 1) + "\n");
			root_.write(line + "/edge", "none\n");
		}
		for (int d : {0, 1})
			root_.write("/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/out_resistance0_raw", "");
		zeltadsp::SimulatedDspImage::createAtDevicePath();
		zeltadsp::SimulatedDspImage chip;
		// The line-input flags of both amplifier generations read inverted:
		// 1.0 is no signal.
		for (uint16_t k = 0; k < 4; ++k)
			for (uint16_t flag : {uint16_t(144 + k), uint16_t(168 + k)})
				chip.setWord(flag, 0x01000000);
		std::string cfg = "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" +
				  std::to_string(serverPort) + "\n";
		for (unsigned n = 1; n <= board.accounts; ++n) {
			const std::string s = std::to_string(n);
			cfg += "ACCOUNT_ID_" + s + " = sip:" + extensionOf(n) + "@127.0.0.1\nACCOUNT_USERNAME_" + s +
			       " = u" + extensionOf(n) + "\nACCOUNT_PASSWORD_" + s + " = ampsecret\nPORT_TYPE_" + s +
			       " = Paging-Audio Amp\n";
		}
		root_.write("/etc/korvane/SIP.config", cfg + rows);

		std::ofstream conf(alsaConfig());
		conf << "pcm.null { type null }\n"
		     << "pcm.!default { type asym playback.pcm \"null\" capture.pcm \"null\" }\n";
		for (const auto& [device, name] : sinks)
			if (!sinks_.count(name)) {
				std::filesystem::create_directories(root_.dir() + "/" + name);
				sinks_[name] = std::make_unique<SoundSink>(root_.dir() + "/" + name);
				conf << "pcm." << name << " { type file slave.pcm \"null\" file \"" << sinks_[name]->file()
				     << "\" format \"raw\" }\n";
			}
		for (const char* device : kDevices) {
			const auto sink = sinks.find(device);
			const auto microphone = microphones.find(device);
			conf << "pcm." << device << " { type asym playback.pcm \""
			     << (sink == sinks.end() ? "null" : sink->second) << "\" capture.pcm ";
			if (microphone == microphones.end())
				conf << "\"null\" }\n";
			else
				conf << "{ type file slave.pcm \"null\" file \"/dev/null\" infile \"" << microphone->second
				     << "\" format \"raw\" } }\n";
		}
	}
	~Unit()
	{
		app_.stop();
		serviceManager_.reset();
	}
	Unit(const Unit&) = delete;
	Unit& operator=(const Unit&) = delete;

	// `program`: the appliance or a test build of it, with `env` besides
	// the sound card's configuration.
	void start(const std::string& program = APPLIANCE_BINARY, std::vector<std::string> env = {})
	{
		serviceManager_ = std::make_unique<ServiceManager>(root_.dir() + "/notify");
		env.push_back("ALSA_CONFIG_PATH=" + alsaConfig());
		app_ = testsupport::ChildProcess({program, "device_id=" + type_}, env,
						 testsupport::ChildProcess::Streams::OneStream);
	}
	bool ready() const { return serviceManager_ && serviceManager_->ready(); }
	// Every account is registered at `registrar` and the unit runs.
	bool registeredAt(const testsupport::Kamailio& registrar) const
	{
		for (unsigned n = 1; n <= accounts_; ++n)
			if (registrar.contacts(extensionOf(n)).empty())
				return false;
		return ready();
	}
	std::string out() const { return app_.out(); }
	const SoundSink& sink(const std::string& name) const { return *sinks_.at(name); }
	// `freq` plays at the bridge's rate or at 8 kHz.
	bool hears(const std::string& sink, int freq) const
	{
		return sinks_.at(sink)->playing(freq) || sinks_.at(sink)->playing(freq, 8000);
	}

	FakeSystemRoot root_;
	StatusListener status_;

private:
	std::string alsaConfig() const { return root_.dir() + "/asound.conf"; }

	std::string type_;
	unsigned accounts_;
	std::map<std::string, std::unique_ptr<SoundSink>> sinks_;
	std::unique_ptr<ServiceManager> serviceManager_;
	testsupport::ChildProcess app_;
};

}  // namespace amplifierunit
