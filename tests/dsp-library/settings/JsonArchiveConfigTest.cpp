// RapidJSON is included here before cereal, as any unit might: the forced
// project header must still make a wrong-kind access throw (not abort) and
// give the settings-file flags.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cmath>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zeltadsp/SettingsRecord.h"

namespace {

// RapidJSON reports an access of the wrong kind through its assertion macro; here that macro has
// to throw. With the plain assert the process would abort inside GetInt and the catch below would
// never run.
TEST(JsonArchiveConfig, AWrongKindThrowsInAUnitThatIncludedRapidJsonFirst)
{
	rapidjson::Document d;
	d.Parse("{\"v\": \"text\"}");
	ASSERT_TRUE(d.IsObject());
	try {
		(void)d["v"].GetInt();
		FAIL() << "no exception";
	} catch (const cereal::RapidJSONException& e) {
		// The text carries RapidJSON's own asserted expression, so a RapidJSON release that
		// rewords it fails here although the throw still works.
		EXPECT_STREQ(e.what(), "rapidjson internal assertion failure: data_.f.flags & kIntFlag");
	}
}

TEST(JsonArchiveConfig, NumbersParseWithNanAndFullPrecisionAndWriteBack)
{
	rapidjson::Document d;
	d.Parse("[NaN, -Infinity, 0.05000000074505806]");
	ASSERT_FALSE(d.HasParseError());
	EXPECT_TRUE(std::isnan(d[0].GetDouble()));
	// The literal is 0.05f widened to double. The comparison is exact, so a parser that is one
	// unit off in the last place fails.
	EXPECT_EQ(d[2].GetDouble(), static_cast<double>(0.05f));
	rapidjson::StringBuffer out;
	rapidjson::Writer<rapidjson::StringBuffer> w(out);
	d.Accept(w);
	EXPECT_STREQ(out.GetString(), "[NaN,-Infinity,0.05000000074505806]");
}

TEST(JsonArchiveConfig, MemberGuardsCatchAWrongKindAndKeepTheField)
{
	// One fault per member: text for an integer, an integer for a flag, a flag for a number. Only
	// "ok" has the right kind.
	std::istringstream in("{\"n\": \"x\", \"b\": 3, \"f\": true, \"ok\": 7}");
	zeltadsp::record::In ar(in);
	int n = 1, ok = 0;
	bool b = false;
	float f = 2.5f;
	EXPECT_FALSE(zeltadsp::record::get(ar, "n", n));
	EXPECT_FALSE(zeltadsp::record::get(ar, "b", b));
	EXPECT_FALSE(zeltadsp::record::getNumber(ar, "f", f));
	EXPECT_FALSE(zeltadsp::record::get(ar, "missing", n));
	EXPECT_TRUE(zeltadsp::record::get(ar, "ok", ok));
	EXPECT_EQ(n, 1);
	EXPECT_FALSE(b);
	EXPECT_EQ(f, 2.5f);
	EXPECT_EQ(ok, 7);
}

}  // namespace
