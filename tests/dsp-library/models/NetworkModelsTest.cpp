// The network-amplifier, two-port, link-speaker and desk-station models on a
// fresh test root: their settings files against golden files, the power
// limits the AT and PoE class lines choose, the source switch and signal
// detection of the routers, and the link speaker's mixer points.
//
// The models are built through their constructors, so each test's objects
// go with its chip; the process-wide mGetInstance objects are built in a
// child process (a death test), which never outlives its chip either.
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "ChipRoot.h"
#include "zeltadsp/NetworkModelAddresses.h"
#include "zeltadsp/ProgramDownload.h"
#include "zeltadsp/krlnk25p2.h"
#include "zeltadsp/krrkt07.h"
#include "zeltadsp/krzr25.h"
#include "zeltadsp/krzr450p.h"
#include "zeltadsp/krzr450pRouter.h"
#include "zeltadsp/krzr45.h"
#include "zeltadsp/krzr45Router.h"
#include "zeltadsp/krzr55.h"

using namespace zeltadsp::addresses;
using ::testing::HasSubstr;
using ::testing::Not;
using zeltadsp::DspRequest;

namespace {

// With DSP_REGENERATE_GOLDEN set the golden file is written from what the
// library saved (review the difference before committing it).
std::string golden(const std::string& name, const std::string& saved)
{
	// When the variable is set, the saved text is written first and then read back, so the
	// comparison in the caller holds by construction. The temporary stream closes at the end of
	// its statement, before the read.
	const std::string path = std::string(DSP_SETTINGS_GOLDEN) + "/" + name;
	if (std::getenv("DSP_REGENERATE_GOLDEN"))
		std::ofstream(path, std::ios::binary) << saved;
	return testsupport::readFile(path);
}

size_t count(const std::string& text, const std::string& what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

// Turns a threshold in dB into the word expected on the chip: first the linear factor, then the
// fixed-point form. Tests compare chip words with this instead of literal numbers.
uint32_t thresholdWord(int dB)
{
	return zeltadsp::toFixed(zeltadsp::dBToLinear(static_cast<float>(dB)), true);
}

// Lays out what the models need at their start: the settings folder, the resistance files, the
// input lines and the program images. Each test gets its own set, so a test only states what
// differs from it.
class NetworkModels : public ::testing::Test {
protected:
	NetworkModels()
	{
		r.root.mkdir("/etc/korvane");
		for (int device : {0, 1})
			r.root.write("/sys/bus/iio/devices/iio:device" + std::to_string(device) + "/out_resistance0_raw", "");
		// The default for every test: all lines at 1, which the tables below pair with power mode
		// 0 and PoE class 3, the cases with the lower speaker limits.
		lines("1", "1", "1", "1");
		// Only the first pair is spelled out, because the list takes its element type from it. The
		// number is the core value that install() places in the program's configuration image.
		for (auto [program, core] : {std::pair{"KRZR25", 0x01D8}, {"KRZR45", 0x01D8}, {"KRZR450P", 0x01D8},
					     {"KRLNK25P2", 0x01D8}, {"KRRKT07", 0x01D8}, {"KRZR55", 0x0158}})
			install(program, static_cast<uint16_t>(core));
	}

	// The AT line and the PoE class lines T0, T1, T2.
	void lines(const std::string& at, const std::string& t0, const std::string& t1, const std::string& t2)
	{
		// The strings reach the lines as given, so a test can also set text that is no level, such
		// as "junk".
		r.line(64, "in", at);
		r.line(86, "in", t0);
		r.line(88, "in", t1);
		r.line(89, "in", t2);
	}
	void unexport(uint32_t line)
	{
		// Takes the line's whole folder away, which is a different case from a line whose value
		// makes no sense.
		std::filesystem::remove_all(r.root.path("/sys/class/gpio/gpio" + std::to_string(line)));
	}

	// Images of the program's sizes, so that the download reports nothing.
	void install(const std::string& program, uint16_t core)
	{
		for (const auto& f : zeltadsp::dspProgramImages(program)) {
			std::string bytes(f.size, '\0');
			// The images are zeros of the right size. Only the configuration image carries
			// content: the core value, high byte first, so 0x01D8 is stored as 01 D8.
			if (f.path.find("HWCONFIGURATION") != std::string::npos) {
				bytes[0] = static_cast<char>(core >> 8);
				bytes[1] = static_cast<char>(core);
			}
			r.root.write(f.path, bytes);
		}
	}

	std::string file(const std::string& path) const { return r.root.read(path); }

	rapidjson::Document json(const std::string& path) const
	{
		rapidjson::Document d;
		d.Parse(file(path).c_str());
		return d;
	}

	// As a fixture member it outlives the models a test creates, since those are locals of the
	// test body.
	ChipRoot r;
};

// A row for each model that keeps a settings file. The name is also the file's top node and the
// stem of the golden file, and members lists the node's keys in the order they are saved.
struct ModelCase {
	const char* name;
	const char* path;
	std::function<std::shared_ptr<void>(const std::string&)> build;
	std::vector<const char*> members;
};

// A shared_ptr<void> made from make_shared still destroys the object as a T, so the table can hold
// models without naming a common base.
template <class T>
std::function<std::shared_ptr<void>(const std::string&)> builder()
{
	return [](const std::string& path) { return std::shared_ptr<void>(std::make_shared<T>(path)); };
}

const std::vector<ModelCase>& models()
{
	static const std::vector<ModelCase> table = {
		{"krzr25", "/etc/korvane/zr25p.json", builder<krzr25>(),
		 {"SpkMute", "LineMute", "SpkVol", "LineVol", "POEMode", "Ch1"}},
		{"krzr45", "/etc/korvane/zr45p.json", builder<krzr45>(),
		 {"SpkMute", "LineMute", "SpkVol", "LineVol", "POEMode", "Ch1", "In1"}},
		{"krzr450p", "/etc/korvane/zr450p.json", builder<krzr450p>(), {"In1", "In2", "Out1", "Out2"}},
		{"krlnk25p2", "/etc/korvane/kr-lnk25p2.json", builder<krlnk25p2>(),
		 {"Ch1", "SpkMute", "SpkLimiter", "SpkVol", "SpkSD", "LineMute", "LineVol"}},
		{"krrkt07", "/etc/korvane/kr-rkt07.json", builder<krrkt07>(),
		 {"Ch1", "SpkMute", "SpkLimiter", "SpkVol", "SpkSD", "LineMute", "LineVol", "InputChannel",
		  "Speaker Threshold"}},
	};
	return table;
}

TEST_F(NetworkModels, EachModelWritesItsGoldenFileAndReloadsItWithoutAnError)
{
	for (const auto& m : models()) {
		SCOPED_TRACE(m.name);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		// Built and destroyed in one statement, so only the file is left for the reload.
		m.build(m.path).reset();
		std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
		EXPECT_THAT(out, Not(HasSubstr("Error"))) << "first start";
		EXPECT_EQ(file(m.path), golden(std::string(m.name) + ".json", file(m.path)));

		const std::string first = file(m.path);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		m.build(m.path).reset();
		out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
		EXPECT_THAT(out, Not(HasSubstr("Error"))) << "reload";
		EXPECT_EQ(file(m.path), first);

		const auto d = json(m.path);
		// An assertion, because the member loop below needs the top node to exist.
		ASSERT_TRUE(d.IsObject() && d.MemberCount() == 1 && d.HasMember(m.name));
		std::vector<std::string> members;
		for (auto it = d[m.name].MemberBegin(); it != d[m.name].MemberEnd(); ++it)
			members.push_back(it->name.GetString());
		// Compares whole vectors, so an extra, a missing or a reordered key fails alike.
		EXPECT_EQ(members, std::vector<std::string>(m.members.begin(), m.members.end()));
	}
}

// Parses but is not the model's: nothing applied, result 2, file rewritten.
TEST_F(NetworkModels, AFileWithoutTheTopNodeOrWithAScalarIsRewritten)
{
	for (const auto& m : models()) {
		SCOPED_TRACE(m.name);
		auto model = m.build(m.path);
		const std::string good = file(m.path);
		for (const std::string text : {"{}", "[1, 2]", "{\"other\": {}}", "7", "\"text\"", "null"}) {
			SCOPED_TRACE(text);
			r.root.write(m.path, text);
			// Here the bad file is met by a constructor, not by a reload. No setting was changed
			// before, so the new model has to produce the same file as the first start.
			std::shared_ptr<void> again = m.build(m.path);
			EXPECT_EQ(file(m.path), good);
		}
	}
}

TEST_F(NetworkModels, DeserializeReportsAMissingTopNodeAndAScalar)
{
	krzr25 zr25("/etc/korvane/zr25p.json");
	krzr45 zr45("/etc/korvane/zr45p.json");
	krzr450p zr450p("/etc/korvane/zr450p.json");
	krlnk25p2 lnk("/etc/korvane/kr-lnk25p2.json");
	krrkt07 rkt("/etc/korvane/kr-rkt07.json");
	// The models have different types, so the list is spelled out as pointers to their common
	// base; the loop needs only the settings interface.
	for (zeltadsp::SettingsModel* m : std::initializer_list<zeltadsp::SettingsModel*>{&zr25, &zr45, &zr450p, &lnk, &rkt}) {
		SCOPED_TRACE(m->mGetTopNode());
		// The desk station's tuning reaches the file on the next write.
		ASSERT_EQ(m->mSerialize(), 0);
		const std::string good = file(m->mGetSettingsPath());
		// One object without the top node and one bare number: both parse, and both must answer 2.
		for (const std::string text : {"{}", "42"}) {
			r.root.write(m->mGetSettingsPath(), text);
			EXPECT_EQ(m->mDeserialize(), 2) << text;
			EXPECT_EQ(file(m->mGetSettingsPath()), good) << text;
		}
	}
}

// What one reading of the AT line should lead to: the limiter threshold and the attenuation in dB,
// and the power mode.
struct ATCase {
	const char* at;	 // nullptr: the line is not exported
	int threshold, attenuation, poeMode;
};

// A 0 on the line selects mode 1 with the higher limits, here -17 and -21. A 1 selects mode 0 with
// -21 and -24, and a line that is absent or unreadable is treated as a 1, so doubt leads to the
// lower power.
const std::vector<ATCase> kZR25AT = {{"1", -21, -24, 0}, {"0", -17, -21, 1}, {nullptr, -21, -24, 0}, {"x", -21, -24, 0}};
// The desk station follows the same rule with its own thresholds; its unreadable case is an empty
// value.
const std::vector<ATCase> kRKT07AT = {{"1", -10, -24, 0}, {"0", -7, -21, 1}, {nullptr, -10, -24, 0}, {"", -10, -24, 0}};

TEST_F(NetworkModels, TheATLineSetsTheZR25SpeakerLimit)
{
	const std::string path = "/etc/korvane/zr25p.json";
	for (const auto& c : kZR25AT) {
		SCOPED_TRACE(c.at ? c.at : "not exported");
		if (c.at)
			r.line(64, "in", c.at);
		else
			unexport(64);
		// A file from a unit with the other mode: never read.
		r.root.write(path, std::string("{\"krzr25\": {\"POEMode\": ") + (c.poeMode ? "0" : "1") + "}}");
		testing::internal::CaptureStdout();
		krzr25 m(path);
		const std::string out = testing::internal::GetCapturedStdout();
		// The two words use different conversions: the threshold goes through the linear factor
		// above, the attenuation through gainWord.
		EXPECT_EQ(r.chip->word(kZR25SpkLimiter), thresholdWord(c.threshold));
		EXPECT_EQ(r.chip->word(kZR25SpkNegVol), gainWord(c.attenuation, true));
		// The file was given the opposite mode, so finding the expected one shows that the line
		// decided and the result was saved.
		EXPECT_EQ(json(path)["krzr25"]["POEMode"].GetUint(), static_cast<unsigned>(c.poeMode));
		// The message must appear once for an absent or unreadable line and not at all for a clean
		// 0 or 1.
		const bool unreadable = !c.at || (std::string(c.at) != "0" && std::string(c.at) != "1");
		EXPECT_EQ(count(out, "AT line 64 cannot be read"), unreadable ? 1u : 0u) << out;
	}
}

TEST_F(NetworkModels, TheATLineSetsTheDeskStationSpeakerLimit)
{
	const std::string path = "/etc/korvane/kr-rkt07.json";
	for (const auto& c : kRKT07AT) {
		SCOPED_TRACE(c.at ? c.at : "not exported");
		if (c.at)
			r.line(64, "in", c.at);
		else
			unexport(64);
		// Each case has to be a first start. A threshold of -10 saved by the case before would
		// otherwise hold, because a lower limit from the file is kept even where the line allows
		// -7.
		std::filesystem::remove(r.root.path(path));
		testing::internal::CaptureStdout();
		krrkt07 m(path);
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(r.chip->word(kRKT07SpkLimiter), thresholdWord(c.threshold));
		EXPECT_EQ(m.mSpkLimiter()->mGetThreshold(), c.threshold);
		EXPECT_EQ(r.chip->word(kRKT07SpkNegVol), gainWord(c.attenuation, true));
		EXPECT_EQ(m.mSpkNegVol()->mGetVolume(), c.attenuation);
		EXPECT_EQ(m.mGetPOEMode(), c.poeMode);
		// The getter knows the mode, but this model does not write it to its file, unlike the
		// krzr25 and krzr45.
		EXPECT_FALSE(json(path)["krrkt07"].HasMember("POEMode"));
		const bool unreadable = !c.at || std::string(c.at).empty();
		EXPECT_EQ(count(out, "AT line 64 cannot be read"), unreadable ? 1u : 0u) << out;
	}
}

// A file written on the higher-power source keeps its speaker limit, but
// never above what the present source allows.
TEST_F(NetworkModels, TheDeskStationRunsAtMostItsSourcesSpeakerLimit)
{
	const std::string path = "/etc/korvane/kr-rkt07.json";
	r.line(64, "in", "0");
	{
		krrkt07 m(path);
		EXPECT_EQ(m.mSpkLimiter()->mGetThreshold(), -7);
	}
	r.line(64, "in", "1");
	{
		krrkt07 m(path);
		// The lower of the two limits counts: the file says -7, this source allows -10, so -10
		// runs.
		EXPECT_EQ(m.mSpkLimiter()->mGetThreshold(), -10);
		EXPECT_EQ(r.chip->word(kRKT07SpkLimiter), thresholdWord(-10));
		// Now a limit below both sources' maximum, saved so that the next start finds it. With the
		// line back at 0 the choice is between -20 and -7, and -20 stays.
		m.mSpkLimiter()->mSetThreshold(-20);
		m.mSerialize();
	}
	r.line(64, "in", "0");
	krrkt07 m(path);
	EXPECT_EQ(m.mSpkLimiter()->mGetThreshold(), -20) << "a lower limit from the file stays";
}

// A reload of the file keeps the limit this start allows, as the start
// itself does, and the file written at the start holds it too.
TEST_F(NetworkModels, TheDeskStationLimitHoldsOnAReloadOfItsFile)
{
	const std::string path = "/etc/korvane/kr-rkt07.json";
	r.line(64, "in", "0");
	{
		krrkt07 m(path);
	}
	EXPECT_EQ(json(path)["krrkt07"]["SpkLimiter"]["Threshold"].GetInt(), -7);
	r.line(64, "in", "1");
	krrkt07 m(path);
	// The reduced limit is already in the file after the start, without a separate save.
	EXPECT_EQ(json(path)["krrkt07"]["SpkLimiter"]["Threshold"].GetInt(), -10);
	// All three values lie above the allowed -10, from just over it to far beyond, and each has to
	// come out as -10 on the object, on the chip and in the rewritten file.
	for (int inFile : {-7, 0, 24}) {
		SCOPED_TRACE(inFile);
		rapidjson::Document d = json(path);
		d["krrkt07"]["SpkLimiter"]["Threshold"].SetInt(inFile);
		rapidjson::StringBuffer text;
		rapidjson::Writer<rapidjson::StringBuffer> w(text);
		d.Accept(w);
		r.root.write(path, text.GetString());
		m.mDeserialize();
		EXPECT_EQ(m.mSpkLimiter()->mGetThreshold(), -10);
		EXPECT_EQ(r.chip->word(kRKT07SpkLimiter), thresholdWord(-10));
		EXPECT_EQ(json(path)["krrkt07"]["SpkLimiter"]["Threshold"].GetInt(), -10);
	}
}

// The desk station reads "POEMode" from a file that holds it; the limits
// still follow the line.
TEST_F(NetworkModels, TheDeskStationTakesAFilesPOEModeButNotItsLimits)
{
	const std::string path = "/etc/korvane/kr-rkt07.json";
	// The line reads 1, which means mode 0, while the file claims mode 1. The getter then reports
	// the file's 1, but the limits remain the -10 and -24 of mode 0.
	r.root.write(path, "{\"krrkt07\": {\"POEMode\": 1}}");
	// The level is raised for the construction alone, because the file lacks nearly every member
	// and the messages about that are not under test.
	CLog::SetLevel(100);
	krrkt07 m(path);
	CLog::SetLevel(2);
	EXPECT_EQ(m.mGetPOEMode(), 1);
	EXPECT_EQ(m.mSpkLimiter()->mGetThreshold(), -10);
	EXPECT_EQ(m.mSpkNegVol()->mGetVolume(), -24);
}

// One combination of the three class lines with the class it should yield and the speaker limit in
// dB that follows from it.
struct PoECase {
	const char *t0, *t1, *t2;  // nullptr: not exported
	int poeClass, limit;
};

TEST_F(NetworkModels, ThePoEClassLinesSetTheZR45SpeakerLimit)
{
	// Classes 6 and 8 allow -4, class 4 allows -7 and class 3 allows -11. A combination that names
	// no class, such as 0 0 1, gives class 0 and the lowest limit. So does an unreadable line: 0 0
	// 0 would be class 8, but with the middle line absent the result is 0 and -11.
	const std::vector<PoECase> cases = {
		{"1", "1", "1", 3, -11}, {"0", "1", "1", 4, -7}, {"1", "1", "0", 4, -7},   {"1", "0", "0", 6, -4},
		{"0", "1", "0", 6, -4},	 {"0", "0", "0", 8, -4}, {"0", "0", "1", 0, -11},  {"1", "0", "1", 0, -11},
		{"0", nullptr, "0", 0, -11}, {"junk", "0", "0", 0, -11},
	};
	const std::string path = "/etc/korvane/zr45p.json";
	for (const auto& c : cases) {
		const std::string name = std::string(c.t0) + " " + (c.t1 ? c.t1 : "-") + " " + c.t2;
		SCOPED_TRACE(name);
		// All lines are set first and the middle one is taken away afterwards, so nothing is left
		// of the case before.
		lines("1", c.t0, c.t1 ? c.t1 : "0", c.t2);
		if (!c.t1)
			unexport(88);
		// No row expects 5, so the check on the saved class fails if the file's value is ever
		// used.
		r.root.write(path, "{\"krzr45\": {\"POEMode\": 5}}");
		testing::internal::CaptureStdout();
		krzr45 m(path);
		const std::string out = testing::internal::GetCapturedStdout();
		EXPECT_EQ(r.chip->word(kZR45SpkLimiter), thresholdWord(c.limit));
		// On this model one number serves as both the limiter threshold and the attenuation.
		EXPECT_EQ(r.chip->word(kZR45SpkNegVol), gainWord(c.limit, true));
		EXPECT_EQ(json(path)["krzr45"]["POEMode"].GetUint(), static_cast<unsigned>(c.poeClass));
		// A readable combination without a class is not reported; the message is for lines that
		// give no valid level.
		const bool unreadable = !c.t1 || std::string(c.t0) == "junk";
		EXPECT_EQ(count(out, "PoE class line"), unreadable ? 1u : 0u) << out;
		if (!c.t1) {
			EXPECT_THAT(out, HasSubstr("PoE class line 88 cannot be read"));
		}
	}
}

TEST_F(NetworkModels, TheZR45SourceSwitchAndItsRouter)
{
	krzr45 m("/etc/korvane/zr45p.json");
	EXPECT_TRUE(m.mGetSWPosNet());
	// Building the router moves the switch by itself: the model's query turns false at once, and
	// setting the NETWORK mode afterwards answers 1 for unchanged.
	KRZR45PRouter router;
	EXPECT_FALSE(m.mGetSWPosNet());
	EXPECT_EQ(router.mSetMode(eKRZR45RouterSW_NETWORK), 1);
	auto mark = r.chip->mark();
	// A real change answers 0 and writes two neighbouring words, the first set to 0x00800000 and
	// the second to 0.
	EXPECT_EQ(router.mSetMode(eKRZR45RouterSW_Default), 0);
	EXPECT_EQ(r.chip->writesSince(mark),
		  (std::vector<zeltadsp::DspWordWrite>{{kZR45InputSwitch, 0x00800000u}, {kZR45InputSwitch + 1, 0}}));
	mark = r.chip->mark();
	EXPECT_EQ(router.mSetMode(eKRZR45RouterSW_Default), 1);
	EXPECT_EQ(r.chip->writesSince(mark).size(), 2u) << "both position words, every time";
	EXPECT_TRUE(m.mGetSWPosNet());

	r.chip->setCapture(kZR45RouterSignalPresent, 0);
	EXPECT_TRUE(router.mGetSignalPresent()) << "the flag is inverted";
	r.chip->setCapture(kZR45RouterSignalPresent, 0x080000);
	EXPECT_FALSE(router.mGetSignalPresent());
}

TEST_F(NetworkModels, TheZR450PRouterReadsOnlyItsTwoPorts)
{
	KRZR450PRouter router;
	// Ports count from 1 and the address table from 0, so entry 0 belongs to port 1. The flag is
	// inverted here too: 0x080000 makes port 1 answer false, and 0 makes port 2 answer true.
	r.chip->setCapture(kZR450PRouterSignalPresent[0], 0x080000);
	r.chip->setCapture(kZR450PRouterSignalPresent[1], 0);
	// The request counter shows whether the chip was asked at all, which a plain false could not
	// tell for a port outside the range.
	const auto reads = r.chip->requests(DspRequest::ReadDataCap1701);
	EXPECT_FALSE(router.mGetSignalPresent(0));
	EXPECT_FALSE(router.mGetSignalPresent(3));
	EXPECT_EQ(r.chip->requests(DspRequest::ReadDataCap1701), reads) << "no read for ports 0 and 3";
	EXPECT_FALSE(router.mGetSignalPresent(1));
	EXPECT_TRUE(router.mGetSignalPresent(2));
	EXPECT_EQ(r.chip->requests(DspRequest::ReadDataCap1701), reads + 2);
}

TEST_F(NetworkModels, AMixerPointOutOfRangeTakesMinus20AndLeavesStandardErrorDecimal)
{
	krlnk25p2 m("/etc/korvane/kr-lnk25p2.json");
	MixerDucker* d = m.mMixerDucker();
	const auto mark = r.chip->mark();
	testing::internal::CaptureStderr();
	EXPECT_EQ(d->set_in_mixer_db(10, 0), 0);
	// Printed inside the capture to show that the stream is back in decimal. The call prints its
	// word in hexadecimal, and if that setting stuck, 255 would come out as ff.
	std::cerr << 255 << "\n";
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_EQ(err, "db out of range\nVal: ccccc\n255\n");
	// The rejected 10 dB is replaced by -20 dB, a factor of 0.1. With 2^23 standing for 1.0 that
	// is 838860.8, kept as 838860, which is the ccccc printed above.
	EXPECT_EQ(r.wordsAt(37, mark), std::vector<uint32_t>{838860});
	EXPECT_EQ(d->get_in_mixer_db(0), -20);

	// Points run from 0 to 3. For point 4 the setter answers 2, and the getter gives 2 as well, so
	// a caller cannot tell that answer from a level of 2 dB.
	EXPECT_EQ(d->set_in_mixer_db(-6, 4), 2);
	EXPECT_EQ(d->get_in_mixer_db(4), 2);
	testing::internal::CaptureStderr();
	EXPECT_EQ(d->set_in_mixer_db(-6, 3), 0);
	testing::internal::GetCapturedStderr();
	EXPECT_EQ(d->get_in_mixer_db(3), -6);
	// The points lie at consecutive addresses from 37 on, so point 3 is word 40.
	EXPECT_EQ(r.chip->word(40), zeltadsp::toFixed(zeltadsp::dBToLinear(-6.0f), true));
}

TEST_F(NetworkModels, TheDeskStationTuningRunsOnTheChipAndReachesTheFileOnTheNextSave)
{
	const std::string path = "/etc/korvane/kr-rkt07.json";
	krrkt07 m(path);
	// These getters show the tuned values in force right after construction; the file is compared
	// with them separately below.
	OutputChannelZR* ch = m.mChannel();
	EXPECT_EQ(ch->mHP()->mGetFilterTypeString(), "Butterworth_18DB");
	EXPECT_EQ(ch->mHP()->mGetFrequency(), 300.0f);
	EXPECT_TRUE(ch->mHP()->mGetEnable());
	EXPECT_EQ(ch->mLP()->mGetFrequency(), 5500.0f);
	EXPECT_TRUE(ch->mLP()->mGetEnable());
	EXPECT_EQ(ch->mEqParametric()->mStage5()->mGetFrequency(), 3000.0f);
	EXPECT_EQ(ch->mEqParametric()->mStage5()->mGetBoost(), -6.0f);
	EXPECT_FALSE(ch->mEqParametric()->mStage1()->mEnabled());
	EXPECT_TRUE(ch->mEqParametric()->mStage2()->mEnabled());
	EXPECT_FALSE(ch->mCompressor()->mGetEnabled());
	EXPECT_FALSE(json(path)["krrkt07"]["Ch1"]["HP"]["Enable"].GetBool()) << "not saved by the constructor";
	// Only this save carries the tuning into the file; before it, the file still holds the
	// high-pass as disabled.
	ASSERT_EQ(m.mSerialize(), 0);
	const auto d = json(path);
	EXPECT_TRUE(d["krrkt07"]["Ch1"]["HP"]["Enable"].GetBool());
	EXPECT_EQ(d["krrkt07"]["Ch1"]["LP"]["Frequency"].GetInt(), 5500);
	EXPECT_STREQ(d["krrkt07"]["Ch1"]["LP"]["Type"].GetString(), "Butterworth_18DB");
}

TEST_F(NetworkModels, ThePeakEnvelopeRecordGoesToAllFourMeters)
{
	const std::string path = "/etc/korvane/kr-rkt07.json";
	{
		krrkt07 m(path);
	}
	std::string text = file(path);
	// The edit works on the text, so the line break and the indentation must match the saved
	// layout exactly. A change in how the file is printed makes the assertion below fail before
	// the replacement is tried.
	const std::string from = "\"Peak Envelope\": {\n                \"Hold\": 0";
	ASSERT_NE(text.find(from), std::string::npos);
	text.replace(text.find(from), from.size(), "\"Peak Envelope\": {\n                \"Hold\": 100");
	// The following key is part of the pattern to pin down the right record, since find() takes
	// the first match in the file.
	const std::string decay = "\"Decay\": 100,\n                \"Decay Max\": 1000";
	ASSERT_NE(text.find(decay), std::string::npos);
	text.replace(text.find(decay), decay.size(), "\"Decay\": 50,\n                \"Decay Max\": 1000");
	r.root.write(path, text);
	// Set after the first model is gone, so only the writes of the second start are counted for
	// the meters.
	const auto mark = r.chip->mark();
	krrkt07 m(path);
	EXPECT_EQ(m.mInputChannel()->mPeakEnvelopeArrayGetHoldMS(), 100);
	EXPECT_EQ(m.mInputChannel()->mPeakEnvelopeArrayGetDecayKPS(), 50);
	for (uint16_t meter : {kRKT07Input[5], kRKT07Input[6], kRKT07Input[7], kRKT07Input[8]})
		EXPECT_FALSE(r.wordsAt(meter, mark).empty()) << meter;
}

TEST_F(NetworkModels, TheOutputStripsLowPassSharesTheLastTwoHighPassStages)
{
	krzr25 m("/etc/korvane/zr25p.json");
	auto mark = r.chip->mark();
	m.mChannel1()->mLP()->mSetEnable(true);
	// A set keeps each address once and in order, which allows both the lookups and the question
	// for the highest address below.
	std::set<uint16_t> written;
	for (const auto& w : r.chip->writesSince(mark))
		written.insert(w.address);
	// Own stages at arguments 18 to 21, then the shared pair; nothing at 0.
	for (uint16_t a : {kZR25Output[17], kZR25Output[18], kZR25Output[19], kZR25Output[20], kZR25Output[15],
			   kZR25Output[16]})
		EXPECT_TRUE(written.count(a)) << a;
	EXPECT_FALSE(written.count(0));
	// The highest address written may be at most two above the base of the last own stage;
	// anything further would belong to something else.
	EXPECT_EQ(*written.rbegin(), kZR25Output[20] + 2) << "no stage beyond the low-pass's own four";
}

TEST_F(NetworkModels, TheBareModelDownloadsAndTouchesNoFile)
{
	// Marked before construction, because the five program blocks are sent by the constructor.
	const auto blocks = r.chip->blockMark();
	krzr55 m("/etc/korvane/zr55.json");
	EXPECT_EQ(r.chip->blocksSince(blocks).size(), 5u);
	EXPECT_FALSE(std::filesystem::exists(r.root.path("/etc/korvane/zr55.json")));
}

// The process-wide objects: the first call builds the object on the default
// file in the working folder; a later path is ignored.
TEST_F(NetworkModels, TheFirstInstanceDecidesTheFile)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	// Runs in the child and does not return: it exits with 0 when the checks hold, 1 when they
	// fail and 3 when the folder cannot be entered. The getters arrive as lambdas so that the
	// default argument of mGetInstance can be used in one and a path given in the other.
	auto check = [&](auto get, auto getWithPath, const char* file) {
		// The child's root is its own fixture's: it goes with the child.
		if (chdir(r.root.path("/").c_str()) != 0) {
			r.root.remove();
			_exit(3);
		}
		auto* first = get();
		auto* later = getWithPath("/etc/korvane/other.json");
		const bool same = first == later && first->mGetSettingsPath() == file;
		const bool written = std::filesystem::exists(r.root.path("/") + "/" + file) &&
				     !std::filesystem::exists(r.root.path("/etc/korvane/other.json"));
		// The files must be checked before this, and the removal has to be explicit, because _exit
		// skips the fixture's destructor.
		r.root.remove();
		_exit(same && written ? 0 : 1);
	};
	// Without a path the file is named after the class, krzr25.json, and not zr25p.json as in the
	// other tests.
	EXPECT_EXIT(check([] { return krzr25::mGetInstance(); }, [](std::string p) { return krzr25::mGetInstance(p); },
			  "krzr25.json"),
		    testing::ExitedWithCode(0), "");
	EXPECT_EXIT(check([] { return krzr45::mGetInstance(); }, [](std::string p) { return krzr45::mGetInstance(p); },
			  "krzr45.json"),
		    testing::ExitedWithCode(0), "");
	EXPECT_EXIT(check([] { return krzr450p::mGetInstance(); },
			  [](std::string p) { return krzr450p::mGetInstance(p); }, "krzr450p.json"),
		    testing::ExitedWithCode(0), "");
}

// Address tables: the only word read for two purposes is the link and desk
// programs' limiter flag, which is also their mute read-back.
TEST(NetworkModelAddresses, Word2074BelongsOnlyToTheLinkAndDeskPrograms)
{
	// Generic, so that one lambda can search address tables of different types and lengths.
	auto has = [](const auto& table) {
		for (auto a : table)
			if (a == 2074)
				return true;
		return false;
	};
	// The strip tables of the link and desk programs must not hold the word either; there it
	// appears only under the two names checked at the end.
	EXPECT_FALSE(has(kZR25Output) || has(kZR45Output) || has(kZR45Input) || has(kZR450PIn1) ||
		     has(kZR450PIn2) || has(kZR450POut1) || has(kZR450POut2) || has(kLNKOutput) ||
		     has(kRKT07Output) || has(kRKT07Input));
	for (uint16_t a : {kZR25SpkLimiting, kZR45SpkLimiting, kZR45RouterSignalPresent, kZR450PRouterSignalPresent[0],
			   kZR450PRouterSignalPresent[1]})
		EXPECT_NE(a, 2074);
	EXPECT_EQ(kLNKSpkLimiting, 2074);
	EXPECT_EQ(kLNKMuteRB, 2074);
	EXPECT_EQ(kRKT07SpkLimiting, 2074);
	EXPECT_EQ(kRKT07MuteRB, 2074);
}

}  // namespace

namespace {

// A member taken out of a model's own file: which message the load logs,
// which it must not, and the file comes back whole.
struct MissingCase {
	const char* model;
	// The last entry is the key to remove and the ones before it lead to its parent, so a single
	// entry removes a direct member of the top node.
	std::vector<const char*> where;	 // path to the member removed, last is the key
	const char* logged;
	const char* notLogged;
};

TEST_F(NetworkModels, AMissingMemberIsLoggedByTheRecordThatHoldsIt)
{
	// The message comes from the record that directly holds the missing key. Without EQP inside
	// Out2 the strip complains with "JSON Error Input"; without Out2 itself the model does, with
	// "JSON Error Amp 2 Load".
	const std::vector<MissingCase> cases = {
		{"krzr25", {"Ch1", "Limiter"}, "JSON Error Input", "JSON Error Mixer"},
		{"krzr25", {"SpkVol"}, "JSON Error Mixer", "JSON Error Input"},
		{"krzr45", {"In1", "SignalGain"}, "JSON Error Input", "JSON Error Mixer"},
		{"krzr450p", {"Out2", "EQP"}, "JSON Error Input", "JSON Error Amp 2 Load"},
		{"krzr450p", {"Out2"}, "JSON Error Amp 2 Load", "JSON Error Input"},
		{"krlnk25p2", {"LineMute"}, "JSON Error Mixer", "JSON Error Input"},
		{"krrkt07", {"InputChannel", "PreGain"}, "JSON Error InputChannelRKT07 Load", "JSON Error krrkt07"},
		{"krrkt07", {"Speaker Threshold"}, "JSON Error krrkt07 Load: Speaker Threshold", "InputChannelRKT07"},
	};
	for (const auto& c : cases) {
		std::string what = c.model;
		for (const char* k : c.where)
			what += std::string("/") + k;
		SCOPED_TRACE(what);
		// Path and builder come from the shared table, and the assertion below catches a model
		// name that has no row there.
		const ModelCase* m = nullptr;
		for (const auto& row : models())
			if (std::string(row.name) == c.model)
				m = &row;
		ASSERT_NE(m, nullptr);
		// Removes what an earlier case of the same model left, so that the build writes a complete
		// factory file to cut from.
		std::filesystem::remove(r.root.path(m->path));
		m->build(m->path).reset();
		auto d = json(m->path);
		rapidjson::Value* node = &d[c.model];
		// Stops one key short of the end, leaving node at the parent. With one key the loop does
		// not run and node stays at the top.
		for (size_t i = 0; i + 1 < c.where.size(); i++)
			node = &(*node)[c.where[i]];
		// RemoveMember answers false for a key that is not there, so a misspelt case stops here
		// instead of testing an undamaged file.
		ASSERT_TRUE(node->RemoveMember(c.where.back()));
		rapidjson::StringBuffer text;
		rapidjson::Writer<rapidjson::StringBuffer> writer(text);
		d.Accept(writer);
		r.root.write(m->path, text.GetString());

		// Strip messages are level 1.
		CLog::SetLevel(1);
		testing::internal::CaptureStdout();
		m->build(m->path).reset();
		const std::string out = testing::internal::GetCapturedStdout();
		CLog::SetLevel(2);
		// Exactly once: the failure must not be reported again by the records around it. The
		// failure text is cut to 2000 characters to keep it readable.
		EXPECT_EQ(count(out, c.logged), 1u) << out.substr(0, 2000);
		EXPECT_EQ(count(out, c.notLogged), 0u);
		auto back = json(m->path);
		rapidjson::Value* again = &back[c.model];
		for (size_t i = 0; i + 1 < c.where.size(); i++)
			again = &(*again)[c.where[i]];
		EXPECT_TRUE(again->HasMember(c.where.back())) << "rewritten whole";
	}
}

// A line output left out of the file stays muted as built.
TEST_F(NetworkModels, TheLinkSpeakerLineStaysMutedWithoutItsMember)
{
	const std::string path = "/etc/korvane/kr-lnk25p2.json";
	// Only the volume is given, so the mute state has to come from construction.
	r.root.write(path, "{\"krlnk25p2\": {\"LineVol\": {\"Volume\": -6}}}");
	CLog::SetLevel(100);
	krlnk25p2 m(path);
	CLog::SetLevel(2);
	EXPECT_TRUE(m.mLineMute()->mGetMute());
	EXPECT_EQ(m.mLineVol()->mGetVolume(), -6);
	// A muted line output shows as a 0 in its chip word, so the mute holds on the chip and not
	// just in the object, while the volume beside it was loaded as -6.
	EXPECT_EQ(r.chip->word(kLNKLineMute), 0u);
}

}  // namespace
