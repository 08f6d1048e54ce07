// The settings-file envelope and the strip records on a small test model:
// golden files, perturbed files, bad files, failed writes, the first
// process-wide instance and a second process reading while one rewrites.
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "ChipRoot.h"
#include "settings/StripModel.h"
#include "zeltadsp/EQChannel.h"
#include "zeltadsp/FirstInstance.h"

using namespace stripmodel;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// A path inside the test's own root. Calls that go straight to the system, such as chmod and stat,
// need r.root.path(kSettings) instead.
const std::string kSettings = "/etc/korvane/strips.json";

// With DSP_REGENERATE_GOLDEN set in the environment the golden file is
// written from what the library saved (review the difference before
// committing it).
std::string golden(const std::string& name, const std::string& saved)
{
	const std::string path = std::string(DSP_SETTINGS_GOLDEN) + "/" + name;
	// With the variable set, the file read back below is the one just written, so the caller's
	// comparison then proves nothing about the earlier golden file.
	if (std::getenv("DSP_REGENERATE_GOLDEN"))
		std::ofstream(path, std::ios::binary) << saved;
	return testsupport::readFile(path);
}

// Each test gets its own ChipRoot and so begins with the directory but no settings file. The
// models a test builds one after another share that root, which is how one model loads what the
// previous one saved.
class SettingsFile : public ::testing::Test {
protected:
	SettingsFile()
	{
		// Saving does not create directories: with a missing one the write fails, as
		// AnUnwritableFileFailsButTheModelIsBuilt shows.
		r.root.mkdir("/etc/korvane");
		// The number in iio:device3 is kGainDevice, the gain device the analog strip is built
		// with.
		r.root.write("/sys/bus/iio/devices/iio:device3/out_resistance0_raw", "");
	}
	std::string file() const { return r.root.read(kSettings); }
	void write(const std::string& text) const { r.root.write(kSettings, text); }

	ChipRoot r;
};

TEST_F(SettingsFile, StripsSaveByteIdenticalToTheirGoldenFiles)
{
	{
		// There is no file yet, so nothing is loaded, but building the model still writes one with
		// the default values.
		StripModel m(kSettings, {.analog = true, .input = false});
		EXPECT_FALSE(m.loaded);
		EXPECT_EQ(file(), golden("analog-strip.json", file()));
	}
	{
		StripModel m(kSettings, {.analog = false, .input = true});
		// The file left by the first model has the top node "strips" but no "In2". That is enough
		// to count as loaded; the input strip keeps its defaults and the rewrite replaces "In1"
		// with "In2".
		EXPECT_TRUE(m.loaded);
		EXPECT_EQ(file(), golden("input-strip.json", file()));
	}
}

TEST_F(SettingsFile, AStripRecordHoldsItsMembersInOrder)
{
	StripModel m(kSettings);
	rapidjson::Document d;
	d.Parse(file().c_str());
	ASSERT_TRUE(d.IsObject());
	const auto& strips = d["strips"];
	std::vector<std::string> analog, input;
	// Walking the members shows their order, which a lookup by name would hide.
	for (auto it = strips["In1"].MemberBegin(); it != strips["In1"].MemberEnd(); ++it)
		analog.push_back(it->name.GetString());
	for (auto it = strips["In2"].MemberBegin(); it != strips["In2"].MemberEnd(); ++it)
		input.push_back(it->name.GetString());
	const std::vector<std::string> members = {"Name", "Color", "Signal", "Detect", "Clip", "LevelIn",
						  "Level", "Volume", "Limiter", "EQG", "EQP", "Mute",
						  "Noise Gate", "Compressor", "HP", "LP"};
	EXPECT_EQ(input, members);
	// The analog strip saves the same members as the plain one and appends its gain at the end.
	auto withGain = members;
	withGain.push_back("SignalGain");
	EXPECT_EQ(analog, withGain);
}

TEST_F(SettingsFile, SaveLoadSaveIsByteIdenticalAfterChanges)
{
	std::string first;
	{
		// The inner scope ends this model before the next one is built, so the second can know the
		// changed values only from the file.
		StripModel m(kSettings);
		m.analog->mSetName("Lobby");
		m.analog->mVolume()->mSetVoume(-12);
		m.analog->mEqParametric()->mStage3()->mSetQ(1.41f);
		m.analog->mEqParametric()->mStage3()->mSetBoost(-3.0f);
		m.analog->mHP()->mSetFilterType(std::string("Butterworth_18DB"));
		m.analog->mHP()->mSetFrequency(80.0f);
		m.analog->mHP()->mSetEnable(true);
		m.input->mCompressor()->mSetThreshold(-20.5f);
		m.input->mCompressor()->mSetEnable(true);
		m.input->mMute()->mSetMute(true);
		m.sw->mSetActive(2);
		m.delay->mSetDelayMS(10.0f);
		ASSERT_EQ(m.mSerialize(), 0);
		first = file();
	}
	// Floats are written as the double they widen to, so 1.41f does not appear as 1.41.
	EXPECT_THAT(first, HasSubstr("\"Q\": 1.409999966621399"));
	EXPECT_THAT(first, HasSubstr("\"Delay\": 10.0"));
	StripModel again(kSettings);
	EXPECT_TRUE(again.loaded);
	EXPECT_EQ(again.analog->mGetName(), "Lobby");
	EXPECT_EQ(again.analog->mVolume()->mGetVolume(), -12);
	EXPECT_EQ(again.analog->mHP()->mGetFilterTypeString(), "Butterworth_18DB");
	EXPECT_TRUE(again.input->mMute()->mGetMute());
	EXPECT_EQ(again.sw->mGetActive(), 2);
	// The compressor's threshold is written in whole dB.
	EXPECT_EQ(again.input->mCompressor()->mGetThreshold(), -20.0f);
	// Building the second model has already rewritten the file once after loading it. The
	// threshold was -20.5 in the first model and is -20 in this one, yet both save as -20, so the
	// bytes agree.
	EXPECT_EQ(file(), first);
	ASSERT_EQ(again.mSerialize(), 0);
	EXPECT_EQ(file(), first);
}

// The saved file with one member's text replaced.
std::string replaced(std::string text, const std::string& from, const std::string& to)
{
	// Only the first match is replaced, so with two strips in the file a member they share changes
	// in "In1", which is saved first. Text that is not found fails the test and comes back
	// unchanged.
	const auto at = text.find(from);
	EXPECT_NE(at, std::string::npos) << from;
	if (at != std::string::npos)
		text.replace(at, from.size(), to);
	return text;
}

TEST_F(SettingsFile, PerturbedMembersKeepTheirFieldsAndLogOnce)
{
	std::string saved;
	{
		StripModel m(kSettings, {.analog = true, .input = false});
		saved = file();
	}
	// Wrong kinds: a fraction for an integer, text for a flag; a missing
	// key; out-of-width and fractional values.
	std::string text = replaced(saved, "\"Volume\": 0,", "\"Volume\": -10.0,");
	// The pattern includes the value, so it skips the outer "Mute" record and finds the flag
	// inside it.
	text = replaced(text, "\"Mute\": false", "\"Mute\": \"no\"");
	text = replaced(text, "\"Threshold\": -50,", "");
	// An integer that is too wide for its field is narrowed, not refused: 300 - 256 = 44.
	text = replaced(text, "\"State\": 0,", "\"State\": 300,");
	// 10.5 ms at 48 samples per millisecond gives the 504 samples expected below.
	text = replaced(text, "\"Delay\": 0.0,", "\"Delay\": 10.5,");
	write(text);

	// Taken before the model is built, so the words counted below include those written by its
	// construction as well as by the load.
	const auto mark = r.chip->mark();
	testing::internal::CaptureStdout();
	StripModel m(kSettings, {.analog = true, .input = false});
	const std::string log = testing::internal::GetCapturedStdout();

	EXPECT_EQ(m.analog->mVolume()->mGetVolume(), 0);
	EXPECT_FALSE(m.analog->mMute()->mGetMute());
	// The key was removed from the file, so -50 is the value the constructor gave.
	EXPECT_EQ(m.analog->mSignalDetect()->mGetThreshold(), -50);
	// 300 keeps its low 8 bits; the switch has no position 44: nothing written.
	EXPECT_EQ(m.sw->mGetActive(), 44);
	EXPECT_EQ(m.delay->mGetDelaySamples(), 504);

	// The setters still ran with the kept values.
	EXPECT_EQ(r.wordsAt(analogAddress(1), mark), std::vector<uint32_t>({gainWord(0, false), gainWord(0, false)}));
	// A refused flag does not stop the mute from being applied again with the value it already
	// had.
	EXPECT_FALSE(r.wordsAt(analogAddress(13), mark).empty());
	EXPECT_THAT(r.wordsAt(kDelay, mark), ::testing::Contains(504u));
	// The switch spans four words, positions 0 to 3. Construction writes each of them once; a load
	// that selected a real position would add a second write.
	for (uint16_t a = kSwitch; a <= kSwitch + 3; a++)
		EXPECT_EQ(r.wordsAt(a, mark).size(), 1u) << "built, then nothing from the load";

	for (const char* line : {"JSON Error Vol", "JSON Error Mute", "JSON Error SigDet"}) {
		EXPECT_THAT(log, HasSubstr(line));
		// The first and the last occurrence being the same means there is exactly one.
		EXPECT_EQ(log.find(line), log.rfind(line)) << line << " logged once";
	}
	// Narrowing 300 to 44 does not count as a wrong kind, so the switch record reports nothing.
	EXPECT_THAT(log, Not(HasSubstr("JSON Error SW")));
	EXPECT_THAT(log, Not(HasSubstr("JSON Error Phase")));
	// The rewritten file holds every member again.
	EXPECT_THAT(file(), HasSubstr("\"State\": 44,"));
	EXPECT_THAT(file(), HasSubstr("\"Threshold\": -50,"));
	EXPECT_THAT(file(), HasSubstr("\"Delay\": 10.5,"));
}

TEST_F(SettingsFile, MembersAreFoundByNameInAnyOrder)
{
	StripModel m(kSettings, {.analog = false, .input = true});
	// These values differ from the defaults, so a lookup that failed and kept the field could not
	// pass for a successful load.
	m.input->mVolume()->mSetVoume(-7);
	m.input->mEqParametric()->mStage1()->mSetQ(1.41f);
	m.input->mEqParametric()->mStage1()->mSetFrequency(250.0f);
	ASSERT_EQ(m.mSerialize(), 0);
	// The replacement below spells out the indentation of the saved file, so a change of the
	// writer's format makes replaced() fail first.
	const std::string saved = file();

	// Stage S1 and the volume record with their members reversed, plus
	// members nobody asks for.
	write(replaced(replaced(saved, "\"Volume\": {\n                \"Volume\": -7,\n                \"Volume Max\": 24,\n                \"Volume Min\": -144\n            }",
				"\"Volume\": {\n                \"Extra\": [1, 2],\n                \"Volume Min\": -144,\n                \"Volume Max\": 24,\n                \"Volume\": -7\n            }"),
		       "\"Name\": \"Default\",", "\"Name\": \"Default\", \"Unknown\": {\"x\": 1},"));
	StripModel reordered(kSettings, {.analog = false, .input = true});
	EXPECT_EQ(reordered.input->mVolume()->mGetVolume(), -7);
	EXPECT_EQ(reordered.input->mEqParametric()->mStage1()->mGetQ(), 1.41f);
	EXPECT_EQ(reordered.input->mEqParametric()->mStage1()->mGetFrequency(), 250.0f);
	// The rewrite restores the saved order and drops the unknown members, because a record saves
	// only its own fields.
	EXPECT_EQ(file(), saved);
}

TEST_F(SettingsFile, QLoadedFromAFileGivesTheStageItsWords)
{
	std::string saved;
	{
		StripModel m(kSettings, {.analog = false, .input = true});
		m.input->mEqParametric()->mStage1()->mSetBoost(-3.0f);
		// 3.0 is unlike the other stages' default Q, so the replacement below can only hit stage
		// 1.
		m.input->mEqParametric()->mStage1()->mSetQ(3.0f);
		ASSERT_EQ(m.mSerialize(), 0);
		saved = file();
	}
	write(replaced(saved, "\"Q\": 3.0", "\"Q\": 1.41"));
	// The mark precedes construction, so each address may hold several writes by the end; the
	// loops below take the last one.
	const auto mark = r.chip->mark();
	StripModel m(kSettings, {.analog = false, .input = true});
	EXPECT_EQ(m.input->mEqParametric()->mStage1()->mGetQ(), 1.41f);

	// The same stage set up directly writes the same words.
	EQParametric reference(9000, 40, -3.0f, 3.0f, false);
	// Marked after the reference was built with Q 3.0, so only the words that mSetQ writes are
	// collected.
	const auto refMark = r.chip->mark();
	reference.mSetQ(1.41f);
	std::vector<uint32_t> expected;
	// A stage takes five consecutive words.
	for (uint16_t a = 9000; a < 9005; a++)
		expected.push_back(r.wordsAt(a, refMark).back());
	std::vector<uint32_t> loaded;
	for (uint16_t a = inputAddress(8); a < inputAddress(8) + 5; a++)
		loaded.push_back(r.wordsAt(a, mark).back());
	EXPECT_EQ(loaded, expected);
	// Two flat stages would also compare equal; this makes sure that the -3 dB boost really
	// reached the words.
	EXPECT_NE(expected[0], expected[3]) << "not a flat stage";
	EXPECT_THAT(file(), HasSubstr("\"Q\": 1.409999966621399"));
}

TEST_F(SettingsFile, AMissingBlockIsNotRewrittenAndTheOthersLoad)
{
	std::string saved;
	{
		StripModel m(kSettings, {.analog = false, .input = true});
		m.input->mVolume()->mSetVoume(-3);
		ASSERT_EQ(m.mSerialize(), 0);
		saved = file();
	}
	// "Mute" holds a scalar instead of its record.
	write(replaced(saved, "\"Mute\": {\n                \"Mute\": false\n            }", "\"Mute\": 1"));
	// The count below includes construction, so one write means that the load added none.
	const auto mark = r.chip->mark();
	StripModel m(kSettings, {.analog = false, .input = true});
	EXPECT_EQ(m.input->mVolume()->mGetVolume(), -3);
	// Built once open; the load did not touch it.
	EXPECT_EQ(r.wordsAt(inputAddress(13), mark).size(), 1u);
	// The model still has its default unmuted state, so saving turns the scalar back into the full
	// record.
	EXPECT_EQ(file(), saved);
}

TEST_F(SettingsFile, AStripWithOnlyItsLabelsWritesNothingToTheChip)
{
	// What building alone writes, with no file to load.
	auto writesPerArgument = [&](uint64_t mark) {
		std::vector<size_t> counts;
		// The strip is built from 29 addresses, and each is counted separately so that an extra
		// write shows at its own block.
		for (int i = 1; i <= 29; i++)
			counts.push_back(r.wordsAt(analogAddress(i), mark).size());
		return counts;
	};
	// This model also leaves a settings file behind, which the write below replaces.
	auto mark = r.chip->mark();
	{
		StripModel m(kSettings, {.analog = true, .input = false});
	}
	const auto building = writesPerArgument(mark);

	write(R"({"strips": {"In1": {"Name": "Stage", "Color": "red", "LevelIn": {"Value": "x"}}}})");
	mark = r.chip->mark();
	testing::internal::CaptureStdout();
	StripModel m(kSettings, {.analog = true, .input = false});
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(m.analog->mGetName(), "Stage");
	EXPECT_EQ(m.analog->mGetColor(), "red");
	// Equal counts mean that the load ran no setter that writes. A block that is absent is skipped
	// altogether, whereas a block with one bad member still applies the values it kept.
	EXPECT_EQ(writesPerArgument(mark), building);
	// The strip's own message is below the default level; "LevelIn" is never read.
	EXPECT_EQ(log, "");
}

TEST_F(SettingsFile, TheAnalogStripRequiresAnIntegerLevel)
{
	{
		StripModel m(kSettings);
	}
	write(R"({"strips": {"In1": {"Level": {"Value": "x"}}, "In2": {"Level": {"Value": "x"}}}})");
	testing::internal::CaptureStdout();
	StripModel m(kSettings);
	const std::string log = testing::internal::GetCapturedStdout();
	// The comparison is exact: "In2" holds the same wrong value but must not log, since the plain
	// strip does not read its level back.
	EXPECT_EQ(log, "JSON Error Level") << "once, for the analog strip only";
}

// One unusable file and how mDeserialize answers it. Text that does not parse gives 0 and a
// message on stderr; text that parses but has no "strips" record gives 2 without that message.
struct BadFile {
	const char* name;
	std::string text;
	// 0 therefore does not prove that a value was loaded: the empty file also gives 0.
	int result;
	bool jsonError;
};

TEST_F(SettingsFile, BadFilesAreRewrittenWhole)
{
	std::string fresh;
	{
		StripModel m(kSettings);
		fresh = file();
	}
	// The nesting case has 100000 levels, enough to exhaust the stack of a parser that recurses
	// per level. In the NaN case the records themselves are there, so the load returns 0 and only
	// the fields are refused.
	const std::vector<BadFile> cases = {
		{"empty", "", 0, true},
		{"not JSON", "{\"strips\": ", 0, true},
		{"empty object", "{}", 2, false},
		{"top-level array", "[1, 2, 3]", 2, false},
		{"scalar", "42", 2, false},
		{"string", "\"strips\"", 2, false},
		{"top node a scalar", "{\"strips\": 5}", 2, false},
		{"another model", "{\"ampg1_2c\": {}}", 2, false},
		{"deep nesting", std::string(100000, '[') + std::string(100000, ']'), 2, false},
		{"NaN everywhere", "{\"strips\": {\"In1\": {\"Volume\": {\"Volume\": NaN}}, \"Delay\": {\"Delay\": Infinity}}}", 0, false},
	};
	// One model goes through all the cases, so a bad file that changed any of its values would
	// also show in the files rewritten after it.
	StripModel m(kSettings);
	for (const auto& c : cases) {
		write(c.text);
		testing::internal::CaptureStderr();
		// Captured only to keep the output quiet; this test judges stderr, the return value and
		// the rewritten file.
		testing::internal::CaptureStdout();
		EXPECT_EQ(m.mDeserialize(), c.result) << c.name;
		testing::internal::GetCapturedStdout();
		const std::string err = testing::internal::GetCapturedStderr();
		// Checked in both directions: the message must appear for unparsable text and must not for
		// the rest.
		EXPECT_EQ(err == "JSON Error\n", c.jsonError) << c.name << ": " << err;
		EXPECT_EQ(file(), fresh) << c.name;
	}
}

// A file that cannot be taken as settings may be the only copy of every
// value the user set: a restart keeps it as <file>.bad, says which file and
// why, and only then writes the fresh one.
TEST_F(SettingsFile, ARefusedFileIsKeptAsideBeforeTheFreshOneIsWritten)
{
	std::string fresh;
	{
		StripModel m(kSettings);
		fresh = file();
	}
	// The user's file with a label grown past the size bound.
	std::string tooLarge = fresh;
	// The search text is nine characters long, so name + 9 is the first character of the label's
	// value.
	const size_t name = tooLarge.find("\"Name\": \"");
	ASSERT_NE(name, std::string::npos);
	// The extra characters go inside the string, so the text stays valid JSON and only its size, 5
	// MiB against a bound of 4 MiB, can be the reason for refusal.
	tooLarge.insert(name + 9, std::string(5 * 1024 * 1024, 'x'));
	struct Case {
		const char* name;
		std::string text;
		// The part of the log line that follows the file's path.
		std::string why;
	};
	const std::vector<Case> cases = {
		{"too large", tooLarge, "is larger than 4194304 bytes"},
		{"not JSON", fresh.substr(0, fresh.size() / 2), "is not JSON: "},
		{"scalar", "42", "holds no \"strips\" record"},
		{"another model", "{\"ampg1_2c\": {}}", "holds no \"strips\" record"},
	};
	const std::string host = r.root.path(kSettings);
	for (const auto& c : cases) {
		SCOPED_TRACE(c.name);
		// Without this, the file kept by the previous case could stand in for one that this case
		// failed to keep.
		std::remove((host + ".bad").c_str());
		write(c.text);
		testing::internal::CaptureStdout();
		testing::internal::CaptureStderr();
		StripModel m(kSettings);
		testing::internal::GetCapturedStderr();
		const std::string out = testing::internal::GetCapturedStdout();
		// The kept copy must be the refused text byte for byte, even when it is over the size
		// bound.
		EXPECT_EQ(r.root.read(kSettings + ".bad"), c.text);
		EXPECT_EQ(file(), fresh);
		EXPECT_THAT(out, HasSubstr("Settings file " + host + " " + c.why));
		EXPECT_THAT(out, HasSubstr("kept as " + host + ".bad"));
	}
	// An empty file holds nothing to keep.
	std::remove((host + ".bad").c_str());
	write("");
	testing::internal::CaptureStderr();
	StripModel m(kSettings);
	// An empty file still reports the parse error on stderr; only the copy is left out.
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "JSON Error\n");
	EXPECT_FALSE(r.root.exists(kSettings + ".bad"));
	EXPECT_EQ(file(), fresh);
}

TEST_F(SettingsFile, NonFiniteNumbersAreRefusedForSetFields)
{
	std::string saved;
	{
		StripModel m(kSettings);
		saved = file();
	}
	// NaN and Infinity parse as numbers, so the parser lets them through and each field has to
	// refuse them itself.
	std::string text = replaced(saved, "\"Trigger\": 2.0,", "\"Trigger\": NaN,");
	text = replaced(text, "\"Delay\": 0.0,", "\"Delay\": -Infinity,");
	// 1e300 is finite as a double but beyond the range of float. The first "Q" in the file belongs
	// to stage 1 of the analog strip.
	text = replaced(text, "\"Q\": 1.409999966621399", "\"Q\": 1e300");
	write(text);
	testing::internal::CaptureStdout();
	StripModel m(kSettings);
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_EQ(m.analog->mSignalDetect()->mGetTriggerTimeS(), 2);
	EXPECT_EQ(m.analog->mEqParametric()->mStage1()->mGetQ(), 1.41f);
	EXPECT_EQ(m.delay->mGetDelaySamples(), 0);
	EXPECT_THAT(log, HasSubstr("JSON Error SigDet"));
	EXPECT_THAT(log, HasSubstr("JSON Error EQ Param Load"));
	// The refused values were defaults before the edit, so the rewrite restores the file exactly.
	EXPECT_EQ(file(), saved);
}

TEST_F(SettingsFile, ReadbackFlagsSaveWhatTheChipSays)
{
	// The strip's signal-present flag is inverted: a set word reads false.
	r.chip->setWord(analogAddress(2), 0x01000000);
	// The chip word has to be set before this, because building the model already saves the file.
	StripModel m(kSettings, {.analog = true, .input = false});
	EXPECT_THAT(file(), HasSubstr("\"Signal\": {\n                \"Value\": false\n            }"));
}

TEST_F(SettingsFile, AnUnwritableFileFailsButTheModelIsBuilt)
{
	testing::internal::CaptureStdout();
	// The fixture creates only /etc/korvane, so the directory for this path does not exist.
	StripModel m("/etc/missing/strips.json");
	const std::string log = testing::internal::GetCapturedStdout();
	EXPECT_FALSE(r.root.exists("/etc/missing/strips.json"));
	EXPECT_THAT(log, HasSubstr("Settings file /etc/missing/strips.json not written: No such file or directory"));
	// Reading and writing answer differently here: a failed write gives 2, while a file that is
	// absent gives 0 on reading.
	EXPECT_EQ(m.mSerialize(), 2);
	EXPECT_EQ(m.mDeserialize(), 0);
}

TEST_F(SettingsFile, ARewriteKeepsModeAndOwner)
{
	{
		StripModel m(kSettings);
	}
	const std::string host = r.root.path(kSettings);
	// 0640 differs from the 0644 a new file gets, so a rewrite that replaced the file without
	// copying its mode would show.
	ASSERT_EQ(chmod(host.c_str(), 0640), 0);
	// Only root can hand the file to another owner; the mode is checked always.
	if (geteuid() == 0) {
		ASSERT_EQ(chown(host.c_str(), 1234, 4321), 0);
	}
	struct stat before{};
	// The owner is read back, not assumed, so the comparison also holds when the chown was
	// skipped.
	ASSERT_EQ(stat(host.c_str(), &before), 0);
	// Building a model on an existing file loads it and rewrites it, which is the rewrite under
	// test.
	StripModel m(kSettings);
	struct stat after{};
	ASSERT_EQ(stat(host.c_str(), &after), 0);
	// The mask drops the file type and keeps the permission, set-id and sticky bits.
	EXPECT_EQ(after.st_mode & 07777, 0640u);
	EXPECT_EQ(after.st_uid, before.st_uid);
	EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST_F(SettingsFile, ANewFileBelongsToTheWebGroupWhenThereIsOne)
{
	const struct group* web = getgrnam("www-data");
	// Without root, a process can give a file only to a group it belongs to, so the result would
	// depend on who runs the test.
	if (!web || geteuid() != 0)
		GTEST_SKIP() << "needs the www-data group and root";
	StripModel m(kSettings);
	struct stat st{};
	ASSERT_EQ(stat(r.root.path(kSettings).c_str(), &st), 0);
	EXPECT_EQ(st.st_gid, web->gr_gid);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(SettingsFile, AReaderInAnotherProcessNeverSeesHalfAFile)
{
	std::string quiet, loud;
	StripModel m(kSettings);
	// The two files differ only in the analog volume, 0 and -20 dB, and are the only contents the
	// reader may ever see.
	quiet = file();
	m.analog->mVolume()->mSetVoume(-20);
	ASSERT_EQ(m.mSerialize(), 0);
	loud = file();
	ASSERT_NE(quiet, loud);

	// The child works on its own copy of the model; the settings file is what the two processes
	// share here.
	const pid_t writer = fork();
	ASSERT_GE(writer, 0);
	if (writer == 0) {
		int failures = 0;
		for (int i = 0; i < 1000; i++) {
			// Even rounds write the quiet file and odd rounds the loud one, so consecutive saves
			// always change the content.
			m.analog->mVolume()->mSetVoume(i % 2 ? -20 : 0);
			failures += m.mSerialize() != 0;
		}
		// _exit skips the exit handlers and does not flush stdio buffers copied by the fork, which
		// would otherwise print the parent's pending output twice.
		_exit(failures == 0 ? 0 : 1);
	}
	// Read until the writer is done; every read must be one whole file.
	const std::string host = r.root.path(kSettings);
	int reads = 0, bad = 0, status = 0;
	for (;;) {
		// The writer's state is taken before the read, so the last pass still reads the file once
		// after the final save.
		const bool done = waitpid(writer, &status, WNOHANG) == writer;
		const std::string seen = testsupport::readFile(host);
		reads++;
		// An empty or shortened text equals neither file and counts as bad too.
		if (seen != quiet && seen != loud)
			bad++;
		if (done)
			break;
	}
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(bad, 0) << "of " << reads << " reads";
}

// Counts constructions across threads, hence the atomic. The counter is static and not reset, so a
// second test using this type would have to allow for what is already counted.
struct Counted {
	static inline std::atomic<int> built{0};
	explicit Counted(std::string p) : path(std::move(p)) { built++; }
	std::string path;
};

TEST(FirstInstance, TheFirstCallBuildsOnceAndLaterPathsAreIgnored)
{
	zeltadsp::FirstInstance<Counted> instance;
	std::vector<std::thread> threads;
	// Sized before the threads start. Each thread writes only its own element, so the vector needs
	// no lock.
	std::vector<Counted*> got(8);
	for (int i = 0; i < 8; i++)
		threads.emplace_back([&, i] {
			// Any of the eight threads may win, so the path can be path0 to path7; the test asks
			// only that all get the same object.
			got[i] = instance.get([&] { return new Counted("path" + std::to_string(i)); });
		});
	for (auto& t : threads)
		t.join();
	EXPECT_EQ(Counted::built, 1);
	for (Counted* c : got)
		EXPECT_EQ(c, got[0]);
	// A call after the first returns the existing object without running its builder, which the
	// unchanged count below confirms.
	Counted* later = instance.get([] { return new Counted("/other"); });
	EXPECT_EQ(later, got[0]);
	EXPECT_NE(later->path, "/other");
	EXPECT_EQ(Counted::built, 1);
	// All the pointers collected above refer to this one object, so it is deleted once, and the
	// instance is not asked for it again.
	delete later;
}

}  // namespace
