/*
 * Pins down how HD::ConfigFile and HD::ConfigFileReader read key/value text, look values up and
 * report failure. Most tests write a file into a TempRoot, read it by its system path, and then
 * check values(), fileName() and the return value together. Messages are part of the contract too,
 * so they are captured around the call that prints them and compared as text. The later tests feed
 * in files that cannot be opened, hold binary bytes, or sit at or above the size limit.
 */
#include "ConfigFile.h"

#include "support/TempRoot.h"

#include <cctype>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using Map = std::map<std::string, std::string>;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;
using testsupport::TempRoot;

namespace {

// A system path, not a host path: root.write() and ConfigFile both map it into the TempRoot, so
// the TempRoot has to exist before the file is read.
const char kPath[] = "/etc/korvane/test.config";

// One row of the table. The name becomes part of the test's name, so two names must still differ
// once their punctuation is replaced by "_". An empty expected map also means that read() has to
// return false.
struct LineCase {
	const char* name;
	std::string text;
	Map expected;
};

// Text written to a file -> what ConfigFile::read stores. read() returns true
// exactly when something was stored.
const std::vector<LineCase> kLineCases = {
	{"plain pairs", "a = 1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
	{"tabs are blanks", "\tkey\t=\tvalue\t\n", {{"key", "value"}}},
	{"comment after value cut with its blanks", "key = value   # note\n", {{"key", "value"}}},
	{"hash ends a value without blanks", "k=a#b\n", {{"k", "a"}}},
	{"comment line stores nothing", "# a = 1\nb = 2\n", {{"b", "2"}}},
	{"key then only a comment is empty", "key = # nothing\n", {{"key", ""}}},
	{"key with nothing after =", "key =   \n", {{"key", ""}}},
	{"further = stay in the value", "uri = sip:100@pbx;transport=tls\n",
	 {{"uri", "sip:100@pbx;transport=tls"}}},
	{"last occurrence wins", "k=1\nk=2\n", {{"k", "2"}}},
	{"inner blanks stay", "two  words =  a b  \n", {{"two  words", "a b"}}},
	{"keys are case-sensitive", "Key=1\nkey=2\n", {{"Key", "1"}, {"key", "2"}}},
	{"DOS line ends", "a = 1\r\nb = 2\r\n", {{"a", "1"}, {"b", "2"}}},
	{"no final line end", "a=1", {{"a", "1"}}},
	{"other white space at the front", "\v\f k=1\n", {{"k", "1"}}},
	{"blank lines between pairs", "\n\na=1\n   \n\t\nb=2\n\n", {{"a", "1"}, {"b", "2"}}},
	{"key split over two lines", "SIP_\nSERVER = x\n", {{"SIP_SERVER", "x"}}},
	{"stray word joins the next key", "stray\nkey = v\n", {{"straykey", "v"}}},
	{"stray word before a comment and a pair", "stray\n# c\nkey = v\n", {{"straykey", "v"}}},
	{"line starting with = stops the parse", "a=1\n= stray\nb=2\n", {{"a", "1"}}},
	{"blanks then = stop the parse", "a=1\n   = x\nb=2\nc=3\n", {{"a", "1"}}},
	{"first line starting with = stores nothing", "=x\na=1\n", {}},
	{"dangling line at the end is dropped", "a=1\ndangling\n", {{"a", "1"}}},
	{"only comments and blank lines", "# x\n\n   \n#y\n", {}},
	{"empty file", "", {}},
	{"byte-order mark before the first key", "\xEF\xBB\xBF" "a=1\nb=2\n", {{"a", "1"}, {"b", "2"}}},
	{"byte-order mark alone", "\xEF\xBB\xBF", {}},
};

class ConfigFileLines : public testing::TestWithParam<LineCase> {};

}  // namespace

// Runs each row twice, once through a file and once through parseText(), so the two ways in cannot
// drift apart.
TEST_P(ConfigFileLines, ReadsByTheLineRules)
{
	const LineCase& c = GetParam();
	TempRoot root;
	root.write(kPath, c.text);
	HD::ConfigFile cfg;
	bool ok = cfg.read(kPath);
	EXPECT_EQ(cfg.values(), c.expected);
	EXPECT_EQ(ok, !c.expected.empty());
	// A file that opens but stores nothing gets the same mark as one that cannot be opened.
	EXPECT_EQ(cfg.fileName(), ok ? std::string(kPath) : std::string("COULD NOT READ: ") + kPath);
	// The same rules apply to text in memory.
	Map direct{{"stale", "x"}};
	// The map starts with a stale entry that no row expects, so this also shows that parseText()
	// empties the map, even for an empty text.
	EXPECT_EQ(HD::ConfigFileReader::parseText(c.text, direct), ok);
	EXPECT_EQ(direct, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ConfigFileLines, testing::ValuesIn(kLineCases),
			 [](const testing::TestParamInfo<LineCase>& i) {
				 std::string n;
				 // GoogleTest accepts only letters, digits and "_" here, so "k=a" would become
				 // "k_a". The cast is needed because isalnum() is undefined for negative char
				 // values.
				 for (char ch : std::string(i.param.name))
					 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
				 return n;
			 });

// The return value of getValue() says that the key was found, not that its text made sense as the
// type asked for.
TEST(ConfigFile, GetValueByType)
{
	TempRoot root;
	root.write(kPath,
		   "text = hello world\n"
		   "num = 42\n"
		   "digits_letters = 12abc\n"
		   "letters = abc\n"
		   "minus_one = -1\n"
		   "padded = +7\n"
		   "big = 4294967295\n"
		   "upper = TRUE\n"
		   "lower = true\n"
		   "one = 1\n"
		   "yes = yes\n");
	HD::ConfigFile cfg(kPath);

	std::string s = "default";
	EXPECT_TRUE(cfg.getValue("text", s));
	EXPECT_EQ(s, "hello world");

	struct UCase {
		const char* key;
		unsigned expected;
	};
	// Conversion stops at the first character that is no digit: "12abc" gives 12 and "abc" gives
	// 0, both with a true return. "-1" wraps to 4294967295, the largest 32-bit value.
	for (const UCase& u : {UCase{"num", 42u}, UCase{"digits_letters", 12u}, UCase{"letters", 0u},
			       UCase{"minus_one", 4294967295u}, UCase{"padded", 7u},
			       UCase{"big", 4294967295u}}) {
		// No row expects 999, so a lookup that leaves the variable untouched fails.
		unsigned v = 999;
		EXPECT_TRUE(cfg.getValue(u.key, v)) << u.key;
		EXPECT_EQ(v, u.expected) << u.key;
	}

	struct BCase {
		const char* key;
		bool expected;
	};
	// Of these spellings just the upper-case TRUE counts as true; "true", "1" and "yes" read as
	// false without any error.
	for (const BCase& b : {BCase{"upper", true}, BCase{"lower", false}, BCase{"one", false},
			       BCase{"yes", false}, BCase{"text", false}}) {
		// Starts as the opposite of the expected value, so the check proves that the lookup wrote
		// it.
		bool v = !b.expected;
		EXPECT_TRUE(cfg.getValue(b.key, v)) << b.key;
		EXPECT_EQ(v, b.expected) << b.key;
	}
}

TEST(ConfigFile, MissingKeyKeepsTheDefaultAndSaysSo)
{
	TempRoot root;
	root.write(kPath, "a = 1\n");
	HD::ConfigFile cfg(kPath);
	// The exact text, line end included, shared by all three lookups below; only the stream
	// differs.
	const std::string line = std::string("Could not read key: nope in file: ") + kPath + "\n";

	std::string s = "default";
	CaptureStderr();
	EXPECT_FALSE(cfg.getValue("nope", s));
	EXPECT_EQ(GetCapturedStderr(), line);
	EXPECT_EQ(s, "default");

	unsigned u = 5;
	CaptureStderr();
	EXPECT_FALSE(cfg.getValue("nope", u));
	EXPECT_EQ(GetCapturedStderr(), line);
	EXPECT_EQ(u, 5u);

	// The boolean lookup reports on standard output.
	bool b = true;
	CaptureStdout();
	EXPECT_FALSE(cfg.getValue("nope", b));
	EXPECT_EQ(GetCapturedStdout(), line);
	// True is the value to start from here, since a lookup that wrote false on a miss would
	// otherwise go unnoticed.
	EXPECT_TRUE(b);
}

TEST(ConfigFile, ToStringListsEntriesInKeyOrder)
{
	TempRoot root;
	root.write(kPath, "b = 2\nB = 3\na = 1\n");
	HD::ConfigFile cfg(kPath);
	// Keys sort by byte value, so the capital "B" comes before "a", whatever the order in the
	// file.
	EXPECT_EQ(cfg.toString(), std::string("ConfigFile \"") + kPath + "\": {[B, 3], [a, 1], [b, 2]}");
	EXPECT_EQ(HD::ConfigFile().toString(), "ConfigFile \"UNINITIALIZED\": {}");
	EXPECT_EQ(HD::toString(Map{}), "{}");
	EXPECT_EQ(HD::toString(Map{{"k", "v"}}), "{[k, v]}");
	EXPECT_EQ(HD::toString(std::string("text")), "text");
	EXPECT_EQ(HD::to_string(-42), "-42");
	EXPECT_EQ(HD::to_string(0), "0");
	EXPECT_EQ(HD::to_string(4294967295u), "4294967295");
}

// A copy holds its own values: re-reading the original must not reach into it.
TEST(ConfigFile, CopiesAreIndependentSnapshots)
{
	TempRoot root;
	root.write(kPath, "a = 1\n");
	HD::ConfigFile original(kPath);
	HD::ConfigFile copy = original;
	root.write(kPath, "a = 2\n");
	ASSERT_TRUE(original.reRead());
	std::string v;
	copy.getValue("a", v);
	EXPECT_EQ(v, "1");
	// v still holds "1" from the copy, so the original has to overwrite it for the next check to
	// pass.
	original.getValue("a", v);
	EXPECT_EQ(v, "2");
}

TEST(ConfigFile, ReReadSeesChangesAndEmptiesOnFailure)
{
	TempRoot root;
	root.write(kPath, "a = 1\nb = 2\n");
	HD::ConfigFile cfg(kPath);
	root.write(kPath, "a = 3\n");
	EXPECT_TRUE(cfg.reRead());
	// The key b is gone, so a re-read replaces the whole map instead of merging into it.
	EXPECT_EQ(cfg.values(), (Map{{"a", "3"}}));

	// Values of an earlier read do not survive a failed one.
	root.write(kPath, "# emptied\n");
	// A file with nothing but a comment stores nothing, which counts as a failed read.
	EXPECT_FALSE(cfg.reRead());
	EXPECT_TRUE(cfg.values().empty());
	EXPECT_EQ(cfg.fileName(), std::string("COULD NOT READ: ") + kPath);
}

// A failed read puts a mark in front of the name that fileName() returns. reRead() must still open
// the plain path, or a file that appears later would never be found.
TEST(ConfigFile, ReReadAfterAFailedReadGoesBackToTheFirstPath)
{
	TempRoot root;
	CaptureStderr();
	HD::ConfigFile cfg(kPath);
	std::string err = GetCapturedStderr();
	EXPECT_EQ(err, std::string("ConfigFileReader - Cannot open config file: ") + kPath + "\n");
	EXPECT_EQ(cfg.fileName(), std::string("COULD NOT READ: ") + kPath);
	EXPECT_TRUE(cfg.values().empty());

	// Key-miss lines carry the mark.
	std::string v;
	CaptureStderr();
	cfg.getValue("a", v);
	EXPECT_EQ(GetCapturedStderr(),
		  std::string("Could not read key: a in file: COULD NOT READ: ") + kPath + "\n");

	// Still missing: the mark is not doubled.
	CaptureStderr();
	EXPECT_FALSE(cfg.reRead());
	// Ends the capture and drops the text, since the message was checked above. GoogleTest allows
	// one capture of a stream at a time, so it has to be closed.
	GetCapturedStderr();
	EXPECT_EQ(cfg.fileName(), std::string("COULD NOT READ: ") + kPath);

	root.write(kPath, "a = 1\n");
	EXPECT_TRUE(cfg.reRead());
	EXPECT_EQ(cfg.fileName(), kPath);
	EXPECT_EQ(cfg.values(), (Map{{"a", "1"}}));
}

// Without a path there is nothing to re-read: the call fails and the name stays "UNINITIALIZED",
// without the mark of a failed read.
TEST(ConfigFile, NeverReadObject)
{
	HD::ConfigFile cfg;
	EXPECT_EQ(cfg.fileName(), "UNINITIALIZED");
	EXPECT_FALSE(cfg.reRead());
	EXPECT_EQ(cfg.fileName(), "UNINITIALIZED");
	EXPECT_TRUE(cfg.values().empty());
}

TEST(ConfigFile, SeamAppliedOnceForHostPaths)
{
	TempRoot root;
	root.write(kPath, "a = 1\n");
	HD::ConfigFile bySystemPath(kPath);
	// This path already contains the temporary root. Were the root put in front a second time, the
	// file would not be found and the values would be empty.
	HD::ConfigFile byHostPath(root.path(kPath));
	EXPECT_EQ(bySystemPath.values(), (Map{{"a", "1"}}));
	EXPECT_EQ(byHostPath.values(), (Map{{"a", "1"}}));
}

// Goes through the ways a file can fail to open or yield nothing. The permission check comes last
// because it may be skipped, and the others should run for every user.
TEST(ConfigFileBadInput, MissingFolderOrUnreadableFile)
{
	TempRoot root;
	CaptureStderr();
	HD::ConfigFile missing("/etc/korvane/nowhere/x.config");
	EXPECT_EQ(GetCapturedStderr(),
		  "ConfigFileReader - Cannot open config file: /etc/korvane/nowhere/x.config\n");
	EXPECT_TRUE(missing.values().empty());

	// A folder where a file is expected is a file that cannot be read.
	root.mkdir("/etc/korvane/folder.config");
	HD::ConfigFile folder;
	CaptureStderr();
	EXPECT_FALSE(folder.read("/etc/korvane/folder.config"));
	EXPECT_EQ(GetCapturedStderr(),
		  "ConfigFileReader - Cannot open config file: /etc/korvane/folder.config\n");
	EXPECT_EQ(folder.fileName(), "COULD NOT READ: /etc/korvane/folder.config");

	// A path through a file cannot be opened, not even by root.
	root.write("/etc/korvane/plain", "a = 1\n");
	CaptureStderr();
	HD::ConfigFile through("/etc/korvane/plain/x.config");
	EXPECT_EQ(GetCapturedStderr(),
		  "ConfigFileReader - Cannot open config file: /etc/korvane/plain/x.config\n");
	EXPECT_EQ(through.fileName(), "COULD NOT READ: /etc/korvane/plain/x.config");

	// A pipe without a writer is read as empty, without waiting.
	ASSERT_EQ(mkfifo(root.path("/etc/korvane/fifo.config").c_str(), 0644), 0);
	HD::ConfigFile fifo;
	EXPECT_FALSE(fifo.read("/etc/korvane/fifo.config"));
	EXPECT_TRUE(fifo.values().empty());

	if (geteuid() == 0)
		GTEST_SKIP() << "root reads files whatever their mode";
	// Mode 0 takes away all permissions, which stops an ordinary user but not root, hence the skip
	// above.
	root.write(kPath, "a = 1\n", 0);
	CaptureStderr();
	HD::ConfigFile unreadable(kPath);
	EXPECT_EQ(GetCapturedStderr(), std::string("ConfigFileReader - Cannot open config file: ") + kPath + "\n");
	EXPECT_TRUE(unreadable.values().empty());
}

TEST(ConfigFileBadInput, BinaryBytesDoNotCrash)
{
	TempRoot root;
	std::string text = "a = 1\n";
	// The length is given because the text begins with a NUL byte, where a plain C string would
	// end. The 11 bytes are a four-byte key, " = ", a three-byte value and the line end.
	text += std::string("\0\xff\xfe\x01 = \x80\0x\n", 11);
	text += "b = 2\n";
	// 131 is odd, so every 256 steps produce each byte value once, 16 times over in all. The
	// sequence is the same on each run, so a failure can be repeated.
	for (int i = 0; i < 4096; ++i)
		text += static_cast<char>((i * 131 + 7) & 0xff);
	root.write(kPath, text);
	HD::ConfigFile cfg;
	EXPECT_TRUE(cfg.read(kPath));
	std::string v;
	EXPECT_TRUE(cfg.getValue("a", v));
	EXPECT_EQ(v, "1");
	EXPECT_TRUE(cfg.getValue("b", v));
	EXPECT_EQ(v, "2");
	// The NUL bytes are part of the key and value as written.
	EXPECT_TRUE(cfg.getValue(std::string("\0\xff\xfe\x01", 4), v));
	EXPECT_EQ(v, std::string("\x80\0x", 3));
}

// The file is six bytes over the limit. Its first line is a good pair and the rest would count as
// a comment, so the empty result shows that the file is refused whole, not cut off and parsed.
TEST(ConfigFileBadInput, EnormousFileIsRefused)
{
	TempRoot root;
	std::string text = "a = 1\n";
	text += std::string(HD::ConfigFileReader::maxFileSize, '#');
	root.write(kPath, text);
	CaptureStderr();
	HD::ConfigFile cfg(kPath);
	std::string err = GetCapturedStderr();
	EXPECT_NE(err.find("ConfigFileReader - Config file larger than"), std::string::npos) << err;
	EXPECT_NE(err.find(kPath), std::string::npos) << err;
	EXPECT_TRUE(cfg.values().empty());
	EXPECT_EQ(cfg.fileName(), std::string("COULD NOT READ: ") + kPath);
}

TEST(ConfigFileBadInput, LargestAcceptedFileOfUnfinishedLinesParses)
{
	// Lines without "=" all join one pending text; a file at the size limit
	// made of them must still be read in one pass.
	TempRoot root;
	const size_t limit = HD::ConfigFileReader::maxFileSize;
	std::string text;
	text.reserve(limit);
	// Stops short of the limit to leave room for the nine bytes added below. With a limit of 100
	// the loop ends at 82 bytes, and the finished text has 91.
	while (text.size() + 2 < limit - 16)
		text += "x\n";
	// A line starting with "=" stops the parse when nothing is pending, but here the joined x's
	// are waiting and become its key.
	text += "=1\n";
	text += "a = 1\n";
	ASSERT_LE(text.size(), limit);
	root.write(kPath, text);
	HD::ConfigFile cfg;
	EXPECT_TRUE(cfg.read(kPath));
	ASSERT_EQ(cfg.values().size(), 2u);
	EXPECT_EQ(cfg.values().at("a"), "1");
	// "x" sorts after "a", so the long key is the last entry. Without the nine closing bytes, each
	// two bytes of text give one "x": (91 - 9) / 2 = 41 in the example above.
	EXPECT_EQ(cfg.values().rbegin()->first, std::string((text.size() - 9) / 2, 'x'));
	EXPECT_EQ(cfg.values().rbegin()->second, "1");
}
