// Loudspeaker preset files and the preset folder: reading what others may
// have written, writing whole files, the built-in presets, the folder scan
// and the validation of candidate files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "support/TempRoot.h"
#include "zeltadsp/AmpPreset.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The trailing slash matters: host() and listing() append entry names straight to the folder
// string. This is the path as the library is told it; the real one lies under the test's own root.
const std::string kFolder = "/etc/korvane/preset/";

// The built-ins in their table order with their stage counts.
const std::vector<std::pair<std::string, size_t>> kBuiltins = {
	{"QRS150M", 6}, {"QRS15", 5},	  {"QRS215", 5},     {"QR3M_16", 5},	{"QR3M_70V", 5},
	{"QR5s2M_8", 7}, {"QR5s2M_70V", 7}, {"QR7s2M_8", 7},   {"QR7s2M_70V", 7}, {"TK7", 5},
	{"TK7T", 5},	  {"TK5", 5},	  {"TK5T", 5},	     {"TK4", 5},	{"TK4T", 5},
	{"TK3", 5},	  {"TK3T", 5},	  {"TK3THP", 5},     {"WJ3", 2},	{"WJ5", 2},
};

// With DSP_REGENERATE_GOLDEN set in the environment the golden file is
// written from what the library wrote (review the difference before
// committing it).
std::string golden(const std::string& name, const std::string& written)
{
	const std::string path = std::string(DSP_PRESET_GOLDEN) + "/" + name;
	// In this mode the comparison holds by construction, since the file read back is the one just
	// written. The temporary stream closes at the end of the statement, so its text is on disk
	// before readFile opens it.
	if (std::getenv("DSP_REGENERATE_GOLDEN"))
		std::ofstream(path, std::ios::binary) << written;
	return testsupport::readFile(path);
}

// Entry name -> inode: a file replaced by rename gets a new one.
std::map<std::string, ino_t> listing(const std::string& dir)
{
	// A folder that cannot be opened gives an empty map. The map also keeps its names in byte
	// order whatever order readdir returns.
	std::map<std::string, ino_t> out;
	if (DIR* d = opendir(dir.c_str())) {
		while (const dirent* e = readdir(d)) {
			const std::string name = e->d_name;
			if (name == "." || name == "..")
				continue;
			struct stat st;
			// lstat looks at the entry itself, so a symbolic link reports its own inode and a
			// dangling one still counts. An entry whose status cannot be read stays listed with
			// inode 0.
			out[name] = lstat((dir + name).c_str(), &st) == 0 ? st.st_ino : 0;
		}
		closedir(d);
	}
	return out;
}

// The body is the bare member list, without braces. It goes in unchecked, so a test can pass text
// that is not valid JSON, such as a NaN value.
std::string presetText(const std::string& body)
{
	return "{\"preset\": {" + body + "}}";
}

// Q and boost come as text rather than numbers so that a test can write literals no float holds,
// such as "1e40".
std::string stageText(int frequency, const std::string& q, const std::string& boost)
{
	return "{\"Frequency\": " + std::to_string(frequency) + ", \"Q\": " + q + ", \"Boost\": " + boost +
	       ", \"Enable\": true}";
}

// The name goes into the record only; the file name is chosen separately by the caller, which lets
// tests make the two disagree. It is not escaped, so it must hold no quote or backslash.
std::string userPreset(const std::string& name, unsigned version, int stages = 3, int knee = 20)
{
	std::string eq;
	// Stages sit 100 apart starting at 100, so three stages give 100, 200 and 300. The comma goes
	// before every stage but the first, and zero stages give an empty array.
	for (int i = 0; i < stages; i++)
		eq += (i ? ", " : "") + stageText(100 * (i + 1), "2.0", "-3.0");
	return presetText("\"Name\": \"" + name +
			  "\", \"Type\": \"speaker\", \"Description\": \"user\", \"InfoURI\": \"\", \"Version\": " +
			  std::to_string(version) +
			  ", \"Editable\": true, \"HP\": {\"Ctype\": \"Butterworth_24DB\", \"Frequency\": 70, "
			  "\"Enable\": true}, \"LP\": {\"Ctype\": \"Butterworth_12DB\", \"Frequency\": 12000, "
			  "\"Enable\": true}, \"PEQ\": {\"EQ\": [" +
			  eq +
			  "]}, \"RMS\": {\"Threshold\": -8, \"Attack\": 400, \"Hold\": 2, \"Decay\": 1500, "
			  "\"Enable\": true}, \"PEAK\": {\"Threshold\": -4, \"Attack\": 2, \"Hold\": 3, \"Decay\": "
			  "90, \"Enable\": true}, \"Compressor\": {\"Threshold\": -20, \"Attack\": 60, \"Hold\": 70, "
			  "\"Decay\": 300, \"Ratio\": 4, \"Knee\": " +
			  std::to_string(knee) + ", \"Enable\": true}");
}

// Googletest builds a new fixture for each test, so no file carries over from one to the next.
// Only the parent folder is made here; the preset folder is left for the library or the test to
// create.
class PresetFolder : public ::testing::Test {
protected:
	PresetFolder() { root.mkdir("/etc/korvane"); }
	// AmpPresetList takes paths as seen inside the root (kFolder), while AmpPreset's load and save
	// calls and the system calls take real ones from here. Mixing up the two points a call at the
	// wrong place.
	std::string host(const std::string& name = "") const { return root.path(kFolder + name); }
	void write(const std::string& name, const std::string& text) const { root.write(kFolder + name, text); }

	testsupport::TempRoot root;
};

TEST_F(PresetFolder, EmptyFolderGetsTheTwentyBuiltinsOneByteIdenticalToItsGolden)
{
	// Constructing the list is enough to create the folder and fill it; no separate load or check
	// call is needed.
	AmpPresetList list(kFolder);
	EXPECT_EQ(list.mGetPresetPath(), host());

	std::vector<std::string> files;
	std::vector<std::string> names;
	for (const auto& [name, stages] : kBuiltins) {
		files.push_back(name + ".json");
		names.push_back(name);
	}
	auto present = listing(host());
	std::vector<std::string> presentNames;
	for (const auto& [name, ino] : present)
		presentNames.push_back(name);
	// The listing comes out of a map in byte order, so the expected names, still in table order
	// here, must be sorted before the two can match.
	std::sort(files.begin(), files.end());
	EXPECT_EQ(presentNames, files);

	struct stat st;
	ASSERT_EQ(stat(host().c_str(), &st), 0);
	// The mask drops the file type and keeps the permission bits along with set-user, set-group
	// and sticky, so an extra special bit would fail this too.
	EXPECT_EQ(st.st_mode & 07777, 0775u);
	// Only root may hand the folder to a group it is not in.
	if (const group* web = getgrnam("www-data"); web && getuid() == 0) {
		EXPECT_EQ(st.st_gid, web->gr_gid);
		ASSERT_EQ(stat(host("TK3.json").c_str(), &st), 0);
		EXPECT_EQ(st.st_gid, web->gr_gid);
		EXPECT_EQ(st.st_mode & 07777, 0664u);
	}

	// Byte order: upper case before lower case ("QR5s2M_70V" before
	// "QR5s2M_8" as '7' < '8'), "TK3" before "TK3T" before "TK3THP".
	std::vector<std::string> sorted = names;
	std::sort(sorted.begin(), sorted.end());
	EXPECT_EQ(list.mGetPresetNamesList(), sorted);
	// The reserved names keep the table's order, unlike the sorted list above, so this compares
	// with the unsorted names.
	EXPECT_EQ(list.mGetReservedPresetNamesList(), names);

	EXPECT_EQ(root.read(kFolder + "QRS150M.json"),
		  golden("QRS150M.json", root.read(kFolder + "QRS150M.json")));

	// Everything is in place now: nothing more to write.
	EXPECT_EQ(list.mCheckDefaults(), 0);
	// Equal maps mean equal inodes as well as equal names, so a file replaced by identical text
	// would still show up.
	EXPECT_EQ(listing(host()), present);
	AmpPresetList again(kFolder);
	EXPECT_EQ(listing(host()), present);
	EXPECT_EQ(again.mGetPresetNamesList(), sorted);
	EXPECT_EQ(again.mGetReservedPresetNamesList(), names);

	// One missing file: the check writes it (and only it) and says so.
	ASSERT_EQ(unlink(host("TK5.json").c_str()), 0);
	// The file was removed behind the list's back, so the list is reloaded before the check. The 2
	// that follows means something was written; for the load and save calls in these tests 2 means
	// failure.
	list.mLoadPresets();
	EXPECT_EQ(list.mCheckDefaults(), 2);
	const auto after = listing(host());
	// An equal count together with a lookup of each old name shows that nothing was added or lost.
	// at() throws if a name is gone.
	ASSERT_EQ(after.size(), present.size());
	for (const auto& [name, ino] : present) {
		if (name == "TK5.json")
			continue;  // written again (its old inode may be reused)
		EXPECT_EQ(after.at(name), ino) << name;
	}
}

TEST_F(PresetFolder, BuiltinTableHasItsRowsStagesAndValues)
{
	AmpPresetList list(kFolder);
	size_t total = 0;
	for (const auto& [name, stages] : kBuiltins) {
		AmpPreset p;
		ASSERT_EQ(list.mGetPreset(name, p), 0) << name;
		EXPECT_EQ(p.mGetPEQ()._vEQ.size(), stages) << name;
		total += p.mGetPEQ()._vEQ.size();
		EXPECT_EQ(p.mGetType(), "speaker");
		EXPECT_EQ(p.mGetURI(), "");
		EXPECT_FALSE(p.mGetEditable());
		// TK3THP is the one built-in at version 1. The rewrite test relies on this when it plants
		// that file at version 2.
		EXPECT_EQ(p.mGetVersion(), name == "TK3THP" ? 1u : 2u) << name;
		EXPECT_TRUE(p.mGetHP().bEn);
		const auto& rms = p.mGetRMSLimiter();
		EXPECT_EQ(rms.iThreshold, -6);
		EXPECT_EQ(rms.uAttack, 500);
		EXPECT_EQ(rms.uHold, 500);
		EXPECT_EQ(rms.uDecay, 2000);
		EXPECT_TRUE(rms.bEnable);
		for (const auto& s : p.mGetPEQ()._vEQ)
			EXPECT_TRUE(s.bEn) << name;
	}
	// 6 for QRS150M, 4 x 7 for the QR5s2M and QR7s2M rows, 13 x 5 for the rows with five stages
	// and 2 x 2 for WJ3 and WJ5: 6 + 28 + 65 + 4 = 103.
	EXPECT_EQ(total, 103u);

	AmpPreset p;
	ASSERT_EQ(list.mGetPreset("QRS150M", p), 0);
	EXPECT_EQ(p.mGetDescription(), "Vesk QRS150M Subwoofer");
	EXPECT_EQ(p.mGetHP().sCrossoverType, "Butterworth_48DB");
	EXPECT_EQ(p.mGetHP().uFrequency, 36);
	EXPECT_EQ(p.mGetLP().sCrossoverType, "Butterworth_48DB");
	EXPECT_EQ(p.mGetLP().uFrequency, 90);
	EXPECT_TRUE(p.mGetLP().bEn);
	EXPECT_EQ(p.mGetPEQ()._vEQ[2].uFrequency, 55);
	EXPECT_EQ(p.mGetPEQ()._vEQ[2].fQ, 6.0f);
	EXPECT_EQ(p.mGetPEQ()._vEQ[2].fBoost, -2.5f);
	// These float comparisons are exact, so the literals need their f suffix: the double 0.7 is
	// not equal to 0.7f.
	EXPECT_EQ(p.mGetPEQ()._vEQ[5].fQ, 0.7f);
	EXPECT_EQ(p.mGetPeakLimiter().uAttack, 16);  // subwoofer peak limiter
	EXPECT_EQ(p.mGetPeakLimiter().uDecay, 160);
	EXPECT_EQ(p.mGetCompressor().uKnee, 33);

	ASSERT_EQ(list.mGetPreset("TK4T", p), 0);
	EXPECT_EQ(p.mGetDescription(), "Vesk TK4T 70V Speaker");
	EXPECT_EQ(p.mGetPEQ()._vEQ[0].fQ, 0.67f);
	EXPECT_EQ(p.mGetPEQ()._vEQ[1].fQ, 0.7f);
	// A crossover that is switched off still carries a frequency, and both are part of the record.
	EXPECT_FALSE(p.mGetLP().bEn);
	EXPECT_EQ(p.mGetLP().uFrequency, 20000);
	EXPECT_EQ(p.mGetPeakLimiter().uAttack, 1);
	EXPECT_EQ(p.mGetPeakLimiter().uDecay, 100);

	ASSERT_EQ(list.mGetPreset("TK5T", p), 0);
	EXPECT_EQ(p.mGetPEQ()._vEQ[4].uFrequency, 16000);
	EXPECT_EQ(p.mGetPEQ()._vEQ[4].fBoost, 2.0f);

	ASSERT_EQ(list.mGetPreset("TK3THP", p), 0);
	EXPECT_EQ(p.mGetHP().uFrequency, 80);
	const auto& d = p.mGetCompressor();
	EXPECT_EQ(d.iThreshold, -12);
	EXPECT_EQ(d.uAttack, 100);
	EXPECT_EQ(d.uRatio, 10);
	EXPECT_EQ(d.uKnee, 30);

	ASSERT_EQ(list.mGetPreset("WJ5", p), 0);
	EXPECT_EQ(p.mGetHP().sCrossoverType, "Butterworth_24DB");
	EXPECT_EQ(p.mGetHP().uFrequency, 45);
	EXPECT_EQ(p.mGetPEQ()._vEQ[1].uFrequency, 16000);
	const auto& c = p.mGetCompressor();
	EXPECT_EQ(c.iThreshold, -6);
	EXPECT_EQ(c.uHold, 1);
	EXPECT_EQ(c.uDecay, 2000);
	EXPECT_EQ(c.uRatio, 6);
	EXPECT_FALSE(c.bEnable);
}

TEST_F(PresetFolder, BuiltinsAtAnotherVersionOrUnderAnotherNameAreRewritten)
{
	{
		// This list only fills the folder. It is gone before the files are changed, so the second
		// list has nothing but the disk to go by.
		AmpPresetList first(kFolder);
	}
	// TK3THP at 2 and QRS15 at 3 go back to their own versions; the file
	// of TK3 carrying another name is replaced; a user file named "TK5"
	// at version 2 stands in for the built-in, so TK5.json stays away.
	write("TK3THP.json", userPreset("TK3THP", 2));
	// Both planted versions are higher than the built-in's own (2 against 1, 3 against 2), so a
	// higher number does not protect a file; the version has to match exactly.
	write("QRS15.json", userPreset("QRS15", 3));
	write("TK3.json", userPreset("Mine", 2));
	ASSERT_EQ(unlink(host("TK5.json").c_str()), 0);
	write("stand-in.json", userPreset("TK5", 2));
	// Taken after the edits above, so only what the second list does can change an inode.
	const auto before = listing(host());

	AmpPresetList list(kFolder);
	const auto after = listing(host());
	for (const auto& [name, ino] : before) {
		const bool rewritten = name == "TK3THP.json" || name == "QRS15.json" || name == "TK3.json";
		EXPECT_EQ(after.at(name) != ino, rewritten) << name;
	}
	EXPECT_EQ(after.count("TK5.json"), 0u);
	AmpPreset p;
	ASSERT_EQ(p.mLoadFromFileAbs(host("TK3THP.json")), 0);
	EXPECT_EQ(p.mGetVersion(), 1u);
	ASSERT_EQ(p.mLoadFromFileAbs(host("QRS15.json")), 0);
	EXPECT_EQ(p.mGetVersion(), 2u);
	ASSERT_EQ(p.mLoadFromFileAbs(host("TK3.json")), 0);
	EXPECT_EQ(p.mGetName(), "TK3");
	// "Mine" went with its file.
	EXPECT_EQ(std::count(list.mGetPresetNamesList().begin(), list.mGetPresetNamesList().end(), "Mine"), 0);
}

TEST_F(PresetFolder, FilesThatAreNotPresetsAreRefusedAndLeaveTheRecordAlone)
{
	// The last three would pass under a laxer parser: NaN, text after the root value and comments
	// are RapidJSON extensions that have to be switched on by flags.
	const std::pair<const char*, std::string> cases[] = {
		{"empty", ""},
		{"not JSON", "preset"},
		{"array", "[1, 2]"},
		{"number", "7"},
		{"no preset member", "{\"other\": {}}"},
		{"preset not an object", "{\"preset\": [1]}"},
		{"NaN", presetText("\"Name\": \"x\", \"Version\": NaN")},
		{"trailing text", presetText("\"Name\": \"x\"") + " {}"},
		{"comment", "// note\n" + presetText("\"Name\": \"x\"")},
	};
	for (const auto& [what, text] : cases) {
		write("case.json", text);
		// The record starts with values found in none of the cases, so a load that fails halfway
		// and has already stored something is caught.
		AmpPreset p("keep", "speaker", "d", "u", 9, true);
		EXPECT_EQ(p.mLoadFromFileAbs(host("case.json")), 2) << what;
		EXPECT_EQ(p.mGetName(), "keep") << what;
		EXPECT_EQ(p.mGetVersion(), 9u) << what;
	}
	AmpPreset p;
	EXPECT_EQ(p.mLoadFromFileAbs(host("missing.json")), 2);
	root.mkdir(kFolder + "folder.json");
	EXPECT_EQ(p.mLoadFromFileAbs(host("folder.json")), 2);
	// Opening a FIFO for reading normally blocks until a writer appears, so a regression here
	// would hang the test rather than fail it.
	ASSERT_EQ(mkfifo(host("fifo.json").c_str(), 0600), 0);
	EXPECT_EQ(p.mLoadFromFileAbs(host("fifo.json")), 2);  // and does not wait for a writer
	// The name alone is as long as the size limit, so the wrapper around it takes the file over.
	// The text is otherwise a valid preset, which leaves size as the only ground for refusal.
	write("huge.json", presetText("\"Name\": \"" + std::string(AmpPreset::kMaxFileBytes, 'a') + "\""));
	EXPECT_EQ(p.mLoadFromFileAbs(host("huge.json")), 2);
}

TEST_F(PresetFolder, MissingOrMistypedKeysKeepTheirValues)
{
	AmpPreset p;
	// Values other than the defaults are set first, so that a key left alone can be told from one
	// reset to its default.
	p.mGetHP().mConfigure("Bessel_12DB", 55, true);
	p.mGetVersion() = 4;
	write("a.json", presetText("\"Name\": \"A\", \"Version\": 2.0, \"Editable\": 1, "
				   "\"LP\": {\"Ctype\": \"Butterworth_12DB\", \"Frequency\": -5, \"Enable\": true}, "
				   "\"PEQ\": {\"EQ\": [" +
				   stageText(70000, "0.5", "1e40") + ", 3]}, \"RMS\": {\"Threshold\": -70000}, "
				   "\"Compressor\": {\"Knee\": 300, \"Ratio\": 4294967295}"));
	ASSERT_EQ(p.mLoadFromFileAbs(host("a.json")), 0);
	EXPECT_EQ(p.mGetName(), "A");
	EXPECT_EQ(p.mGetVersion(), 4u);	 // 2.0 is not an integer
	// The file has the number 1, not true, so the default of false stays.
	EXPECT_FALSE(p.mGetEditable());
	EXPECT_EQ(p.mGetHP().sCrossoverType, "Bessel_12DB");  // no "HP"
	EXPECT_EQ(p.mGetHP().uFrequency, 55);
	EXPECT_EQ(p.mGetLP().sCrossoverType, "Butterworth_12DB");
	EXPECT_EQ(p.mGetLP().uFrequency, 0);  // -5 is refused
	// The bare 3 in the array is not an object, yet it still takes up a stage.
	ASSERT_EQ(p.mGetPEQ()._vEQ.size(), 2u);
	// Too large a value is cut to its low 16 bits rather than refused: 70000 - 65536 = 4464.
	// Negative ones, like the -5 above, are treated differently.
	EXPECT_EQ(p.mGetPEQ()._vEQ[0].uFrequency, 70000 & 0xffff);
	EXPECT_EQ(p.mGetPEQ()._vEQ[0].fQ, 0.5f);
	// 1e40 is beyond the largest float, about 3.4e38, and would become infinity. JSON cannot
	// express that, so the write further down depends on a finite value here.
	EXPECT_TRUE(std::isfinite(p.mGetPEQ()._vEQ[0].fBoost));
	// Also cut to 16 bits: -70000 + 65536 = -4464.
	EXPECT_EQ(p.mGetRMSLimiter().iThreshold, static_cast<int16_t>(-70000));
	// 300 does not fit in eight bits, so the knee must be held in a wider field. The ratio below
	// is 32 one bits, of which the low 16 remain.
	EXPECT_EQ(p.mGetCompressor().uKnee, 300);
	EXPECT_EQ(p.mGetCompressor().uRatio, 0xffff);
	// Whatever was read writes back as JSON that reads again.
	ASSERT_EQ(p.mSerialize(host(), "back"), 0);
	AmpPreset q;
	EXPECT_EQ(q.mLoadFromFileAbs(host("back.json")), 0);
	EXPECT_EQ(q.mGetPEQ()._vEQ.size(), 2u);
}

TEST_F(PresetFolder, TenStagesReadAndWriteBackAsTen)
{
	// Ten is more than any built-in has (seven at most), so the stage count is not bound to the
	// table's.
	write("ten.json", userPreset("Ten", 1, 10));
	AmpPreset p;
	ASSERT_EQ(p.mLoadFromFileAbs(host("ten.json")), 0);
	ASSERT_EQ(p.mGetPEQ()._vEQ.size(), 10u);
	EXPECT_EQ(p.mGetPEQ()._vEQ[9].uFrequency, 1000);
	// The second argument is the file name without its extension and overrides the record's own
	// name, which stays "Ten".
	ASSERT_EQ(p.mSerialize(host(), "copy"), 0);
	AmpPreset q;
	ASSERT_EQ(q.mLoadFromFileAbs(host("copy.json")), 0);
	EXPECT_EQ(q.mGetPEQ()._vEQ.size(), 10u);
	EXPECT_EQ(root.read(kFolder + "copy.json"), p.mToJson());
}

TEST_F(PresetFolder, WriterIndentsByFourAndWritesShortestDoubles)
{
	ParaEQPresetVector eq;
	ParaEQPreset s;
	// The second argument is Q and the third the boost, as the text checked below shows.
	s.mConfigure(90, 4.0f, 0.7f, true);
	eq._vEQ.push_back(s);
	AmpPreset p("N", "speaker", "D", "", {}, {}, eq, {}, {}, {}, 3, true);
	const std::string text = p.mToJson();
	EXPECT_NE(text.find("{\n    \"preset\": {\n        \"Name\": \"N\",\n"), std::string::npos) << text;
	EXPECT_NE(text.find("\"Q\": 4.0,"), std::string::npos) << text;
	// 0.7f widened to a double is 0.699999988079071044921875. The writer gives the fewest digits
	// that read back as that double, not the 0.7 typed in the source.
	EXPECT_NE(text.find("\"Boost\": 0.699999988079071,"), std::string::npos) << text;

	// A value with no JSON form is a failed write, and nothing is left.
	p.mGetPEQ()._vEQ[0].fQ = std::numeric_limits<float>::quiet_NaN();
	EXPECT_EQ(p.mSerialize(host()), 2);
	EXPECT_FALSE(root.exists(kFolder + "N.json"));
}

TEST_F(PresetFolder, DeserializeReadsAFileAndRewritesItFromTheRecord)
{
	root.mkdir(kFolder);
	write("X.json", userPreset("Renamed", 6));
	// The record's name selects the file, here X.json. Reading then changes the name to "Renamed",
	// so the file to rewrite has to be settled before the read.
	AmpPreset p("X", "speaker", "", "", 1, false);
	ASSERT_EQ(p.mDeserialize(host()), 0);
	EXPECT_EQ(p.mGetName(), "Renamed");
	EXPECT_EQ(p.mGetVersion(), 6u);
	// The file read is the one rewritten, in the writer's form.
	EXPECT_EQ(root.read(kFolder + "X.json"), p.mToJson());
	EXPECT_FALSE(root.exists(kFolder + "Renamed.json"));

	write("Y.json", "{");
	AmpPreset q("Y", "speaker", "kept", "", 3, true);
	// The 2 reports the failed read, but the write still happens: the broken text is replaced by
	// what the record held.
	EXPECT_EQ(q.mDeserialize(host()), 2);
	EXPECT_EQ(root.read(kFolder + "Y.json"), q.mToJson());

	AmpPreset r;
	EXPECT_EQ(r.mLoadFromFile(host(), "X.json"), 0);
	EXPECT_EQ(r.mGetName(), "Renamed");
	EXPECT_EQ(r.mLoadFromFile(host(), "X"), 2);  // no extension is added
}

TEST_F(PresetFolder, AWriteIntoAMissingFolderFails)
{
	// Saving does not create folders, so a missing one is reported as a failure.
	AmpPreset p("N", "speaker", "D", "", 1, true);
	EXPECT_EQ(p.mSerialize(host("gone/")), 2);
}

TEST_F(PresetFolder, NamesSortByBytes)
{
	// 'Z' is 0x5a and 'a' is 0x61, so case outweighs the alphabet.
	EXPECT_TRUE(AmpPresetList::compareFunction("Zeta", "alpha"));
	EXPECT_FALSE(AmpPresetList::compareFunction("alpha", "Zeta"));
	EXPECT_TRUE(AmpPresetList::compareFunction("TK3", "TK3T"));
	EXPECT_FALSE(AmpPresetList::compareFunction("TK3T", "TK3"));
	// std::sort needs a strict ordering, so a name must not come before its equal.
	EXPECT_FALSE(AmpPresetList::compareFunction("TK3", "TK3"));
	// The first byte, 0xc3, is negative where char is signed, so the comparison has to treat bytes
	// as unsigned to put it after 'z'.
	EXPECT_TRUE(AmpPresetList::compareFunction("z", "\xc3\xa9"));  // bytes above 0x7f sort last
}

TEST_F(PresetFolder, ScanCopesWithAHostileFolderAndWritesOnlyInside)
{
	root.mkdir(kFolder);
	root.mkdir("/outside");
	root.write("/outside/victim", "untouched");
	root.write("/outside/linked.json", userPreset("Linked", 1));
	write("user.json", userPreset("User", 1));
	write(".hidden.json", userPreset("Hidden", 1));
	write("notes.txt", userPreset("NoJsonInName", 1));
	write("other.json", "{\"a\": 1}");
	write("list.json", "[]");
	// Same record name as user.json in a different file. Neither hides the other, so the name
	// appears twice in the list.
	write("twin.json", userPreset("User", 5));
	root.mkdir(kFolder + "sub.json");
	write("sub.json/inner.json", userPreset("Inner", 1));
	// The target does not exist, and opening the link for writing would try to create it; the scan
	// has to pass over it.
	ASSERT_EQ(symlink("/nonexistent/target.json", host("dangling.json").c_str()), 0);
	ASSERT_EQ(symlink(root.path("/outside/linked.json").c_str(), host("link.json").c_str()), 0);
	// A built-in's file name planted as a link to a file outside.
	ASSERT_EQ(symlink(root.path("/outside/victim").c_str(), host("TK3.json").c_str()), 0);
	ASSERT_EQ(mkfifo(host("pipe.json").c_str(), 0600), 0);

	AmpPresetList list(kFolder);
	EXPECT_EQ(root.read("/outside/victim"), "untouched");
	struct stat st;
	// lstat, because stat would follow a link and report a regular file even if the planted link
	// were still there.
	ASSERT_EQ(lstat(host("TK3.json").c_str(), &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	// Just the two files planted there, so nothing was created next to them either.
	EXPECT_THAT(listing(root.path("/outside/")), ::testing::SizeIs(2));

	const auto& names = list.mGetPresetNamesList();
	auto count = [&](const std::string& n) { return std::count(names.begin(), names.end(), n); };
	EXPECT_EQ(count("User"), 2);
	EXPECT_EQ(count("Hidden"), 1);
	EXPECT_EQ(count("Linked"), 1);
	EXPECT_EQ(count("NoJsonInName"), 0);
	EXPECT_EQ(count("Inner"), 0);
	EXPECT_EQ(count("TK3"), 1);
	// The 20 built-ins plus User twice, Hidden and Linked. A link to a readable preset counts like
	// a file, while the folder named sub.json is not entered.
	EXPECT_EQ(names.size(), 20u + 4u);
	EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), AmpPresetList::compareFunction));
}

// A write cut short leaves its temporary file; it is not a second preset.
TEST_F(PresetFolder, TheTemporaryFileOfAnInterruptedWriteIsNotAPreset)
{
	root.mkdir(kFolder);
	write("user.json", userPreset("User", 1));
	// These three files hold well-formed presets and have ".json" in the middle of their names, so
	// only a test of how the name ends can keep them out.
	write("user.json.a1B2c3", userPreset("User", 1));
	write("TK3.json.XyZ123", userPreset("TK3", 1));
	write("Leftover.json.Q9w8E7", userPreset("Leftover", 1));
	AmpPresetList list(kFolder);
	const auto& names = list.mGetPresetNamesList();
	EXPECT_EQ(std::count(names.begin(), names.end(), "User"), 1);
	// The one TK3 is the built-in written by the list, not the leftover beside it.
	EXPECT_EQ(std::count(names.begin(), names.end(), "TK3"), 1);
	EXPECT_EQ(std::count(names.begin(), names.end(), "Leftover"), 0);
	EXPECT_EQ(names.size(), 20u + 1u);
}

TEST_F(PresetFolder, AFolderThatCannotBeListedGivesEmptyLists)
{
	// A plain file in the folder's place makes opendir fail even for root, which a folder without
	// permissions would not.
	root.write("/etc/korvane/plain", "x");
	// Capture has to start before the constructor, which already tries the folder.
	testing::internal::CaptureStderr();
	AmpPresetList list("/etc/korvane/plain");
	EXPECT_EQ(list.mLoadPresets(), 2);
	const std::string err = testing::internal::GetCapturedStderr();
	EXPECT_NE(err.find("Couldn't open the directory"), std::string::npos);
	EXPECT_TRUE(list.mGetPresetNamesList().empty());
	AmpPreset out("untouched", "", "", "", 1, false);
	EXPECT_EQ(list.mGetPreset("TK3", out), 2);
	EXPECT_EQ(out.mGetName(), "untouched");
	// The reserved names come from the built-in table, not the folder, so they are complete even
	// though TK3 could not be fetched just above.
	EXPECT_EQ(list.mGetReservedPresetNamesList().size(), 20u);
}

TEST_F(PresetFolder, ValidationAnswersOneWordPerCandidateInOrder)
{
	AmpPresetList list(kFolder);
	write("Existing.json", userPreset("Existing", 3));
	// The file was written after the list had scanned the folder, so without this reload
	// "Existing" would count as a new name.
	list.mLoadPresets();
	root.mkdir("/upload");
	root.write("/upload/new.json", userPreset("Brand New", 1));
	// TK5 is taken, but by a file with another name, so this is a clash of names and not an
	// update.
	root.write("/upload/dup.json", userPreset("TK5", 1));
	root.write("/upload/noname.json", userPreset("", 1));
	root.write("/upload/broken.json", "{");
	// File name and preset name both match the installed one, which makes the version decide: 4
	// against 3 is an update, while the copy in older/ at 3 against 3 is a duplicate.
	root.write("/upload/Existing.json", userPreset("Existing", 4));
	// The path becomes a key in the JSON answer, so its quote and backslash must be escaped there
	// for the parsed key to equal the path again.
	root.write("/upload/a\"b\\c.json", userPreset("Quoted", 1));
	root.mkdir("/upload/older");
	root.write("/upload/older/Existing.json", userPreset("Existing", 3));
	const std::vector<std::string> paths = {
		"/upload/new.json",	 "/upload/dup.json",	      "/upload/noname.json",
		"/upload/broken.json",	 "/upload/Existing.json",     "/upload/older/Existing.json",
		"/upload/a\"b\\c.json",
	};
	const auto before = listing(host());
	// A copy, not a reference, so that it can show afterwards whether validation changed the list.
	const auto names = list.mGetPresetNamesList();
	const std::string answer = list.mValidatePresets(paths);

	rapidjson::Document doc;
	ASSERT_FALSE(doc.Parse(answer.c_str()).HasParseError()) << answer;
	ASSERT_TRUE(doc.IsObject());
	std::vector<std::pair<std::string, std::string>> got;
	// RapidJSON keeps members in document order, so collecting them into a vector also checks the
	// order of the answers.
	for (const auto& m : doc.GetObject())
		got.emplace_back(m.name.GetString(), m.value.GetString());
	EXPECT_THAT(got, ElementsAre(std::pair<std::string, std::string>{paths[0], "ValidationSuccess"},
				     std::pair<std::string, std::string>{paths[1], "DuplicateName"},
				     std::pair<std::string, std::string>{paths[2], "InvalidName"},
				     std::pair<std::string, std::string>{paths[3], "InvalidFile"},
				     std::pair<std::string, std::string>{paths[4], "UpdatedFile"},
				     std::pair<std::string, std::string>{paths[5], "DuplicateFile"},
				     std::pair<std::string, std::string>{paths[6], "ValidationSuccess"}));
	// None of the paths or answer words contains a space, so any found would come from the
	// formatting; the answer is compact, unlike the indented preset files.
	EXPECT_EQ(answer.find(' '), std::string::npos);
	EXPECT_EQ(listing(host()), before);
	EXPECT_EQ(list.mGetPresetNamesList(), names);
	EXPECT_EQ(list.mValidatePresets({}), "{}");
}

}  // namespace
