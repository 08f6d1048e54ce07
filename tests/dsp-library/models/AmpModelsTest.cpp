// The amplifier models, their input routers and the early amplifiers on
// the simulated chip: address tables, settings files, mute arming on the
// chip's per-pair state, standby, preset name changes, the process-wide
// instances (in a child process) and a second process on the same chip.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ChipRoot.h"
#include "platform/Clock.h"
#include "zeltadsp/AMP.h"
#include "zeltadsp/AMPG1.h"
#include "zeltadsp/AMPG2.h"
#include "zeltadsp/AmpAddressTables.h"
#include "zeltadsp/AmpPreset.h"
#include "zeltadsp/AmpRouter.h"
#include "zeltadsp/AmpRouterG1.h"
#include "zeltadsp/AmpRouterG2.h"
#include "zeltadsp/CLog.h"

using namespace zeltadsp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const std::string kPresets = "/etc/korvane/preset/";
// The value 1.0 in 8.24 fixed point: 24 fraction bits, so 1.0 is 2 to the power 24, or 0x01000000.
constexpr uint32_t kOne = 0x01000000;

// Returns the stored reference text for a settings file. With DSP_REGENERATE_GOLDEN set, the
// reference is first overwritten with the text just saved, so the comparison then checks the text
// against itself. The temporary stream closes at the end of its statement, before the file is read
// back.
std::string golden(const std::string& name, const std::string& saved)
{
	const std::string path = std::string(DSP_SETTINGS_GOLDEN) + "/" + name;
	if (std::getenv("DSP_REGENERATE_GOLDEN"))
		std::ofstream(path, std::ios::binary) << saved;
	return testsupport::readFile(path);
}

// Level-1 lines printed while f runs.
std::string logged(const std::function<void()>& f)
{
	// Level 1 lets the lines through that the tests look for. Afterwards the level is set to 2,
	// whatever it was before the call.
	CLog::SetLevel(1);
	::testing::internal::CaptureStdout();
	f();
	std::string out = ::testing::internal::GetCapturedStdout();
	CLog::SetLevel(2);
	return out;
}

// Gives each test its own chip, file root and fake clock. The member order matters: the clock is
// declared before the scope object that installs it, so it outlives that object, and the chip root
// is destroyed last. Models built in a test body are gone before any of these.
class AmpModels : public ::testing::Test {
protected:
	AmpModels() : scoped(clock)
	{
		r.root.mkdir("/etc/korvane");
		for (int d = 0; d <= 4; ++d)
			r.root.write(iio(d) + "out_resistance0_raw", "");
		// The lines start as inputs reading 1, the idle state. Tests pull single lines to 0 to
		// signal a bridge, a clip or a standby, so a new line used by a model belongs in this
		// list.
		for (uint32_t n : {506u, 505u, 498u, 497u, 45u, 23u, 504u, 496u, 507u, 499u, 508u, 500u})
			r.line(n, "in", "1");
	}
	static std::string iio(int d) { return "/sys/bus/iio/devices/iio:device" + std::to_string(d) + "/"; }
	std::string file(const std::string& path) const { return r.root.read(path); }
	// Pair 0 covers outputs 1 and 2, pair 1 outputs 3 and 4.
	bool armed(unsigned pair) const { return r.chip->muteFlag(pair); }
	// Switch position as the chip holds it: the word at 1.0.
	int position(uint16_t address, int count) const
	{
		// The count is the highest position, not the number of words: position(2164, 1) looks at
		// 2164 and 2165. The first word at 1.0 wins, and -1 means the switch has no position
		// selected.
		for (int p = 0; p <= count; ++p)
			if (r.chip->word(static_cast<uint16_t>(address + p)) == kOne)
				return p;
		return -1;
	}
	// Repeated writes to one address collapse into one entry, and the set is sorted, so its first
	// element is the lowest address written.
	std::set<uint16_t> addressesSince(uint64_t mark) const
	{
		std::set<uint16_t> out;
		for (const auto& w : r.chip->writesSince(mark))
			out.insert(w.address);
		return out;
	}

	ChipRoot r;
	platform::FakeClock clock;
	platform::ScopedClock scoped;
};

// --- address tables ---------------------------------------------------------

TEST(AmpAddressTables, LengthsRowsAndNoRepeatedAddress)
{
	// A G1 strip has 38 rows; a G2 strip has one more, the row naming its gain device.
	EXPECT_EQ(ampaddr::kG1In1.size(), 38u);
	EXPECT_EQ(ampaddr::kG2In1.size(), 39u);
	EXPECT_EQ(ampaddr::kAmpIn1.size(), 29u);
	std::vector<uint16_t> g1Mode, g2Mode;
	for (auto* s : ampaddr::kG1)
		g1Mode.push_back((*s)[ampaddr::kG1ModeSwitchRow]);
	for (auto* s : ampaddr::kG2)
		g2Mode.push_back((*s)[ampaddr::kG2ModeSwitchRow]);
	EXPECT_THAT(g1Mode, ElementsAre(2132, 2140, 2148, 2156));
	EXPECT_THAT(g2Mode, ElementsAre(2198, 2174, 2182, 2190));
	// This row holds a device number, 0 to 3, and not a chip address, so the uniqueness check
	// below has to skip it.
	for (size_t k = 0; k < 4; ++k)
		EXPECT_EQ((*ampaddr::kG2[k])[ampaddr::kG2GainDeviceRow], k);

	// Compares the number of addresses visited with the number of distinct ones; a repeat makes
	// the set smaller. Two strips sharing an address would overwrite each other's parameter.
	// Passing SIZE_MAX as the row to skip matches no row, so nothing is left out.
	auto unique = [](auto& tables, size_t skipRow) {
		std::set<uint16_t> seen;
		size_t n = 0;
		for (auto* t : tables)
			for (size_t row = 0; row < t->size(); ++row)
				if (row != skipRow) {
					seen.insert((*t)[row]);
					++n;
				}
		return seen.size() == n;
	};
	EXPECT_TRUE(unique(ampaddr::kG1, SIZE_MAX));
	EXPECT_TRUE(unique(ampaddr::kG2, ampaddr::kG2GainDeviceRow));
	EXPECT_TRUE(unique(ampaddr::kAmp, SIZE_MAX));
}

// The router and the model of one generation drive the same matrix and
// the same mode switches.
TEST_F(AmpModels, RoutersShareTheModelsMatrixAndModeSwitches)
{
	// Building the generation's router writes every address the model's
	// matrix reset writes (the first is the matrix) and the mode switches;
	// the router stays alive for further checks.
	auto shares = [&](auto& m, auto& router, uint16_t matrix, std::initializer_list<uint16_t> switches) {
		auto mark = r.chip->mark();
		m.mResetInputMap();
		const auto model = addressesSince(mark);
		mark = r.chip->mark();
		// The optional belongs to the caller, so the router can be built here, between the two
		// marks, and still be used after the lambda returns.
		router.emplace();
		const auto routed = addressesSince(mark);
		// Only a subset is asked for, because the router also writes its mode switches, which the
		// model's matrix reset need not touch.
		for (uint16_t a : model)
			EXPECT_TRUE(routed.count(a)) << a;
		// The set is sorted, so this says that the matrix base is the lowest address the reset
		// writes.
		EXPECT_EQ(*model.begin(), matrix);
		for (uint16_t sw : switches)
			EXPECT_TRUE(routed.count(sw)) << sw;
	};
	{
		ampg1_4C m("/etc/korvane/amp4c.json", kPresets);
		std::optional<AmpRouterG14C> router;
		shares(m, router, ampaddr::kG1NetworkMatrix, {2132, 2140, 2148, 2156});
		// Output 3 uses the third switch, at 2148. The model's strip then reports the network
		// position although the model never moved it, since both work on the same chip words.
		router->mSetOuput3(1);
		EXPECT_EQ(position(2148, 3), 1);
		EXPECT_TRUE(m.mIN3()->mGetSWPosNet());
	}
	{
		ampg2_4C m("/etc/korvane/ampg2_4c.json", kPresets);
		std::optional<AmpRouterG24C> router;
		shares(m, router, ampaddr::kG2NetworkMatrix, {2198, 2174, 2182, 2190});
	}
}

// --- G1 settings file -------------------------------------------------------

TEST_F(AmpModels, G1FourChannelWritesItsGoldenFileAndReloadsItCleanly)
{
	const std::string path = "/etc/korvane/amp4c.json";
	{
		ampg1_4C m(path, kPresets);
	}
	const std::string first = file(path);
	EXPECT_EQ(first, golden("ampg1_4c.json", first));
	rapidjson::Document d;
	d.Parse(first.c_str());
	ASSERT_TRUE(d.IsObject());
	std::vector<std::string> keys;
	for (auto& member : d["ampg1_4c"].GetObject())
		keys.push_back(member.name.GetString());
	EXPECT_THAT(keys, ElementsAre("In1", "In2", "In3", "In4", "Router", "Presets", "SignalGain1",
				      "SignalGain2", "DetectAB", "DetectCD", "Standby"));

	// Loading the file a model wrote itself must log no error and write back the same bytes; a
	// member that is saved but not read correctly would show up here.
	const std::string out = logged([&] { ampg1_4C again(path, kPresets); });
	EXPECT_THAT(out, Not(HasSubstr("JSON Error")));
	EXPECT_EQ(file(path), first);
}

TEST_F(AmpModels, G1TwoChannelFileCases)
{
	const std::string path = "/etc/korvane/amp2c.json";
	std::string start;
	// The first construction finds no file and logs New, the second finds the one just written and
	// logs Load. The text kept from the first run is the base for the altered files below.
	std::string out = logged([&] {
		ampg1_2C m(path, kPresets);
		start = file(path);
	});
	EXPECT_THAT(out, HasSubstr("New\n"));
	out = logged([&] { ampg1_2C m(path, kPresets); });
	EXPECT_THAT(out, HasSubstr("Load\n"));
	EXPECT_THAT(out, HasSubstr("Vol: 0\n"));
	EXPECT_THAT(out, Not(HasSubstr("JSON Error")));
	rapidjson::Document d;
	d.Parse(start.c_str());
	std::vector<std::string> keys;
	for (auto& member : d["ampg1_2c"].GetObject())
		keys.push_back(member.name.GetString());
	EXPECT_THAT(keys, ElementsAre("In1", "In2", "Router", "SignalGain1", "DetectAB", "Standby"));

	auto replace = [&](const std::string& from, const std::string& to) {
		std::string text = start;
		const auto at = text.find(from);
		EXPECT_NE(at, std::string::npos) << from;
		return text.replace(at, from.size(), to);
	};
	struct Case {
		const char* what;
		std::string text;
		const char* logLine;  // nullptr: none expected
		int result;
	};
	const std::string in2 = "\"In2\"";
	// A file without the model's own top node gives 2. A missing or wrongly typed member gives 0
	// but logs an error, and a surplus member is ignored quietly. In the last row the router's
	// object is renamed to Old and Router becomes 5, which keeps the text valid JSON, so the
	// member's type is what gets tested and not the parser.
	const std::vector<Case> cases = {
		{"holds In3", replace("\"In1\"", "\"In3\": {\"Name\": \"x\"},\n        \"In1\""), nullptr, 0},
		{"lacks In2", replace(in2, "\"Other\""), "JSON Error Amp 2 Load", 0},
		{"another model's file", "{\"ampg1_4c\": {\"In1\": {}}}", nullptr, 2},
		{"router of the wrong kind", replace("\"Router\": {", "\"Router\": 5, \"Old\": {"),
		 "JSON Error Amp 2 Load", 0},
	};
	for (const auto& c : cases) {
		r.root.write(path, c.text);
		int result = -1;
		const std::string out = logged([&] {
			ampg1_2C m(path, kPresets);
			// The construction has already loaded the altered file and rewritten it whole. Without
			// writing it again, the explicit load would read the repaired text and the error would
			// be logged once instead of twice.
			r.root.write(path, c.text);
			result = m.mDeserialize();
		});
		EXPECT_EQ(result, c.result) << c.what;
		if (c.logLine) {
			size_t count = 0;
			for (auto at = out.find(c.logLine); at != std::string::npos; at = out.find(c.logLine, at + 1))
				++count;
			// Once for the construction's load, once for the explicit one.
			EXPECT_EQ(count, 2u) << c.what;
		}
		// Whatever was loaded, the file ends up as the start file again, byte for byte.
		EXPECT_EQ(file(path), start) << c.what;
	}
}

TEST_F(AmpModels, BridgeInputsSetTheMonoSwitches)
{
	r.line(45, "in", "0");
	{
		ampg1_2C m("/etc/korvane/amp2c.json", kPresets);
		EXPECT_EQ(position(2164, 1), 0);
		EXPECT_EQ(position(2168, 1), 1);
	}
	r.line(23, "in", "0");
	r.line(45, "in", "1");
	ampg2_4C m("/etc/korvane/ampg2_4c.json", kPresets);
	EXPECT_EQ(position(2222, 1), 1);
	EXPECT_EQ(position(2226, 1), 0);
}

std::vector<std::string> recordKeys(const std::string& text, const char* top)
{
	rapidjson::Document d;
	d.Parse(text.c_str());
	std::vector<std::string> keys;
	// A missing or wrongly typed record yields an empty list, so the caller's comparison fails
	// with a readable message where direct access would hit a RapidJSON assertion.
	if (d.IsObject() && d.HasMember(top) && d[top].IsObject())
		for (auto& member : d[top].GetObject())
			keys.push_back(member.name.GetString());
	return keys;
}

TEST_F(AmpModels, RecordsHoldTheirMembersInOrder)
{
	{
		ampg2_2C m("/etc/korvane/ampg2_2c.json", kPresets);
	}
	EXPECT_THAT(recordKeys(file("/etc/korvane/ampg2_2c.json"), "ampg2_2c"),
		    ElementsAre("In1", "In2", "Router", "SignalGain1", "SignalGain2", "DetectAB", "SdnSWAB",
				"Standby", "DetectMuteAB", "MuteSwAB", "Mute"));
	{
		ampg2_4C m("/etc/korvane/ampg2_4c.json", kPresets);
	}
	const std::string g2 = file("/etc/korvane/ampg2_4c.json");
	EXPECT_THAT(recordKeys(g2, "ampg2_4c"),
		    ElementsAre("In1", "In2", "In3", "In4", "Router", "Presets", "SignalGain1", "SignalGain2",
				"SignalGain3", "SignalGain4", "DetectAB", "DetectCD", "SdnSWAB", "SdnSWCD", "Standby",
				"DetectMuteAB", "DetectMuteCD", "MuteSwAB", "MuteSwCD", "Mute"));
	rapidjson::Document d;
	d.Parse(g2.c_str());
	std::vector<std::string> strip;
	for (auto& member : d["ampg2_4c"]["In1"].GetObject())
		strip.push_back(member.name.GetString());
	EXPECT_THAT(strip, ElementsAre("Name", "Color", "Mode", "Modes", "Signal", "Detect", "Clip", "LevelIn",
				       "Level", "Volume", "Limiter", "EQG", "EQP", "Mute", "Noise Gate",
				       "Compressor", "HP", "LP", "SignalGain", "PhaseInvert", "Delay",
				       "RMSLimiter", "PeakLimiter", "PresetName", "Phase"));
	{
		amp4c m("/etc/korvane/early4c.json");
	}
	EXPECT_THAT(recordKeys(file("/etc/korvane/early4c.json"), "amp4c"),
		    ElementsAre("In1", "In2", "In3", "In4", "In5", "In6", "AnalogModeCH1", "AnalogModeCH2",
				"AnalogModeCH3", "AnalogModeCH4"));
}

TEST_F(AmpModels, G1InputGainsAndLineReadersUseTheirOwnFiles)
{
	const std::string path = "/etc/korvane/amp4c.json";
	std::string text;
	{
		ampg1_4C m(path, kPresets);
		text = file(path);
	}
	EXPECT_EQ(r.root.read(iio(1) + "out_resistance0_raw"), "30");
	rapidjson::Document d;
	d.Parse(text.c_str());
	// Only the second gain is changed, from its start step to 0. The two potentiometer files are
	// emptied below, so what they hold afterwards comes from the second construction alone.
	d["ampg1_4c"]["SignalGain2"]["Gain"].SetInt(0);
	rapidjson::StringBuffer buffer;
	rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
	d.Accept(writer);
	r.root.write(path, buffer.GetString());
	r.root.write(iio(1) + "out_resistance0_raw", "");
	r.root.write(iio(0) + "out_resistance0_raw", "");
	ampg1_4C m(path, kPresets);
	EXPECT_EQ(m.mSignalGain2()->mGetGain(), 0);
	// Different codes show that gain 2 went to device 1 and gain 1 kept its own value on device 0.
	EXPECT_NE(r.root.read(iio(1) + "out_resistance0_raw"), r.root.read(iio(0) + "out_resistance0_raw"));

	r.chip->setGpio(507, 1);
	r.chip->setGpio(499, 1);
	r.line(504, "in", "0");
	r.line(497, "in", "0");
	EXPECT_EQ(m.mGetDSIRPAB(), 0);
	EXPECT_EQ(m.mGetClipCD2(), 0);
	EXPECT_EQ(m.mGetDSIRPCD(), 1);
	r.chip->setGpio(499, 0);
	EXPECT_EQ(m.mGetClipCD2(), 1) << "mute line CD low";
}

TEST_F(AmpModels, G2ModelLevelGainWinsOverTheStrips)
{
	const std::string path = "/etc/korvane/ampg2_2c.json";
	std::string text;
	{
		ampg2_2C m(path, kPresets);
		text = file(path);
	}
	rapidjson::Document d;
	d.Parse(text.c_str());
	auto& rec = d["ampg2_2c"];
	// The strip and the model record each carry a gain for the same input. They are given
	// different values, 3 and 20, to show which one is left in force after loading.
	rec["In1"]["SignalGain"]["Gain"].SetInt(3);
	rec["SignalGain1"]["Gain"].SetInt(20);
	rapidjson::StringBuffer buffer;
	rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
	d.Accept(writer);
	r.root.write(path, buffer.GetString());
	ampg2_2C m(path, kPresets);
	EXPECT_EQ(m.mIN1()->mSignalGain()->mGetGain(), 20);
}

// --- mute arming --------------------------------------------------------------

TEST_F(AmpModels, G1TwoChannelArmsPairZeroFromTheRouter)
{
	ampg1_2C m("/etc/korvane/amp2c.json", kPresets);
	Router& rt = *m.mAnalogRouter();
	struct Case {
		const char* what;
		std::function<void()> set;
		bool armed;
	};
	// A pair is armed when nothing can reach it: its cross points are closed, both its outputs are
	// muted, or the input feeding it is muted. One muted output is not enough, because the other
	// one of the pair still plays.
	const std::vector<Case> cases = {
		{"start map", [] {}, false},
		{"input 1 closed to both outputs",
		 [&] {
			 rt.mSetCrossGain(1, 1, -144);
			 rt.mSetCrossGain(1, 2, -144);
		 },
		 true},
		{"outputs 1 and 2 muted",
		 [&] {
			 rt.mSetOutputGain(1, -144);
			 rt.mSetOutputGain(2, -144);
		 },
		 true},
		{"input 1 muted with open cross points", [&] { rt.mSetInputGain(1, -144); }, true},
		{"one output muted", [&] { rt.mSetOutputGain(1, -144); }, false},
	};
	// Each row starts from the start map again, so no row depends on the one before. The same
	// holds for the loop in the four-channel test.
	for (const auto& c : cases) {
		m.mInitAnalogRouter();
		c.set();
		EXPECT_EQ(armed(0), c.armed) << c.what;
	}
}

TEST_F(AmpModels, G1FourChannelArmingTruthTableAndPinkNoise)
{
	ampg1_4C m("/etc/korvane/amp4c.json", kPresets);
	Router& rt = *m.mAnalogRouter();
	struct Case {
		const char* what;
		std::function<void()> set;
		bool pair0, pair1;
	};
	// In the start map input 1 feeds pair 0 and input 2 feeds pair 1. A muted input arms a pair
	// only while the other input is closed to it: in the third row both inputs are muted but both
	// are open to output 1, so pair 0 stays unarmed, while pair 1, fed by the muted input 2 alone,
	// is armed.
	const std::vector<Case> cases = {
		{"start map", [] {}, false, false},
		{"input 1 muted, input 2 closed to pair 0", [&] { rt.mSetInputGain(1, -144); }, true, false},
		{"both inputs muted, each open to output 1",
		 [&] {
			 rt.mSetInputGain(1, -144);
			 rt.mSetInputGain(2, -144);
			 rt.mSetCrossGain(2, 1, 0);
		 },
		 false, true},
		{"outputs 3 and 4 muted",
		 [&] {
			 rt.mSetOutputGain(3, -144);
			 rt.mSetOutputGain(4, -144);
		 },
		 false, true},
		{"every cross point to pair 0 closed",
		 [&] {
			 rt.mSetCrossGain(1, 1, -144);
			 rt.mSetCrossGain(1, 2, -144);
		 },
		 true, false},
		{"input 2 muted, input 1 closed to pair 1", [&] { rt.mSetInputGain(2, -144); }, false, true},
	};
	for (const auto& c : cases) {
		m.mInitAnalogRouter();
		c.set();
		EXPECT_EQ(armed(0), c.pair0) << c.what;
		EXPECT_EQ(armed(1), c.pair1) << c.what;
	}

	// Both pairs armed, then pink noise on strip 3 disarms pair 1 only.
	m.mInitAnalogRouter();
	rt.mSetInputGain(1, -144);
	rt.mSetOutputGain(3, -144);
	rt.mSetOutputGain(4, -144);
	ASSERT_TRUE(armed(0));
	ASSERT_TRUE(armed(1));
	// Noise from a strip counts as sound for its pair even though the router is closed. Switching
	// it off arms the pair again, because the router settings have not changed in between.
	m.mIN3()->mEnPN(true);
	EXPECT_TRUE(armed(0));
	EXPECT_FALSE(armed(1));
	m.mIN3()->mEnPN(false);
	EXPECT_TRUE(armed(0));
	EXPECT_TRUE(armed(1));
	m.mIN1()->mEnPN(true);
	EXPECT_FALSE(armed(0));
	EXPECT_TRUE(armed(1));
}

// On a board whose driver mutes the amplifiers through lines 507 and 499,
// the sound card's mute pulls down only the armed pair's line, and the
// line-guarded readers then stop reading that pair's sensors.
TEST_F(AmpModels, TheSoundCardsMuteReachesOnlyTheArmedPair)
{
	r.chip->setAmpMuteLines(507, 499);
	ampg1_4C m("/etc/korvane/amp4c.json", kPresets);
	// Both sensors get the full-scale count, which reads as 109 degrees, so a reading of 32 can
	// only come from the guard.
	r.root.write(iio(2) + "in_voltage2_raw", "4095\n");
	r.root.write(iio(2) + "in_voltage1_raw", "4095\n");
	r.chip->setGpio(507, 1);
	r.chip->setGpio(499, 1);
	m.mInitAnalogRouter();
	m.mAnalogRouter()->mSetInputGain(1, -144);
	ASSERT_TRUE(armed(0));
	ASSERT_FALSE(armed(1));

	r.chip->codecMute(true);
	EXPECT_EQ(r.chip->gpio(507), 0);
	EXPECT_EQ(r.chip->gpio(499), 1);
	// With its line low, pair AB gives the fixed values 32 for temperature and 1 for clip, while
	// CD still reads its sensor. Releasing the mute brings the 109 back.
	EXPECT_EQ(m.mGetTempAB(), 32);
	EXPECT_EQ(m.mGetTempCD(), 109);
	EXPECT_EQ(m.mGetClipAB1(), 1);
	r.chip->codecMute(false);
	EXPECT_EQ(m.mGetTempAB(), 109);
}

TEST_F(AmpModels, G2FourChannelArmsFromAllFourInputs)
{
	ampg2_4C m("/etc/korvane/ampg2_4c.json", kPresets);
	Router& rt = *m.mAnalogRouter();
	m.mInitAnalogRouter();
	// In the start map inputs 3 and 4 feed outputs 3 and 4. Muting input 3 leaves input 4 audible
	// on output 4; closing that cross point arms the pair, and opening input 4 to output 3 disarms
	// it again. Pair 0 is never touched and stays unarmed.
	rt.mSetInputGain(3, -144);
	EXPECT_FALSE(armed(1)) << "c(4,4) open";
	rt.mSetCrossGain(4, 4, -144);
	EXPECT_TRUE(armed(1)) << "only c(3,3) open";
	rt.mSetCrossGain(4, 3, 0);
	EXPECT_FALSE(armed(1)) << "c(4,3) open";
	EXPECT_FALSE(armed(0));
}

// --- standby ----------------------------------------------------------------

TEST_F(AmpModels, G1StandbyPollFollowsTheFlagsWhenEnabled)
{
	ampg1_2C m("/etc/korvane/amp2c.json", kPresets);
	r.root.write(iio(1) + "in_voltage2_raw", "4095\n");
	r.chip->setGpio(507, 1);
	EXPECT_EQ(r.chip->gpio(508), 1);
	EXPECT_EQ(m.mGetTempAB(), 109);

	m.mSetAmpStandbyEnable(true);
	r.chip->setWord(2073, kOne);  // inverted: silence detected
	std::string out = logged([&] { m.mPollAmpStandby(); });
	EXPECT_THAT(out, HasSubstr("STBY On"));
	EXPECT_EQ(r.chip->gpio(508), 0);
	EXPECT_EQ(m.mGetTempAB(), 32);
	EXPECT_EQ(m.mGetClipAB1(), 1);

	r.chip->setWord(2073, 0);
	out = logged([&] { m.mPollAmpStandby(); });
	EXPECT_THAT(out, HasSubstr("STBY Off"));
	EXPECT_EQ(r.chip->gpio(508), 1);

	r.chip->setWord(2073, kOne);
	r.chip->setGpio(500, 0);
	m.mSetAmpStandbyEnable(false);
	m.mPollAmpStandby();
	EXPECT_EQ(r.chip->gpio(508), 1);
	EXPECT_EQ(r.chip->gpio(500), 0) << "the two-channel poll leaves line 500 alone";
}

TEST_F(AmpModels, G1FourChannelPollDrivesBothLines)
{
	ampg1_4C m("/etc/korvane/amp4c.json", kPresets);
	m.mSetAmpStandbyEnable(true);
	r.chip->setWord(2073, 0);
	r.chip->setWord(2072, kOne);
	m.mPollAmpStandby();
	EXPECT_EQ(r.chip->gpio(508), 1);
	EXPECT_EQ(r.chip->gpio(500), 0);
	r.chip->setGpio(499, 1);
	EXPECT_EQ(m.mGetTempCD(), 32);
	m.mSetAmpStandbyEnable(false);
	m.mPollAmpStandby();
	EXPECT_EQ(r.chip->gpio(500), 1);
}

// --- G2 -----------------------------------------------------------------------

TEST_F(AmpModels, G2TwoChannelKeepsStrips3And4Muted)
{
	const std::string path = "/etc/korvane/ampg2_2c.json";
	// These words must hold after construction and again after loading a file that asks for the
	// opposite.
	auto check = [&] {
		EXPECT_EQ(r.chip->word(2087), kOne);
		EXPECT_EQ(r.chip->word(2084), kOne);
		EXPECT_EQ(r.chip->word(2081), 0u);
		EXPECT_EQ(r.chip->word(2078), 0u);
	};
	{
		ampg2_2C m(path, kPresets);
		check();
		EXPECT_FALSE(m.mGetAmpStandbyEnable());
		EXPECT_TRUE(m.mGetAmpMuteEnable());
		EXPECT_EQ(position(2214, 1), 1);
		EXPECT_EQ(position(2218, 1), 0);
	}
	// A file that tries to unmute strip 3 changes nothing.
	std::string text = file(path);
	// Puts a record for strip 3 in front of In1. The two-channel model neither applies it nor
	// keeps it when the file is rewritten.
	text.replace(text.find("\"In1\""), 5, "\"In3\": {\"Mute\": {\"Mute\": false}}, \"In1\"");
	r.root.write(path, text);
	ampg2_2C again(path, kPresets);
	check();
	EXPECT_THAT(file(path), Not(HasSubstr("\"In3\"")));
}

TEST_F(AmpModels, G2StandbyAndMuteEnableSetTheirSwitches)
{
	{
		ampg2_4C m("/etc/korvane/ampg2_4c.json", kPresets);
		// Enabled is position 0 and disabled is position 1, for standby and mute alike. Standby
		// uses the switches at 2214 and 2210, mute those at 2218 and 2206, one for each pair.
		EXPECT_EQ(m.mSetAmpStandbyEnable(true), 0);
		EXPECT_EQ(position(2214, 1), 0);
		EXPECT_EQ(position(2210, 1), 0);
		m.mSetAmpMuteEnable(false);
		EXPECT_EQ(position(2218, 1), 1);
		EXPECT_EQ(position(2206, 1), 1);
		EXPECT_TRUE(m.mGetAmpStandbyEnable());
		EXPECT_FALSE(m.mGetAmpMuteEnable());
	}
	ampg2_2C m("/etc/korvane/ampg2_2c.json", kPresets);
	// Standby is enabled before the mark, so the disabling recorded after it is a real change of
	// position. The two-channel model may write only the first pair's switch; 2210 belongs to the
	// second pair.
	m.mSetAmpStandbyEnable(true);
	const auto mark = r.chip->mark();
	m.mSetAmpStandbyEnable(false);
	const auto touched = addressesSince(mark);
	EXPECT_TRUE(touched.count(2214) || touched.count(2215));
	EXPECT_FALSE(touched.count(2210) || touched.count(2211));
	EXPECT_EQ(position(2214, 1), 1);
}

TEST_F(AmpModels, G2LineGuardedReaders)
{
	ampg2_4C m("/etc/korvane/ampg2_4c.json", kPresets);
	r.root.write(iio(4) + "in_voltage2_raw", "4095\n");
	EXPECT_EQ(m.mGetTempAB(), 109);
	r.line(506, "in", "0");
	EXPECT_EQ(m.mGetClipAB1(), 0);
	r.line(508, "in", "0");
	EXPECT_EQ(m.mGetTempAB(), 32);
	EXPECT_EQ(m.mGetClipAB1(), 1);
}

// --- preset names -------------------------------------------------------------

template <class Model>
void presetNameModes(AmpModels& t, ChipRoot& r, const std::string& path, bool rewrites)
{
	Model m(path, kPresets);
	auto& names = m.mPresetList()->mGetPresetNamesList();
	ASSERT_FALSE(names.empty());
	const std::string name = names.front();
	// Mode 1 leaves the other strip's preset name alone, modes 0 and 2 clear it. The strip passed
	// in keeps its name in each mode.
	for (int mode : {0, 1, 2}) {
		ASSERT_EQ(m.mIN1()->mSetPreset(name), 0);
		ASSERT_EQ(m.mIN2()->mSetPreset(name), 0);
		// Written after both presets are set, so that only the name change below can replace the
		// marker. If it survives, the model did not rewrite its file.
		r.root.write(path, "marker");
		m.mChangePresetName(*m.mIN1(), mode);
		EXPECT_EQ(m.mIN2()->mGetPresetName(), mode == 1 ? name : "") << mode;
		EXPECT_EQ(m.mIN1()->mGetPresetName(), name) << mode;
		if (rewrites) {
			EXPECT_THAT(r.root.read(path), HasSubstr("\"PresetName\"")) << mode;
		} else {
			EXPECT_EQ(r.root.read(path), "marker") << mode;
		}
	}
	(void)t;
}

TEST_F(AmpModels, ChangePresetNameModesG1DoesNotRewriteG2Does)
{
	presetNameModes<ampg1_2C>(*this, r, "/etc/korvane/amp2c.json", false);
	presetNameModes<ampg2_2C>(*this, r, "/etc/korvane/ampg2_2c.json", true);
}

// --- routers ----------------------------------------------------------------

TEST_F(AmpModels, RoutersRouteNothingAfterConstruction)
{
	AmpRouterG12C g1;
	AmpRouterG24C g2;
	AmpRouter4C early;
	for (AmpRouter* rt : std::initializer_list<AmpRouter*>{&g1, &g2, &early})
		for (uint8_t o = 1; o <= 4; ++o) {
			// Map value 0 means no input. Outputs count from 1 here, while the matrix counts
			// inputs and outputs from 0, hence the subtraction below.
			EXPECT_EQ(rt->mGetOutputMap(o), 0);
			for (uint8_t i = 0; i < 4; ++i)
				EXPECT_EQ(rt->mMatrix()->mGetCrossGain(i, static_cast<uint8_t>(o - 1)), -144);
		}
	EXPECT_EQ(position(2132, 3), 0);
	EXPECT_EQ(position(1959, 1), 0);
}

TEST_F(AmpModels, RouterMapsAndRefuses)
{
	AmpRouterG12C two;
	auto mark = r.chip->mark();
	std::string out = logged([&] { EXPECT_EQ(two.mMapInput(2, 1), 0); });
	EXPECT_THAT(out, HasSubstr("Mapping Input 2 to Output 1"));
	EXPECT_EQ(two.mMatrix()->mGetCrossGain(1, 0), 0);
	EXPECT_EQ(two.mMatrix()->mGetCrossGain(0, 0), -144);
	// Output 1's cross points start at 57, with input 1 at 57 and input 2 at 58. Mapping input 2
	// closes the first and opens the second, and no other output's words may be written.
	EXPECT_EQ(addressesSince(mark), (std::set<uint16_t>{53 + 4 + 0, 53 + 4 + 1}));
	EXPECT_EQ(two.mGetOutputMap(1), 2);

	mark = r.chip->mark();
	// Both routers refuse an unknown input with 2, but the two-channel one does so without a log
	// line, unlike the four-channel one below.
	out = logged([&] { EXPECT_EQ(two.mMapInput(3, 1), 2); });
	EXPECT_EQ(out, "");
	AmpRouterG14C four;
	mark = r.chip->mark();
	out = logged([&] { EXPECT_EQ(four.mMapInput(5, 1), 2); });
	EXPECT_THAT(out, HasSubstr("Mapping Input Invalid"));
	EXPECT_TRUE(r.chip->writesSince(mark).empty());

	// The values 6 and -145 lie outside the accepted gain range, and output 3 does not exist on
	// the two-channel router. Each refusal must happen before anything is written to the chip.
	EXPECT_EQ(four.mSetOutputGain(1, 6), 2);
	EXPECT_EQ(four.mSetOutputGain(1, -145), 2);
	EXPECT_EQ(two.mSetOutputGain(3, 0), 2);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());
	EXPECT_EQ(four.mSetOutputGain(1, 0), 0);

	EXPECT_EQ(two.mResetChannel(3), 2);
	EXPECT_EQ(four.mResetChannel(3), 0);

	// Counting the read requests shows that an invalid channel is turned down without asking the
	// chip; a false answer alone could also mean silence.
	const auto reads = r.chip->requests(DspRequest::ReadParam);
	EXPECT_FALSE(two.mGetSignalPresent(3));
	EXPECT_FALSE(four.mGetSignalPresent(0));
	EXPECT_EQ(r.chip->requests(DspRequest::ReadParam), reads);
	r.chip->setWord(146, 0);  // inverted flag: signal
	EXPECT_TRUE(four.mGetSignalPresent(3));
	EXPECT_GT(r.chip->requests(DspRequest::ReadParam), reads);

	EXPECT_EQ(four.mSetOuput4(2), 0);
	EXPECT_EQ(position(2156, 3), 2);
	EXPECT_EQ(four.mSetOuput4(3), 2) << "the routers use positions 0-2 only";
}

// --- early amplifiers ---------------------------------------------------------

TEST_F(AmpModels, EarlyTwoChannelOnAnArrayFile)
{
	const std::string path = "/etc/korvane/early2c.json";
	// An array is valid JSON but has no members to look up, so the model must cope with a root
	// that is not an object and write a proper record in its place.
	r.root.write(path, "[]");
	amp2c m(path);
	rapidjson::Document d;
	d.Parse(file(path).c_str());
	ASSERT_TRUE(d.IsObject());
	ASSERT_TRUE(d.HasMember("amp2c"));
	std::vector<std::string> keys;
	for (auto& member : d["amp2c"].GetObject())
		keys.push_back(member.name.GetString());
	EXPECT_THAT(keys, ElementsAre("In1", "In2", "In5", "AnalogModeCH1", "AnalogModeCH2"));
	// Each text parses but lacks the amp2c record, so loading returns 2. The file is still
	// replaced by a whole one.
	for (const char* text : {"[]", "7", "{}", "{\"amp4c\": {}}"}) {
		r.root.write(path, text);
		EXPECT_EQ(m.mDeserialize(), 2) << text;
		EXPECT_THAT(file(path), HasSubstr("\"amp2c\"")) << text;
	}
	r.root.write(path, "7");
	amp2c scalar(path);
	EXPECT_THAT(file(path), HasSubstr("\"amp2c\""));
}

TEST_F(AmpModels, EarlyModelsRouteAndArm)
{
	amp4c m("/etc/korvane/early4c.json");
	EXPECT_TRUE(armed(0));
	EXPECT_TRUE(armed(1));
	EXPECT_EQ(m.mGetOutputMap(2), 2);
	auto mark = r.chip->mark();
	EXPECT_EQ(m.mMapInput(1, 5), 2);
	EXPECT_TRUE(r.chip->writesSince(mark).empty());
	EXPECT_EQ(m.mMapInput(3, 1), 0);
	EXPECT_EQ(m.mGetOutputMap(1), 3);

	// Pair 0 starts armed with both channels in mode 0. Moving channel 1 to mode 1 disarms it, and
	// going back to 0 further down arms it again. The braces select the numeric form of the
	// setter, as opposed to the one taking a name.
	EXPECT_EQ(m.mSetAnalogModeCh1(uint8_t{1}), 0);
	EXPECT_EQ(m.mSetAnalogModeCh2(uint8_t{0}), 1);
	EXPECT_FALSE(armed(0));
	m.mSetAnalogModeCh1(std::string("Analog2"));
	EXPECT_EQ(position(1931, 1), 1);
	m.mSetAnalogModeCh1(uint8_t{0});
	EXPECT_TRUE(armed(0));

	// One open channel is enough to disarm the pair; it is armed again only after both are muted.
	m.mMuteAnalog1(false);
	m.mMuteAnalog2(true);
	EXPECT_FALSE(armed(0));
	m.mMuteAnalog1(true);
	m.mMuteAnalog2(true);
	EXPECT_TRUE(armed(0));

	amp2c two("/etc/korvane/early2c.json");
	EXPECT_EQ(two.mMapInput(3, 1), 2);
	// The two-channel model does not take this name over: the channel still reports None.
	two.mSetAnalogModeCh1(std::string("Analog2"));
	EXPECT_EQ(two.mGetAnalogModeCh1(), "None");
}

// --- process-wide instances and a second process -------------------------------

// The process-wide object lives as long as its process, so each check runs
// in a child of its own.
template <class F>
int inChild(F f)
{
	const pid_t pid = fork();
	// Leaving through _exit skips the exit handlers and static destructors copied from the test
	// process. A true result becomes exit status 0 and a false one 1; the parent returns -1 if a
	// signal ended the child.
	if (pid == 0)
		_exit(f() ? 0 : 1);
	int status = 0;
	waitpid(pid, &status, 0);
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(AmpModels, FirstInstanceCallerDecidesTheFile)
{
	EXPECT_EQ(inChild([&] {
			  // The first call builds the object and fixes its file; a later call returns the same
			  // object and its arguments have no effect. The file is written into the root shared
			  // with the parent, which is why the parent can look for it afterwards.
			  auto* a = ampg1_4C::mGetInstance("/etc/korvane/mine.json", kPresets);
			  auto* b = ampg1_4C::mGetInstance();
			  return a == b && b->mGetSettingsPath() == "/etc/korvane/mine.json";
		  }),
		  0);
	EXPECT_TRUE(r.root.exists("/etc/korvane/mine.json"));
	EXPECT_FALSE(r.root.exists("/etc/korvane/amp4c.json"));
	EXPECT_EQ(inChild([&] {
			  auto* a = ampg2_2C::mGetInstance();
			  return a == ampg2_2C::mGetInstance("/x.json", "/y/") &&
				 a->mGetSettingsPath() == "/etc/korvane/ampg2_2c.json";
		  }),
		  0);
	EXPECT_TRUE(r.root.exists("/etc/korvane/ampg2_2c.json"));
}

TEST_F(AmpModels, TwoProcessesBuildTheSameModelOnOneChip)
{
	const std::string path = "/etc/korvane/amp4c.json";
	// The fork comes before this process builds its model, so the peer starts without a copy, and
	// both then construct at the same time. If the peer program cannot be started, the child exits
	// with 127 and the status check below fails.
	const pid_t peer = fork();
	if (peer == 0) {
		execl(DSP_CHIP_PEER, DSP_CHIP_PEER, "model", "ampg1_4c", path.c_str(), kPresets.c_str(),
		      static_cast<char*>(nullptr));
		_exit(127);
	}
	std::string mine;
	{
		ampg1_4C m(path, kPresets);
		mine = file(path);
	}
	int status = 0;
	ASSERT_EQ(waitpid(peer, &status, 0), peer);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	// Whoever wrote last, the file is whole and the chip holds the start map.
	EXPECT_EQ(file(path), mine);
	// The start map on the chip: the first mono switch at position 1, input 1 open to output 1 at
	// address 57, and input 2 closed to it at 58.
	EXPECT_EQ(position(2164, 1), 1);
	EXPECT_EQ(r.chip->word(53 + 4), kOne);
	EXPECT_EQ(r.chip->word(53 + 4 + 1), gainWord(-144, false));
}

}  // namespace
