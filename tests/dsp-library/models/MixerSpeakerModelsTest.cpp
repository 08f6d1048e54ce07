// The mixer, power-amplifier, call-box and network-speaker models on a
// fresh test root: golden settings files, reloads, bad files, the line
// output, the guarded status lines, the speaker tunings and the
// process-wide instances (each checked in a child process of its own, so
// the first instance of the test process is never taken).
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "DeviceModelRoot.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/Mixer.h"
#include "zeltadsp/krpwxxx.h"
#include "zeltadsp/m730v2.h"
#include "zeltadsp/m730v3.h"
#include "zeltadsp/obx7.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One row for each model in tests that treat the models alike: the path it is built on, the one
// top-level key of its file, the golden file's name and a factory. The columns need not agree with
// the name: krpwxxx is built on pwmx.json, and obx7 saves under the key obx07. The name itself
// only labels failures.
struct ModelCase {
	std::string name;
	std::string path;
	std::string top;
	std::string golden;
	std::function<std::unique_ptr<zeltadsp::SettingsModel>(const std::string&)> make;
};

// Hides the concrete model behind a factory that returns it as a SettingsModel, so rows of
// different model types fit in one table. The caller owns the model, and the tests end its life by
// leaving a scope.
template <class T>
std::function<std::unique_ptr<zeltadsp::SettingsModel>(const std::string&)> maker()
{
	return [](const std::string& path) { return std::make_unique<T>(path); };
}

const std::vector<ModelCase>& models()
{
	// Built on the first call and kept, so the reference handed out stays valid for the whole test
	// process.
	static const std::vector<ModelCase> table = {
		{"Mixer", "/etc/korvane/mixer.json", "Mixer", "mixer.json", maker<Mixer>()},
		{"krpwxxx", "/etc/korvane/pwmx.json", "krpwxxx", "krpwxxx.json", maker<krpwxxx>()},
		{"obx7", "/etc/korvane/obx07.json", "obx07", "obx07.json", maker<obx7>()},
		{"m730v2", "/etc/korvane/m730v2.json", "m730v2", "m730v2.json", maker<m730v2>()},
		{"m730v3", "/etc/korvane/m730v3.json", "m730v3", "m730v3.json", maker<m730v3>()},
	};
	return table;
}

// Standard output (the library's log at the given level) and standard
// error of body.
struct Output {
	std::string out, err;
};
// Collects both streams while body runs. The level goes to 2 afterwards, not back to what it was
// before, and calls must not be nested, because GoogleTest allows one capture per stream at a
// time.
Output captured(int level, const std::function<void()>& body)
{
	CLog::SetLevel(level);
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	body();
	Output o;
	o.err = testing::internal::GetCapturedStderr();
	o.out = testing::internal::GetCapturedStdout();
	CLog::SetLevel(2);
	return o;
}

class Models : public ::testing::Test {
protected:
	// GoogleTest builds a new fixture for each test, so no settings file carries over between
	// tests. Inside one test, the loops over models() share this root.
	DeviceModelRoot root;
};

TEST_F(Models, FirstStartWritesTheGoldenFileAndASecondStartReloadsItCleanly)
{
	for (const auto& c : models()) {
		SCOPED_TRACE(c.name);
		{
			// The model is gone at the closing brace, so the second start below can take over
			// nothing but the file.
			auto m = c.make(c.path);
		}
		const std::string first = root.file(c.path);
		EXPECT_EQ(first, goldenModelFile(c.golden, first));
		const auto d = root.json(c.path);
		ASSERT_TRUE(d.IsObject());
		// One member, together with the name check below, means the top node is there and nothing
		// stands beside it.
		EXPECT_EQ(d.MemberCount(), 1u);
		EXPECT_TRUE(d.HasMember(c.top.c_str()));

		// Record errors log at level 1 and 4; both shown here.
		const Output o = captured(1, [&] { auto m = c.make(c.path); });
		// Both streams are searched because the messages are split: failed records are logged on
		// standard output, while text that does not parse is reported on standard error.
		EXPECT_THAT(o.out, Not(HasSubstr("JSON Error")));
		EXPECT_THAT(o.err, Not(HasSubstr("JSON Error")));
		// Loading and saving again must give the same bytes; a number that changed its printed
		// form on the way would show up here.
		EXPECT_EQ(root.file(c.path), first);
	}
}

TEST_F(Models, AFileWithoutTheTopNodeOrWithAScalarTopIsRewrittenAndReported)
{
	// Each of these texts is valid JSON, so the load gets past the parser and fails on the content
	// with result 2. Text that does not parse is tried separately below and gives 0.
	const std::vector<std::string> bad = {"{}", "[]", "[1, 2]", "7", "\"text\"", "true", "null",
					      "{\"other\": {}}", "{\"Mixer\": 3}"};
	for (const auto& c : models()) {
		SCOPED_TRACE(c.name);
		// One model lives through the whole list. Its settings in memory are the source of each
		// rewrite, so getting the same text back also shows that nothing from the bad file was
		// applied.
		auto m = c.make(c.path);
		const std::string whole = root.file(c.path);
		for (const auto& text : bad) {
			SCOPED_TRACE(text);
			root.write(c.path, text);
			// "Mixer": 3 is a scalar top node only for the mixer; elsewhere
			// it is another model's file.
			EXPECT_EQ(m->mDeserialize(), 2);
			EXPECT_EQ(root.file(c.path), whole);
		}
		// A parse failure answers 0, unlike the wrong content above, so the result alone does not
		// tell it from a good load; the message on standard error does.
		root.write(c.path, "{ not json");
		const Output o = captured(2, [&] { EXPECT_EQ(m->mDeserialize(), 0); });
		EXPECT_THAT(o.err, HasSubstr("JSON Error\n"));
		EXPECT_EQ(root.file(c.path), whole);
	}
}

// --- Mixer ---------------------------------------------------------------

const std::string kMixer = "/etc/korvane/mixer.json";

TEST_F(Models, MixerFirstStartSwitchesTheLineOnAndLeavesTheAnalogOutputSilent)
{
	// Construction alone is under test: the setting, the output line and the saved file must agree
	// without any further call.
	Mixer m(kMixer);
	EXPECT_TRUE(m.mGetLineOutEnabled());
	EXPECT_EQ(root.lineValue(44), "1");
	const auto d = root.json(kMixer);
	EXPECT_TRUE(d["Mixer"]["LineOutEn"].GetBool());
	Router* r = m.mRouter();
	EXPECT_EQ(r->mGetOutputGain(5), -144);
	// The first four outputs start as a straight-through matrix: input 2 to output 2 is 0, input 2
	// to output 3 is -144. The failure message casts to int because a uint8_t would be streamed as
	// a character.
	for (uint8_t o = 1; o <= 4; o++) {
		EXPECT_EQ(r->mGetOutputGain(o), 0);
		for (uint8_t i = 1; i <= 4; i++)
			EXPECT_EQ(r->mGetCrossGain(i, o), i == o ? 0 : -144) << int(i) << " to " << int(o);
	}
	// The input gains are 0, so the silence of output 5 comes from its own gain and its cross
	// points.
	for (uint8_t i = 1; i <= 4; i++) {
		EXPECT_EQ(r->mGetCrossGain(i, 5), -144);
		EXPECT_EQ(r->mGetInputGain(i), 0);
	}
	// Output 5's gain word: the router's fifth output at 1701 + 4 + 4.
	EXPECT_EQ(root.r.chip->word(1701 + 4 + 4), gainWord(-144, false));
	EXPECT_EQ(m.mIN1()->mGetName(), "Analog 1");
	EXPECT_EQ(m.mIN5()->mGetName(), "Network 1");
	EXPECT_EQ(m.mOUT5()->mGetName(), "Analog 1");
	EXPECT_EQ(m.mOUT5()->mGetColor(), "grey");
}

TEST_F(Models, MixerFileWithoutLineOutEnLeavesTheLineOff)
{
	{
		Mixer first(kMixer);
	}
	// A complete file is edited rather than a short one written by hand, so the missing key is the
	// only difference the load can react to.
	rapidjson::Document d = root.json(kMixer);
	d["Mixer"].RemoveMember("LineOutEn");
	rapidjson::StringBuffer text;
	rapidjson::Writer<rapidjson::StringBuffer> w(text);
	d.Accept(w);
	root.write(kMixer, text.GetString());

	Mixer m(kMixer);
	// A missing key is not the same as a missing file: a first start switches the line out on, but
	// a file without the key switches it off, drives the line to 0 and saves false.
	EXPECT_FALSE(m.mGetLineOutEnabled());
	EXPECT_EQ(root.lineValue(44), "0");
	EXPECT_FALSE(root.json(kMixer)["Mixer"]["LineOutEn"].GetBool());
}

TEST_F(Models, MixerLineOutIsWrittenEveryTimeAndAnsweredOneWhenUnchanged)
{
	Mixer m(kMixer);
	// Someone else pulled the line low: the same setting drives it again.
	root.r.line(44, "out", "0");
	// The answer tells whether the setting changed, not whether the line was written. From a start
	// with true, the calls true, false, false answer 1, 0, 1, and the line is driven on all three.
	EXPECT_EQ(m.mEnableLineOut(true), 1);
	EXPECT_EQ(root.lineValue(44), "1");
	EXPECT_EQ(m.mEnableLineOut(false), 0);
	EXPECT_EQ(root.lineValue(44), "0");
	root.r.line(44, "out", "1");
	EXPECT_EQ(m.mEnableLineOut(false), 1);
	EXPECT_EQ(root.lineValue(44), "0");
	EXPECT_FALSE(m.mGetLineOutEnabled());
}

TEST_F(Models, MixerDamagedInputKeepsItsValuesAndTheOthersLoad)
{
	{
		Mixer first(kMixer);
		// Values away from the defaults are put on strips before and after In3, so a load that
		// stopped at the damaged strip could not pass.
		first.mIN2()->mVolume()->mSetVoume(-10);
		first.mIN3()->mVolume()->mSetVoume(-20);
		first.mOUT2()->mVolume()->mSetVoume(-5);
		first.mIN1()->mSetMode(std::string("MIC"));
		first.mIN1()->mEnablePhantom(true);
		first.mEnableLineOut(false);
		first.mSerialize();
	}
	rapidjson::Document d = root.json(kMixer);
	// A number now stands where the strip's object belongs.
	d["Mixer"]["In3"].SetInt(7);
	rapidjson::StringBuffer text;
	rapidjson::Writer<rapidjson::StringBuffer> w(text);
	d.Accept(w);
	root.write(kMixer, text.GetString());

	// Declared outside the captured body so that the model built there can still be questioned
	// afterwards.
	std::unique_ptr<Mixer> m;
	const Output o = captured(2, [&] { m = std::make_unique<Mixer>(kMixer); });
	EXPECT_THAT(o.out, HasSubstr("JSON Error Mixer"));
	// The saved -20 is lost with the damaged strip, which stays at its built value of 0, while In2
	// and Out2 keep -10 and -5.
	EXPECT_EQ(m->mIN3()->mVolume()->mGetVolume(), 0);
	EXPECT_EQ(m->mIN2()->mVolume()->mGetVolume(), -10);
	EXPECT_EQ(m->mOUT2()->mVolume()->mGetVolume(), -5);
	EXPECT_EQ(m->mIN1()->mGetModeString(), "MIC");
	EXPECT_TRUE(m->mIN1()->mGetPhantomEnable());
	EXPECT_EQ(root.lineValue(22), "1");
	EXPECT_FALSE(m->mGetLineOutEnabled());
	EXPECT_TRUE(root.json(kMixer)["Mixer"]["In3"].IsObject());
}

// Rewrites one member of a model's file with the JSON text given.
void editMember(DeviceModelRoot& root, const std::string& path, const std::vector<std::string>& keys,
		const std::string& value)
{
	// Walks from the document root down the keys. Every key must already exist, because RapidJSON
	// asserts when operator[] looks up a missing member.
	rapidjson::Document d = root.json(path);
	rapidjson::Value* v = &d;
	for (const auto& k : keys)
		v = &(*v)[k.c_str()];
	rapidjson::Document n;
	n.Parse(value.c_str());
	// The copy goes through the target document's allocator because the parsed value dies with
	// this function's local document. The value must itself be JSON, so a string needs its own
	// quotes, as in "\"bad\"".
	v->CopyFrom(n, d.GetAllocator());
	rapidjson::StringBuffer text;
	rapidjson::Writer<rapidjson::StringBuffer> w(text);
	d.Accept(w);
	root.write(path, text.GetString());
}

TEST_F(Models, MixerStripFailuresNameTheirStrip)
{
	struct Case {
		std::string strip, member, log;
	};
	// The text depends on the kind of strip, so one strip of each kind is damaged. "JSON Error
	// Mixer Input" also begins like the model's own message, which is why the check for its
	// absence below includes the line break.
	const std::vector<Case> cases = {{"In1", "Phantom", "JSON Error AES Input"},
					 {"In2", "Phantom", "JSON Error Mixer Input"},
					 {"In5", "Volume", "JSON Error Input"},
					 {"Out1", "Level", "JSON Error Output"}};
	// One model is reloaded for all cases. Each reload rewrites the file whole, so the next case
	// again starts with a single damaged member.
	Mixer m(kMixer);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.strip);
		editMember(root, kMixer, {"Mixer", c.strip, c.member}, "\"bad\"");
		const Output o = captured(1, [&] { EXPECT_EQ(m.mDeserialize(), 0); });
		EXPECT_THAT(o.out, HasSubstr(c.log));
		// A strip that failed inside is no failed key of the model.
		EXPECT_THAT(o.out, Not(HasSubstr("JSON Error Mixer\n")));
		// Rewritten whole: the member holds its own kind again.
		EXPECT_FALSE(root.json(kMixer)["Mixer"][c.strip.c_str()][c.member.c_str()].IsString());
	}
	// A strip key that is missing is one.
	editMember(root, kMixer, {"Mixer", "Out2"}, "3");
	const Output o = captured(1, [&] { EXPECT_EQ(m.mDeserialize(), 0); });
	EXPECT_THAT(o.out, HasSubstr("JSON Error Mixer"));
	EXPECT_TRUE(root.json(kMixer)["Mixer"]["Out2"].IsObject());
}

// --- Power amplifier ------------------------------------------------------

TEST_F(Models, PowerAmplifierStatusLinesCountOnlyWhileTheMuteLineReadsOne)
{
	krpwxxx m("/etc/korvane/pwmx.json");
	struct Case {
		const char *mute, *clip1, *clip2, *disrp;
		uint8_t want1, want2, wantD;
	};
	const std::vector<Case> cases = {
		{"0", "0", "0", "0", 1, 1, 1}, {"0", "1", "0", "1", 1, 1, 1},
		{"1", "0", "0", "0", 0, 0, 0}, {"1", "1", "0", "1", 1, 0, 1},
		{"1", "0", "1", "0", 0, 1, 0},
	};
	for (const auto& c : cases) {
		// The lines change after the model was built, so the getters have to read them at the time
		// of the call.
		root.r.line(79, "in", c.mute);
		root.r.line(75, "in", c.clip1);
		root.r.line(78, "in", c.clip2);
		root.r.line(77, "in", c.disrp);
		SCOPED_TRACE(std::string("mute ") + c.mute);
		EXPECT_EQ(m.mGetClip1(), c.want1);
		EXPECT_EQ(m.mGetClip2(), c.want2);
		EXPECT_EQ(m.mGetDSIRP(), c.wantD);
	}
}

TEST_F(Models, PowerAmplifierFirstStartLeavesLineAndSpeakerOutputsSilent)
{
	krpwxxx m("/etc/korvane/pwmx.json");
	EXPECT_EQ(root.lineValue(44), "1");
	// Both the output gain and the cross points from the first four inputs must be at -144; either
	// one alone would leave the other free to change unnoticed.
	for (uint8_t o : {5, 6}) {
		EXPECT_EQ(m.mRouter()->mGetOutputGain(o), -144);
		for (uint8_t i = 1; i <= 4; i++)
			EXPECT_EQ(m.mRouter()->mGetCrossGain(i, o), -144);
	}
	for (uint8_t i = 1; i <= 4; i++)
		EXPECT_EQ(m.mRouter()->mGetCrossGain(i, i), 0);
	EXPECT_EQ(m.mOUT6()->mGetName(), "Speaker Out");
	EXPECT_TRUE(root.json("/etc/korvane/pwmx.json")["krpwxxx"]["LineOutEn"].GetBool());
}

// --- Process-wide instances -------------------------------------------------

// The first mGetInstance decides the file; a later path is ignored. Runs in
// a child process: the instance lives until its process ends. The child
// has a root of its own (its fixture), which it removes before it ends.
template <class T>
void expectFirstInstanceKeepsItsFile(DeviceModelRoot& root, const std::string& first, const std::string& top)
{
	// Failures inside the child would not reach this process, so its checks are folded into one
	// exit code. Saving through the second pointer must still land in the first file. The root is
	// removed by hand because _Exit runs no destructors.
	EXPECT_EXIT(
		{
			T* a = T::mGetInstance(first);
			T* b = T::mGetInstance("/etc/korvane/other.json");
			const bool ok = a == b && a->mGetSettingsPath() == first &&
					!root.r.root.exists("/etc/korvane/other.json") && b->mSerialize() == 0 &&
					root.json(first).HasMember(top.c_str());
			root.r.root.remove();
			std::_Exit(ok ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST_F(Models, ASecondGetInstanceWithAnotherPathKeepsTheFirst)
{
	// The threadsafe style starts the test binary again for the child instead of only forking, so
	// the child runs this test from the beginning with its own fixture.
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	expectFirstInstanceKeepsItsFile<krpwxxx>(root, "/etc/korvane/pwmx.json", "krpwxxx");
	expectFirstInstanceKeepsItsFile<obx7>(root, "/etc/korvane/obx07.json", "obx07");
	expectFirstInstanceKeepsItsFile<m730v2>(root, "/etc/korvane/m730v2.json", "m730v2");
}

// Without a path the file is named relative to the working folder.
template <class T>
void expectDefaultFileInTheWorkingFolder(DeviceModelRoot& root, const std::string& name)
{
	// The change of folder happens in the child, so the working folder of the remaining tests is
	// untouched. The later call with a path must return the same object, and the file must appear
	// in the new folder.
	EXPECT_EXIT(
		{
			const std::string folder = root.r.root.path("/var/run-folder");
			root.r.root.mkdir("/var/run-folder");
			const bool moved = chdir(folder.c_str()) == 0;
			T* a = T::mGetInstance();
			const bool ok = moved && a->mGetSettingsPath() == name && a == T::mGetInstance("/etc/korvane/x.json") &&
					root.r.root.exists("/var/run-folder/" + name);
			root.r.root.remove();
			std::_Exit(ok ? 0 : 1);
		},
		::testing::ExitedWithCode(0), "");
}

TEST_F(Models, GetInstanceWithoutAPathUsesTheWorkingFolder)
{
	GTEST_FLAG_SET(death_test_style, "threadsafe");
	expectDefaultFileInTheWorkingFolder<krpwxxx>(root, "krpwxxx.json");
	// The default name follows the class, not the usual file: obx7.json here, obx07.json
	// elsewhere.
	expectDefaultFileInTheWorkingFolder<obx7>(root, "obx7.json");
	expectDefaultFileInTheWorkingFolder<m730v2>(root, "m730v2.json");
}

// --- Call box ---------------------------------------------------------------

const std::string kObx = "/etc/korvane/obx07.json";

TEST_F(Models, CallBoxPrintsSerializeAtEveryWriteAndKeepsItsCompressor)
{
	std::unique_ptr<obx7> m;
	// Counts how often the word ends a line. The search is case-sensitive, so "Deserialize" would
	// not be counted.
	const auto count = [](const std::string& text) {
		size_t n = 0;
		for (size_t at = text.find("Serialize\n"); at != std::string::npos; at = text.find("Serialize\n", at + 1))
			n++;
		return n;
	};
	Output o = captured(2, [&] { m = std::make_unique<obx7>(kObx); });
	EXPECT_EQ(count(o.err), 1u);
	o = captured(2, [&] { m->mDeserialize(); });
	EXPECT_EQ(count(o.err), 1u);
	// An input strip with no members: whatever the file holds for it after the load has to come
	// from the model's own values.
	root.write(kObx, R"({"obx07": {"In1": {}}})");
	o = captured(2, [&] { m = std::make_unique<obx7>(kObx); });
	// Two writes for a start on this incomplete file, against one for the first start and one for
	// the plain reload.
	EXPECT_EQ(count(o.err), 2u);
	const auto d = root.json(kObx);
	EXPECT_FALSE(d["obx07"].HasMember("Compressor"));
	const auto& in = d["obx07"]["In1"];
	EXPECT_EQ(in["HP"]["Frequency"].GetDouble(), 200.0);
	EXPECT_EQ(in["LP"]["Frequency"].GetDouble(), 8000.0);
	EXPECT_TRUE(in["HP"]["Enable"].GetBool());
	EXPECT_FALSE(d["obx07"]["Out1"]["HP"]["Enable"].GetBool());
}

TEST_F(Models, CallBoxOutputWithoutItsHighPassStillLoadsItsLowPass)
{
	obx7 m(kObx);
	// The low-pass is edited first, while the strip is whole; the second edit then replaces the
	// neighbouring high-pass object with a number.
	editMember(root, kObx, {"obx07", "Out1", "LP", "Frequency"}, "5000");
	editMember(root, kObx, {"obx07", "Out1", "HP"}, "3");
	const Output o = captured(4, [&] { EXPECT_EQ(m.mDeserialize(), 0); });
	EXPECT_THAT(o.out, HasSubstr("JSON Error Input"));
	const auto d = root.json(kObx);
	// The edited 5000 survives the failure beside it, while the high-pass returns to 20 and
	// disabled.
	EXPECT_EQ(d["obx07"]["Out1"]["LP"]["Frequency"].GetInt(), 5000);
	EXPECT_EQ(d["obx07"]["Out1"]["HP"]["Frequency"].GetInt(), 20);
	EXPECT_FALSE(d["obx07"]["Out1"]["HP"]["Enable"].GetBool());
}

// --- Network speakers ---------------------------------------------------------

const std::string kM730 = "/etc/korvane/m730v2.json";

// Takes the common base class so that both speaker variants can be checked. It samples two
// equaliser stages and the high shelf, which is on here and off in the other tuning.
void expectCeilingTuning(M730Speaker& m)
{
	EXPECT_EQ(m.mGetPreset(), "KR-M1730CT");
	EQVector* eq = m.mOut1()->mEqVector();
	EXPECT_FLOAT_EQ(eq->mStage(1)->mGetFrequency(), 337.0f);
	EXPECT_FLOAT_EQ(eq->mStage(1)->mGetBoost(), 5.29f);
	EXPECT_TRUE(eq->mStage(1)->mEnabled());
	EXPECT_FLOAT_EQ(eq->mStage(2)->mGetFrequency(), 4610.9f);
	EXPECT_FLOAT_EQ(m.mOut1()->mHighShelf()->mGetFrequency(), 10876.0f);
	EXPECT_TRUE(m.mOut1()->mHighShelf()->mEnabled());
}

void expectOtherTuning(M730Speaker& m)
{
	EQVector* eq = m.mOut1()->mEqVector();
	// Stages count from 1 and the array from 0, hence s - 1 below.
	const float hz[] = {251.8f, 579.2f, 6542.7f, 2000.0f};
	for (int s = 1; s <= 4; s++) {
		EXPECT_FLOAT_EQ(eq->mStage(s)->mGetFrequency(), hz[s - 1]) << "stage " << s;
		EXPECT_TRUE(eq->mStage(s)->mEnabled()) << "stage " << s;
	}
	EXPECT_FALSE(m.mOut1()->mHighShelf()->mEnabled());
}

TEST_F(Models, SpeakerStartsOnTheFirstTuning)
{
	m730v2 m(kM730);
	expectCeilingTuning(m);
	const auto d = root.json(kM730);
	const auto& preset = d["m730v2"]["Preset"];
	// Selected is an index into List, so 0 stands for the first name.
	EXPECT_EQ(preset["Selected"].GetUint(), 0u);
	ASSERT_EQ(preset["List"].Size(), 2u);
	EXPECT_STREQ(preset["List"][0].GetString(), "KR-M1730CT");
	EXPECT_STREQ(preset["List"][1].GetString(), "KR-M1730WT");
}

TEST_F(Models, SpeakerSetPresetAnswersNewSameOrUnknown)
{
	m730v2 m(kM730);
	const Output o = captured(2, [&] { EXPECT_EQ(m.mSetPreset("KR-M1730WT"), 0); });
	EXPECT_THAT(o.out, HasSubstr("Preset I 1\n"));
	expectOtherTuning(m);
	// The same name again: 1, and the tuning is written again.
	auto mark = root.r.chip->mark();
	EXPECT_EQ(m.mSetPreset("KR-M1730WT"), 1);
	// An unchanged preset is no reason to skip the chip: the words must be written again.
	EXPECT_FALSE(root.r.chip->writesSince(mark).empty());
	expectOtherTuning(m);
	// Names must match exactly. An empty name, other letter case and a trailing space all answer
	// 2, write nothing to the chip and leave the preset as it was.
	for (const std::string name : {"", "kr-m1730ct", "KR-M1730CT "}) {
		mark = root.r.chip->mark();
		EXPECT_EQ(m.mSetPreset(name), 2) << name;
		EXPECT_TRUE(root.r.chip->writesSince(mark).empty()) << name;
		EXPECT_EQ(m.mGetPreset(), "KR-M1730WT");
	}
	EXPECT_EQ(m.mSetPreset("KR-M1730CT"), 0);
	expectCeilingTuning(m);
}

// Rewrites the "Preset" member of the speaker file.
void editPreset(DeviceModelRoot& root, const std::string& list, const std::string& selected)
{
	// Both arguments are parsed as JSON and replace existing members, leaving the rest of the file
	// alone. The speaker must therefore have written its file before this is called.
	rapidjson::Document d = root.json(kM730);
	auto& a = d.GetAllocator();
	rapidjson::Document l;
	l.Parse(list.c_str());
	rapidjson::Document s;
	s.Parse(selected.c_str());
	d["m730v2"]["Preset"]["List"].CopyFrom(l, a);
	d["m730v2"]["Preset"]["Selected"].CopyFrom(s, a);
	rapidjson::StringBuffer text;
	rapidjson::Writer<rapidjson::StringBuffer> w(text);
	d.Accept(w);
	root.write(kM730, text.GetString());
}

TEST_F(Models, SpeakerThirdNameInTheFileSelectsTheSecondTuningTable)
{
	{
		m730v2 first(kM730);
	}
	// Index 2 lies inside this longer list, so it is accepted and the extra name is kept in the
	// file. Indexes 1 and 2 both run the second tuning.
	editPreset(root, R"(["KR-M1730CT", "KR-M1730WT", "Lobby"])", "2");
	m730v2 m(kM730);
	EXPECT_EQ(m.mGetPreset(), "Lobby");
	expectOtherTuning(m);
	const auto d = root.json(kM730);
	EXPECT_EQ(d["m730v2"]["Preset"]["List"].Size(), 3u);
	EXPECT_EQ(d["m730v2"]["Preset"]["Selected"].GetUint(), 2u);
}

TEST_F(Models, SpeakerTuningWinsOverEqualiserValuesOfTheFile)
{
	{
		m730v2 first(kM730);
		first.mSetPreset("KR-M1730WT");
		// The file now holds 1234 and 99 for stages 1 and 3 beside the selected preset; after the
		// reload they must be back at 251.8 and 6542.7.
		first.mOut1()->mEqVector()->mStage(1)->mSetFrequency(1234.0f);
		first.mOut1()->mEqVector()->mStage(3)->mSetFrequency(99.0f);
		first.mSerialize();
	}
	m730v2 m(kM730);
	EXPECT_EQ(m.mGetPreset(), "KR-M1730WT");
	expectOtherTuning(m);
}

TEST_F(Models, SpeakerSelectionOutsideItsListKeepsThePreviousOne)
{
	struct Case {
		std::string list, selected;
	};
	// The index must be below the length of the list, so 1 fails for one name and 0 fails for
	// none. 65536 would turn into 0 if it were cut to 16 bits, and would then wrongly select "A".
	const std::vector<Case> cases = {{"[]", "7"}, {R"(["KR-M1730CT", "KR-M1730WT"])", "7"},
					 {R"(["A"])", "1"}, {"[]", "0"}, {R"(["A", "B"])", "65536"}};
	m730v2 m(kM730);
	// Starts from the second tuning, so that falling back to index 0 could not be mistaken for
	// keeping the previous choice.
	m.mSetPreset("KR-M1730WT");
	m.mSerialize();
	for (const auto& c : cases) {
		SCOPED_TRACE(c.list + " " + c.selected);
		editPreset(root, c.list, c.selected);
		const Output o = captured(2, [&] { EXPECT_EQ(m.mDeserialize(), 0); });
		EXPECT_THAT(o.out, HasSubstr("outside a list"));
		EXPECT_EQ(m.mGetPreset(), "KR-M1730WT");
		expectOtherTuning(m);
		const auto d = root.json(kM730);
		// The rejected list goes together with its index: the rewrite restores both names and the
		// selection 1.
		EXPECT_EQ(d["m730v2"]["Preset"]["Selected"].GetUint(), 1u);
		EXPECT_EQ(d["m730v2"]["Preset"]["List"].Size(), 2u);
	}
	// At a start the previous selection is the first tuning.
	editPreset(root, "[]", "7");
	m730v2 fresh(kM730);
	expectCeilingTuning(fresh);
	EXPECT_EQ(root.json(kM730)["m730v2"]["Preset"]["List"].Size(), 2u);
}

// A "Preset" member the reader cannot take costs nothing but itself: the
// preamp and the notches after it are still loaded, so the rewrite keeps
// them instead of their factory values.
TEST_F(Models, SpeakerMalformedPresetLeavesTheMembersAfterItLoaded)
{
	{
		m730v2 first(kM730);
	}
	// Wrong kinds at every level: inside the list, the list itself, the whole member and the
	// index. In the last row the list is good and only the index is bad.
	const std::vector<std::string> presets = {
		R"({"List": ["KR-M1730CT", 5], "Selected": 0})",
		R"({"List": [["KR-M1730CT"], "KR-M1730WT"], "Selected": 0})",
		R"({"List": ["KR-M1730CT", {"a": 1}], "Selected": 0})",
		R"({"List": {"a": "KR-M1730CT"}, "Selected": 0})",
		R"({"List": "KR-M1730CT", "Selected": 0})",
		R"([["KR-M1730CT", 5], 0])",
		R"({"List": ["KR-M1730CT", "KR-M1730WT"], "Selected": [1]})",
	};
	for (const auto& preset : presets) {
		SCOPED_TRACE(preset);
		rapidjson::Document d = root.json(kM730);
		auto& a = d.GetAllocator();
		auto& top = d["m730v2"];
		// These three values differ from the factory ones, so a load that gave up at the preset
		// would be seen in the rewritten file.
		top["Preamp"]["Volume"].SetInt(-7);
		top["Notch1"]["Frequency"].SetDouble(250.0);
		top["Notch2"]["Enable"].SetBool(false);
		rapidjson::Document p;
		p.Parse(preset.c_str());
		top["Preset"].CopyFrom(p, a);
		rapidjson::StringBuffer text;
		rapidjson::Writer<rapidjson::StringBuffer> w(text);
		d.Accept(w);
		root.write(kM730, text.GetString());

		m730v2 m(kM730);
		const auto after = root.json(kM730);
		const auto& saved = after["m730v2"];
		EXPECT_EQ(saved["Preamp"]["Volume"].GetInt(), -7);
		EXPECT_EQ(saved["Notch1"]["Frequency"].GetDouble(), 250.0);
		EXPECT_FALSE(saved["Notch2"]["Enable"].GetBool());
		EXPECT_EQ(saved["Preset"]["List"].Size(), 2u);
		EXPECT_EQ(m.mGetPreset(), "KR-M1730CT");
		expectCeilingTuning(m);
	}
}

TEST_F(Models, SpeakerVariantsDifferInTheirWords)
{
	// Taken before the model is built, so that the writes of its start count.
	const auto mark = root.r.chip->mark();
	m730v3 m("/etc/korvane/m730v3.json");
	expectCeilingTuning(m);
	// Its speaker threshold sits at 12, its talkback threshold at 13.
	EXPECT_EQ(root.r.chip->word(12), root.r.chip->word(13));
	// Shows that word 12 was really written; equal words at 12 and 13 could otherwise just be two
	// untouched ones.
	EXPECT_FALSE(root.r.wordsAt(12, mark).empty());
	EXPECT_FALSE(root.r.wordsAt(37, mark).empty());
	EXPECT_FALSE(root.r.wordsAt(42, mark).empty());
}

}  // namespace
