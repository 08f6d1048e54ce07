// Every fact the program holds about a device type, asked of the code that
// holds it today, one row per type: the model predicates, the volume set
// and what it takes, the option record, how the multicast and call-in keys
// are read, who answers NOTIFYs, the sound devices and the output element
// at start, what an intercom call does to a page, whether multicast is set
// up at all, and the amplifier generation. Whatever gathers these facts in
// one place must give every row unchanged.
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <malloc.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ApplianceFactory.h"
#include "BuiltinNotifyCommands.h"
#include "CanPortDirectory.h"
#include "ConfigFile.h"
#include "DeviceModels.h"
#include "GainController.h"
#include "KorvaneCall.h"
#include "KorvaneConfigTools.h"
#include "KorvaneMulticast.h"
#include "KorvanePort.h"
#include "KorvaneShared.h"
#include "NotifyActions.h"
#include "NotifyTestSupport.h"
#include "QD.h"
#include "SipLog.h"
#include "SipMessageModule.h"
#include "TW.h"
#include "TestAppliance.h"
#include "ToolWorker.h"
#include "VolumeRig.h"
#include "MediaTestSupport.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/SoundPorts.h"
#include "zeltadsp/ChannelVolume.h"
#include "zeltadsp/DeviceVolBase.h"

namespace {

struct Facts {
	const char* type;
	// ApplianceFactory: a type of the table.
	bool known;
	// The IsDevice... predicates that hold ("-": none).
	const char* models;
	// GainController: the volume set, its channels, the unit of the
	// configured output power ("dB", "V" on the line out, "W" with the
	// high powers it takes) and whether the load impedance can be set.
	const char* volumeSet;
	unsigned channels;
	const char* outputPower;
	bool impedance;
	// DeviceCfg: the option record the type gets ("-": none).
	const char* optionRecord;
	// KorvaneMulticast: the zone key read in server mode and whether the
	// entries' {port map} is read.
	const char* zoneKey;
	bool portMaps;
	// KorvaneConfigTools: the call-in level keys of a station ("" or "_N").
	const char* callInSuffix;
	// SipMessageModule, with no handler registered: the type's NOTIFYs
	// wait for its personality's handler ("personality": refused meanwhile)
	// or are the module's own commands ("built-in").
	const char* notifyHandler;
	// BuiltinNotifyCommands: the mixer's stream commands and the I/O
	// controller's output command are taken.
	bool streamCommands;
	bool outputCommand;
	// The media layer: capture and playback sound devices, and the output
	// element's value once ALSA is set up.
	const char* soundDevices;
	long outputElementAtStart;
	// KorvaneCall: an intercom call shuts a playing page down.
	bool callEndsPage;
	// KorvaneAppliance: multicast is set up at all.
	bool multicast;
	// TW and QD traits: first generation ("G1") or not ("G2"); "-" for the rest.
	const char* generation;
	// The media layer once the program is set up: the devices a sound port
	// opens for both directions, and whether a stream it attaches plays
	// through the conference bridge.
	const char* soundPortOpens;
	bool throughBridge;
};

// Today's answers.
const Facts kRows[] = {
	// clang-format off
	{"kr-voip", true, "VoIPSpeaker", "VolumeM730V1", 1, "W", false, "-", "MULTICAST_LIST", false, "", "personality", false, false, "-1/-1", 0, true, true, "-", "play:default cap:default", false},
	{"kr-m730v2", true, "VoIPSpeaker", "VolumeM730V2", 1, "W", false, "-", "MULTICAST_LIST", false, "", "personality", false, false, "-1/0", 0, true, true, "-", "play:korvane0 cap:default", false},
	{"kr-m730v3", true, "VoIPSpeaker", "VolumeM730V3", 1, "W", false, "-", "MULTICAST_LIST", false, "", "personality", false, false, "-1/0", 0, true, true, "-", "play:korvane0 cap:default", false},
	{"kr-hbx", true, "-", "VolumeHBX", 2, "dB", false, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "-", "play:default cap:default", false},
	{"kr-obx07", true, "-", "VolumeOBX7", 1, "W", false, "-", "MULTICAST_LIST", false, "_N", "built-in", false, false, "-1/0", 0, true, true, "-", "play:korvane0 cap:default", false},
	{"kr-lnk25p2", true, "-", "VolumeLNK25P2", 1, "W 16 32", false, "-", "MULTICAST_LIST", false, "_N", "personality", false, false, "-1/-1", 0, true, true, "-", "play:default cap:default", false},
	{"kr-rkt07", true, "-", "VolumeRKT07", 1, "W 16 32", false, "-", "MULTICAST_LIST", false, "_N", "personality", false, false, "-1/-1", 0, true, true, "-", "play:default cap:default", false},
	{"kr-io", true, "-", "-", 0, "-", false, "IOcfg", "MULTICAST_LIST", false, "_N", "built-in", false, true, "-1/-1", 0, true, false, "-", "play:default cap:default", false},
	{"kr-zr12p", true, "ZR12PX", "VolumeZR12P", 1, "W", false, "-", "MULTICAST_LIST", false, "", "personality", false, false, "2/7", 0, true, true, "-", "play:korvane7 cap:korvane2", false},
	{"kr-zr12pv", true, "ZR12PX", "VolumeZR12P", 1, "W", false, "-", "MULTICAST_LIST", false, "", "personality", false, false, "2/7", 0, true, true, "-", "play:korvane7 cap:korvane2", false},
	{"kr-zr450p", true, "-", "VolumeZR450P", 2, "W 16", false, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "-", "play:default cap:default", false},
	{"kr-zr25p2", true, "-", "VolumeZR25P2", 1, "W 16", false, "-", "MULTICAST_LIST", false, "_N", "personality", false, false, "-1/0", 0, true, true, "-", "play:korvane0 cap:default", false},
	{"kr-zr45p3", true, "-", "VolumeZR45P3", 1, "W 16 32", false, "-", "MULTICAST_LIST", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "-", "play:default cap:default", false},
	{"KR-TW050", true, "TWXXX TWXXX_Any", "VolumeAMPG12C", 2, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G1", "play:default cap:default", false},
	{"KR-TW100", true, "TWXXX TWXXX_Any", "VolumeAMPG12C", 2, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G1", "play:default cap:default", false},
	{"KR-TW250", true, "TWXXX TWXXX_Any", "VolumeAMPG12C", 2, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G1", "play:default cap:default", false},
	{"KR-TW050-G2", true, "TWXXX_G2 TWXXX_Any", "VolumeAMPG22C", 2, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G2", "play:default cap:default", false},
	{"KR-TW100-G2", true, "TWXXX_G2 TWXXX_Any", "VolumeAMPG22C", 2, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G2", "play:default cap:default", false},
	{"KR-TW250-G2", true, "TWXXX_G2 TWXXX_Any", "VolumeAMPG22C", 2, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G2", "play:default cap:default", false},
	{"KR-QD050", true, "QDXXX QDXXX_Any", "VolumeAMPG14C", 4, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G1", "play:default cap:default", false},
	{"KR-QD100", true, "QDXXX QDXXX_Any", "VolumeAMPG14C", 4, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G1", "play:default cap:default", false},
	{"KR-QD250", true, "QDXXX QDXXX_Any", "VolumeAMPG14C", 4, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G1", "play:default cap:default", false},
	{"KR-QD050-G2", true, "QDXXX_G2 QDXXX_Any", "VolumeAMPG24C", 4, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G2", "play:default cap:default", false},
	{"KR-QD100-G2", true, "QDXXX_G2 QDXXX_Any", "VolumeAMPG24C", 4, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G2", "play:default cap:default", false},
	{"KR-QD250-G2", true, "QDXXX_G2 QDXXX_Any", "VolumeAMPG24C", 4, "dB", true, "-", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "G2", "play:default cap:default", false},
	{"KR-PW100", true, "PWXXX", "VolumePWXXX", 2, "dB", true, "MixerCfg", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "-", "play:default cap:default", false},
	{"KR-PW200", true, "PWXXX", "VolumePWXXX", 2, "dB", true, "MixerCfg", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "-", "play:default cap:default", false},
	{"KR-PW500", true, "PWXXX", "VolumePWXXX", 2, "dB", true, "MixerCfg", "MULTICAST_LIST_<n>", true, "_N", "personality", false, false, "-1/-1", 0, true, true, "-", "play:default cap:default", false},
	{"kr-mix", true, "-", "VolumeMixer", 1, "V", false, "MixerCfg", "MULTICAST_LIST", false, "_N", "built-in", true, false, "-1/0", 255, false, true, "-", "play:korvane0 cap:default", true},
	// clang-format on
};

std::string demangled(const std::type_info& t)
{
	int status = 0;
	std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
	return status == 0 ? name.get() : t.name();
}

class PortDirectory : public CanPortDirectory {
public:
	KorvanePort& operator[](uint8_t port) override
	{
		auto& p = ports[port];
		if (!p)
			p = std::make_shared<KorvanePort>(port);
		return *p;
	}
	void setDISPCOS(const port_cos_t&) override {}

	std::map<uint8_t, std::shared_ptr<KorvanePort>> ports;
};

std::string models(const std::string& t)
{
	const std::pair<const char*, bool (*)(std::string)> predicates[] = {
		{"TWXXX", IsDeviceTWXXX},       {"TWXXX_G2", IsDeviceTWXXX_G2},   {"TWXXX_Any", IsDeviceTWXXX_Any},
		{"QDXXX", IsDeviceQDXXX},       {"QDXXX_G2", IsDeviceQDXXX_G2},   {"QDXXX_Any", IsDeviceQDXXX_Any},
		{"ZR12PX", IsDeviceZR12PX},     {"VoIPSpeaker", IsDeviceVoIPSpeaker}, {"PWXXX", IsDevicePWXXX},
	};
	std::string held;
	for (const auto& [name, holds] : predicates)
		if (holds(t))
			held += (held.empty() ? "" : " ") + std::string(name);
	return held.empty() ? "-" : held;
}

class DeviceTypeFacts : public testing::Test {
protected:
	void SetUp() override { root_.write("/sys/class/net/eth0/address", "02:00:00:00:00:01\n"); }
	void TearDown() override
	{
		g_device_type.clear();
		g_krv_mc_cfg.clear();
		g_current_stream = KorvaneStreamInfo(nullptr, 99);
		sm_log_set_writer({});
		SipMessageModule::Reset();
		SetNotifyActions(NotifyActions::Defaults());
		EXPECT_TRUE(ToolWorker::Tools().WaitIdle(std::chrono::seconds(20)));
	}

	// Output to standard output while `f` runs, kept out of the test's.
	template <class F>
	static std::string quietly(F f)
	{
		testing::internal::CaptureStdout();
		f();
		return testing::internal::GetCapturedStdout();
	}

	void volumeFacts(const std::string& t, Facts& f)
	{
		VolumeRig rig;
		std::unique_ptr<GainController> gc;
		quietly([&] { gc = std::make_unique<GainController>(t); });
		f.volumeSet = keep(gc->GetVolumeSet() ? demangled(typeid(*gc->GetVolumeSet())) : "-");
		f.channels = gc->GetNumChannels();
		if (!gc->GetVolumeSet()) {
			f.outputPower = "-";
			return;
		}
		const std::string two = quietly([&] { gc->SetOutputPower("2", 1); });
		std::string unit = two.find(" volts ") != std::string::npos ? "V"
				   : two.find(" dB ") != std::string::npos    ? "dB"
									      : "W";
		if (unit == "W")
			for (const char* high : {"16", "32"})
				if (quietly([&] { gc->SetOutputPower(high, 1); }).find("cannot set power") == std::string::npos)
					unit += " " + std::string(high);
		f.outputPower = keep(unit);
		f.impedance = quietly([&] { gc->SetImpedance("LOW", 1); }).find("Cannot set impedance") == std::string::npos;
		for (unsigned n = 1; n <= gc->GetNumChannels(); ++n)
			gc->GetVolumeSet()->channels[n - 1]->mWaitForFades();
	}

	void multicastFacts(Facts& f)
	{
		root_.write("/etc/korvane/SIP.config", "MULTICAST_E_ALL_CALL = 239.0.0.1:20000[0]{2}\n"
						       "MULTICAST_LIST = 239.0.0.3:20004[-10]\n"
						       "MULTICAST_LIST_1 = 239.0.0.4:20008[-10]{1}\n");
		std::vector<s_multicast_channel_cfg> table;
		quietly([&] { GetMulticastConfiguration(table); });
		f.zoneKey = "-";
		for (const auto& row : table) {
			if (row.st == ZONE_PAGE_G722)
				f.zoneKey = row.ip_addr == "239.0.0.3" ? "MULTICAST_LIST" : "MULTICAST_LIST_<n>";
			if (row.st == E_ALL_CALL_G722)
				f.portMaps = row.port_list == std::vector<unsigned>{2};
		}

		TestAppliance app;
		g_krv_mc_cfg.clear();
		quietly([&] { app.InitializeMulticast(false); });
		f.multicast = !g_krv_mc_cfg.empty();
		g_krv_mc_cfg.clear();
	}

	void callInFacts(Facts& f)
	{
		root_.write("/etc/korvane/callin.config", "DAY_CALLIN_LEVEL = 3\nDAY_CALLIN_LEVEL_1 = 2\n");
		HD::ConfigFile config;
		ASSERT_TRUE(config.read("/etc/korvane/callin.config"));
		PortDirectory ports;
		SetDCScosFromConfig(ports, config, 1);
		// Level 3 allows only emergency calls, level 2 urgent ones too.
		f.callInSuffix = ports[1].GetCoSInfo().day.bUrgent ? "_N" : "";
	}

	void notifyFacts(Facts& f)
	{
		SipMessageModule::Reset();
		SipMessageModule::SetResponder([](SipRxData*, int) {});
		SipMessageModule::SetSenderCheck([](const SipRxData&) { return true; });
		SetNotifyActions(NotifyActions{});
		bool waits = false;
		sm_log_set_writer([&](int, const std::string& line) {
			waits = waits || line.find("No NOTIFY handler for " + std::string(f.type)) != std::string::npos;
		});
		{
			notifytest::Rx rx(notifytest::notifyText("mute", "", ++cseq_), true);
			ASSERT_NE(rx.get(), nullptr);
			quietly([&] { krv_on_rx_msg(rx.get()); });
		}
		sm_log_set_writer({});
		f.notifyHandler = waits ? "personality" : "built-in";
		auto taken = [&](const std::string& event) {
			int code = 0;
			quietly([&] { code = BuiltinNotifyCommands::FinalCode(notifytest::notifyText(event, "", ++cseq_), [] {}); });
			return code == 200;
		};
		f.streamCommands = taken("pause");
		f.outputCommand = taken("output;1;2;3000");
	}

	void mediaFacts(const std::string& t, Facts& f)
	{
		const SoundDeviceIndexes dev = SoundDevicesFor(t);
		f.soundDevices = keep(std::to_string(dev.capture) + "/" + std::to_string(dev.playback));
		platform::MemoryMixer mixer;
		platform::ScopedMixer scope(mixer);
		mixer.addElement("default", "PCM", 0, 255);
		mixer.setPlaybackVolume("default", "PCM", platform::Mixer::AllChannels, 100);
		InitializeAlsaSound("default", "PCM");
		f.outputElementAtStart = mixer.value("default", "PCM", 0);

		std::vector<std::string> said;
		sm_log_set_writer([&](int, const std::string& line) { said.push_back(line); });
		g_current_stream = KorvaneStreamInfo("strm-test", 5);
		quietly([] { ShutdownIncomingStreams(); });
		g_current_stream = KorvaneStreamInfo(nullptr, 99);
		sm_log_set_writer({});
		f.callEndsPage = false;
		for (const std::string& l : said)
			if (l.find("is shutting down for this intercom call") != std::string::npos)
				f.callEndsPage = true;
	}

	// Asked after multicastFacts: the set-up the program makes at start has
	// been made for the type.
	void soundPortFacts(Facts& f)
	{
		mediatest::ScopedFakeDevices fake;
		mediatest::SilentPort port("strm-facts", 16000);
		quietly([&] {
			if (SoundPortCreate(&port, SM_MEDIA_DIR_ENCODING_DECODING) != SM_SUCCESS)
				return;
			if (SoundPortAttach(&port, media_stack_snd_port()) == SM_SUCCESS)
				f.throughBridge = g_strm_cpid.load() >= 0;
			(void)SoundPortDisconnect();
			(void)SoundPortDestroy();
		});
		sm_media_shutdown();
		std::string opened;
		for (const std::string& o : mediatest::fakeDevices().opened)
			opened += (opened.empty() ? "" : " ") + o;
		f.soundPortOpens = keep(opened.empty() ? "-" : opened);
	}

	static std::string optionRecord()
	{
		DeviceCfg cfg;
		if (!cfg.pcfg)
			return "-";
		// The record is told by its size: the mixer's is many times the
		// I/O controller's.
		return malloc_usable_size(cfg.pcfg) >= sizeof(MixerCfg) ? "MixerCfg" : "IOcfg";
	}

	static std::string generation(const std::string& t)
	{
		if (IsDeviceTWXXX_Any(t))
			return TW::kTraits.firstGeneration(t) ? "G1" : "G2";
		if (IsDeviceQDXXX_Any(t))
			return QD::kTraits.firstGeneration(t) ? "G1" : "G2";
		return "-";
	}

	// Texts of the measured row live as long as the test.
	const char* keep(const std::string& s) { return texts_.insert(s).first->c_str(); }

	Facts measure(const std::string& t)
	{
		g_device_type = t;
		Facts f{};
		f.type = keep(t);
		f.known = ApplianceFactory::Get()->IsKnown(t);
		f.models = keep(models(t));
		volumeFacts(t, f);
		f.optionRecord = keep(optionRecord());
		multicastFacts(f);
		callInFacts(f);
		notifyFacts(f);
		mediaFacts(t, f);
		f.generation = keep(generation(t));
		soundPortFacts(f);
		return f;
	}

	testsupport::TempRoot root_;
	std::set<std::string> texts_;
	unsigned cseq_ = 100;
};

TEST_F(DeviceTypeFacts, EveryTypeGivesTodaysAnswers)
{
	EXPECT_EQ(std::size(kRows), 29u) << "one row per device type of the program";
	for (const Facts& want : kRows) {
		SCOPED_TRACE(want.type);
		const Facts got = measure(want.type);
		if (HasFatalFailure())
			return;
		EXPECT_TRUE(got.known);
		EXPECT_STREQ(got.models, want.models);
		EXPECT_STREQ(got.volumeSet, want.volumeSet);
		EXPECT_EQ(got.channels, want.channels);
		EXPECT_STREQ(got.outputPower, want.outputPower);
		EXPECT_EQ(got.impedance, want.impedance);
		EXPECT_STREQ(got.optionRecord, want.optionRecord);
		EXPECT_STREQ(got.zoneKey, want.zoneKey);
		EXPECT_EQ(got.portMaps, want.portMaps);
		EXPECT_STREQ(got.callInSuffix, want.callInSuffix);
		EXPECT_STREQ(got.notifyHandler, want.notifyHandler);
		EXPECT_EQ(got.streamCommands, want.streamCommands);
		EXPECT_EQ(got.outputCommand, want.outputCommand);
		EXPECT_STREQ(got.soundDevices, want.soundDevices);
		EXPECT_EQ(got.outputElementAtStart, want.outputElementAtStart);
		EXPECT_EQ(got.callEndsPage, want.callEndsPage);
		EXPECT_EQ(got.multicast, want.multicast);
		EXPECT_STREQ(got.generation, want.generation);
		EXPECT_STREQ(got.soundPortOpens, want.soundPortOpens);
		EXPECT_EQ(got.throughBridge, want.throughBridge);
	}
}

}  // namespace
