// Block records one by one: what a save writes and what a load stores,
// writes to the chip and logs.
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "zeltadsp/Crossover.h"
#include "zeltadsp/Delay.h"
#include "zeltadsp/Ducker.h"
#include "zeltadsp/EQChannel.h"
#include "zeltadsp/EQParametric5.h"
#include "zeltadsp/EQParametric7.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/LimiterRMS.h"
#include "zeltadsp/NoiseGate.h"
#include "zeltadsp/PeakEnvelope.h"
#include "zeltadsp/PhaseInvert.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/Router.h"
#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/SimpleCrossover.h"
#include "zeltadsp/Volume.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The record's members as one compact object.
template <class Block>
std::string saved(Block& b)
{
	std::ostringstream s;
	{
		// The archive is gone before the stream is read, so whatever it writes on closing is part
		// of the text.
		zeltadsp::record::Out ar(s);
		b.save(ar);
	}
	// Parsing and writing again strips the layout but keeps member order and the difference
	// between 2 and 2.0, so tests can compare with a literal.
	rapidjson::Document d;
	d.Parse(s.str().c_str());
	rapidjson::StringBuffer out;
	rapidjson::Writer<rapidjson::StringBuffer> w(out);
	d.Accept(w);
	return out.GetString();
}

// Loads the record from text; returns what was logged.
template <class Block>
std::string loaded(Block& b, const std::string& text)
{
	// Load messages go to standard output. The capture also spans the archive's end, and an empty
	// result means the record was taken without complaint.
	testing::internal::CaptureStdout();
	{
		std::istringstream s(text);
		zeltadsp::record::In ar(s);
		b.load(ar);
	}
	return testing::internal::GetCapturedStdout();
}

class BlockRecords : public ::testing::Test {
protected:
	ChipRoot r;
};

TEST_F(BlockRecords, AVolumeWithoutItsValueIsRewrittenAtItsLevel)
{
	Volume v(10, -6, false, true);
	EXPECT_EQ(saved(v), R"({"Volume":-6,"Volume Max":24,"Volume Min":-144})");
	const auto mark = r.chip->mark();
	// The limits alone are not enough: the missing value is logged, and the level the block
	// already holds, -6, goes to the chip again.
	EXPECT_EQ(loaded(v, R"({"Volume Max":24,"Volume Min":-144})"), "JSON Error Vol");
	EXPECT_EQ(r.wordsAt(10, mark), std::vector<uint32_t>{gainWord(-6, false)});
	// -10.0 is a floating-point number in JSON and is refused where an integer is expected, so the
	// level stays at -6. The same value without the fraction loads.
	EXPECT_EQ(loaded(v, R"({"Volume":-10.0})"), "JSON Error Vol");
	EXPECT_EQ(v.mGetVolume(), -6);
	EXPECT_EQ(loaded(v, R"({"Volume":-10})"), "");
	EXPECT_EQ(v.mGetVolume(), -10);
}

TEST_F(BlockRecords, ADetectorTakesAnIntegerTriggerAsSeconds)
{
	SignalDetect d(20, -50, 2.0f, false);
	EXPECT_EQ(saved(d), R"({"Threshold":-50,"Threshold Max":24,"Threshold Min":-144,"Trigger":2.0,"Trigger Max":200,"Trigger Min":0.05})");
	// The save writes the trigger as 2.0, yet a plain 3 is accepted too; number types are not as
	// strict here as for a Volume.
	EXPECT_EQ(loaded(d, R"({"Trigger":3,"Threshold":-40})"), "");
	EXPECT_EQ(d.mGetTriggerTimeS(), 3);
	EXPECT_EQ(d.mGetThreshold(), -40);
}

TEST_F(BlockRecords, ACachedFlagTakesTheFilesValueUntilTheNextRead)
{
	ReadbackBool flag(30, false, false);
	// The load changes just the cached flag. The chip's word is still 0, so the save that follows
	// reports false.
	EXPECT_EQ(loaded(flag, R"({"Value":true})"), "");
	EXPECT_EQ(saved(flag), R"({"Value":false})") << "a save reads the chip again";
	EXPECT_EQ(loaded(flag, R"({"Value":1})"), "JSON Error Bool");
}

TEST_F(BlockRecords, PhaseAndDelayShareTheirMessage)
{
	PhaseInvert p(40, false);
	EXPECT_EQ(loaded(p, R"({"Invert":true})"), "");
	EXPECT_TRUE(p.mGetInvert());
	EXPECT_EQ(saved(p), R"({"Invert":true})");
	Delay d(50, 1440, false);
	// At 48 samples per millisecond, 10.5 ms is 504 samples, and the maximum of 1440 samples is
	// saved as 30.0 ms.
	EXPECT_EQ(loaded(d, R"({"Delay":10.5})"), "");
	EXPECT_EQ(d.mGetDelaySamples(), 504);
	EXPECT_EQ(saved(d), R"({"Delay":10.5,"MaxDelay":30.0})");
	// Unlike a Volume, which keeps its level, a delay without its value falls back to 0. The
	// logged text names the phase block although a delay was loaded.
	EXPECT_EQ(loaded(d, R"({})"), "JSON Error Phase");
	EXPECT_EQ(d.mGetDelaySamples(), 0) << "no delay in the file means none";
}

struct CountingOwner : Visitor {
	void visit(Element*) override { visits++; }
	int visits = 0;
};

TEST_F(BlockRecords, ARouterWritesItsFileCountsAndSilencesAMissingCrossPoint)
{
	CountingOwner owner;
	Router router(100, 2, 4, &owner);
	// The router has four outputs, but the record is limited to two, so no OG3 or OG4 and no cross
	// points for them appear below.
	ASSERT_EQ(router.mSetJSONOutput(2), 0);
	router.mSetCrossGain(2, 1, -6);
	const std::string text = saved(router);
	std::vector<std::string> keys;
	// Searching for a quote, colon and brace finds the members that hold an object. The name is
	// the text between that closing quote and the quote before it. In the cross gains the first
	// index runs fastest.
	for (size_t at = text.find("\":{"); at != std::string::npos; at = text.find("\":{", at + 1))
		keys.push_back(text.substr(text.rfind('"', at - 1) + 1, at - text.rfind('"', at - 1) - 1));
	EXPECT_THAT(keys, ElementsAre("IG1", "IG2", "OG1", "OG2", "CG11", "CG21", "CG12", "CG22"));

	std::string without = text;
	const auto at = without.find("\"CG21\"");
	// Cuts from the name's opening quote through the closing brace and the comma after it. This
	// leaves valid JSON because CG21 is not the last member.
	without.erase(at, without.find('}', at) - at + 2);
	// Visits caused by the setup above must not count towards the load.
	owner.visits = 0;
	EXPECT_EQ(loaded(router, without), "JSON Error Router");
	// The cross point stood at -6 before the load; its absence from the file turns it down to -144
	// instead of leaving it alone.
	EXPECT_EQ(router.mGetCrossGain(2, 1), -144);
	EXPECT_EQ(router.mGetCrossGain(1, 1), 0);
	// Two input, two output and four cross gains make eight visits, so the cross point missing
	// from the file is counted as well.
	EXPECT_EQ(owner.visits, 2 + 2 + 4) << "every gain re-applied through the router";
}

TEST_F(BlockRecords, ALimiterKeepsARefusedDecayForTheNextSave)
{
	Limiter l(60, 61, 64, 0, 12, 50, false);
	const auto mark = r.chip->mark();
	// The decay is stored even though the block refuses to apply it: the getter returns 30 and
	// nothing is logged, but word 62, the one after the time constant at 61, is not written.
	EXPECT_EQ(loaded(l, R"({"Threshold":-20,"Decay":30,"RMSTC":100})"), "");
	EXPECT_EQ(l.mGetDecay(), 30);
	EXPECT_TRUE(r.wordsAt(62, mark).empty()) << "decay refused, nothing written";
	EXPECT_THAT(saved(l), HasSubstr("\"Decay\":30,"));
	// A threshold with a fraction is not an integer, so it is logged and the earlier -20 stays.
	EXPECT_EQ(loaded(l, R"({"Threshold":-20.5,"Decay":12,"RMSTC":100})"), "JSON Error Limiter");
	EXPECT_EQ(l.mGetThreshold(), -20);
}

TEST_F(BlockRecords, AGateWithOnlyItsEnableFlagIsDisabledAndRewritten)
{
	NoiseGate g(200, 300, false);
	// Enabling first makes the later false a result of the load, and taking the mark afterwards
	// keeps these writes out of the check.
	g.mSetEnable(true);
	const auto mark = r.chip->mark();
	EXPECT_EQ(loaded(g, R"({"Enable":false})"), "JSON Error NG");
	EXPECT_FALSE(g.mGetEnabled());
	EXPECT_FALSE(r.wordsAt(200, mark).empty()) << "curve rewritten";
}

TEST_F(BlockRecords, AnRmsLimiterDoesNotTakeTheRatio)
{
	LimiterRMS l(400, 500, false);
	const float ratio = l.mGetRatio();
	const std::string text = saved(l);
	EXPECT_THAT(text, HasSubstr("\"Ratio\":"));
	std::string changed = text;
	// Puts 3.0 under the ratio's name and hands the old number to an unused member x, so the JSON
	// stays valid whatever number was saved.
	changed.replace(changed.find("\"Ratio\":"), std::string("\"Ratio\":").size(), "\"Ratio\":3.0,\"x\":");
	EXPECT_EQ(loaded(l, changed), "");
	EXPECT_EQ(l.mGetRatio(), ratio);
}

TEST_F(BlockRecords, APeakMeterLoadsHoldAndDecay)
{
	PeakEnvelope p(600, false);
	EXPECT_EQ(saved(p), R"({"Hold":0,"Hold Max":2000,"Hold Min":0,"Decay":100,"Decay Max":1000,"Decay Min":0})");
	// The limits a save writes are not needed to load; the two values are enough, but both must be
	// there.
	EXPECT_EQ(loaded(p, R"({"Hold":20,"Decay":5})"), "");
	EXPECT_EQ(p.mGetHoldMS(), 20);
	EXPECT_EQ(p.mGetDecayKPS(), 5);
	EXPECT_EQ(loaded(p, R"({"Hold":20})"), "JSON Error Comp");
}

TEST_F(BlockRecords, EqualiserStagesLoadByStageAndLogAMissingOne)
{
	EQParametric7 eq(700, false);
	std::string text = saved(eq);
	for (const char* drop : {"\"S7\"", "\"S6\""}) {
		const auto at = text.find(drop);
		// Here the comma before the name goes, not the one after, because each dropped stage is
		// the last one at that moment.
		text.erase(at - 1, text.find('}', at) - at + 2);
	}
	std::string boosted = text;
	// The first match belongs to stage 1, and 11 is the length of the replaced text. The integer
	// -3 is accepted for a boost saved as 0.0.
	boosted.replace(boosted.find("\"Boost\":0.0"), 11, "\"Boost\":-3");
	// Two stages are missing but the message comes once, and stage 1 is still loaded.
	EXPECT_EQ(loaded(eq, boosted), "JSON Error PEQ");
	EXPECT_EQ(eq.mStage1()->mGetBoost(), -3.0f);

	EQParametric5 five(800, false);
	const std::string fiveText = saved(five);
	EXPECT_THAT(fiveText, HasSubstr("\"S5\":{"));
	EXPECT_EQ(fiveText.find("\"S6\""), std::string::npos);
	// Loading its own record without a message shows that the five-stage block does not ask for S6
	// or S7.
	EXPECT_EQ(loaded(five, fiveText), "");
}

TEST_F(BlockRecords, AShelfAndAGraphicBandReachTheChipThroughTheirBoost)
{
	EQHighShelf shelf(900, 1000, 0.0f, 1.0f, false);
	EXPECT_EQ(saved(shelf), R"({"Frequency":1000,"Slope":1.0,"Boost":0.0,"Boost Max":12,"Boost Min":-50,"Enable":true})");
	const auto mark = r.chip->mark();
	// The record has no frequency, and the load does not complain about it.
	EXPECT_EQ(loaded(shelf, R"({"Slope":0.5,"Boost":6,"Enable":true})"), "");
	EXPECT_EQ(shelf.mGetBoost(), 6.0f);
	EXPECT_EQ(shelf.mGetSlope(), 0.5f);
	EXPECT_FALSE(r.wordsAt(900, mark).empty());
	// 60 lies above the maximum boost of 12, so the boost of 6 from the previous load stays.
	EXPECT_EQ(loaded(shelf, R"({"Slope":0.5,"Boost":60,"Enable":true})"), "JSON Error EQ Slope Load");
	EXPECT_EQ(shelf.mGetBoost(), 6.0f);
	// A slope steeper than 1 (the speakers' tuning) reloads; none that is
	// not positive does.
	EXPECT_EQ(loaded(shelf, R"({"Slope":1.5,"Boost":-10.6,"Enable":true})"), "");
	EXPECT_EQ(shelf.mGetSlope(), 1.5f);
	// The shelf formula divides by the slope, so 0 has no design. This refusal and the next leave
	// 1.5 in place.
	EXPECT_EQ(loaded(shelf, R"({"Slope":0,"Boost":-10.6,"Enable":true})"), "JSON Error EQ Slope Load");
	EXPECT_EQ(loaded(shelf, R"({"Slope":-1,"Boost":-10.6,"Enable":true})"), "JSON Error EQ Slope Load");
	EXPECT_EQ(shelf.mGetSlope(), 1.5f);
}

TEST_F(BlockRecords, CrossoversShareOneShapeAndKeepAnUnknownTypeText)
{
	CrossoverHP hp(1000, 1010, 1020, 1030, 1040, 1050, 0, 20.0f, false);
	SimpleCrossover simple(1100, 1110, 1120, 1130, 0, 0, 20.0f, false);
	EXPECT_EQ(saved(hp), R"({"Frequency":20,"Enable":true,"Type":"Linkwitz_Riley_12DB"})");
	// The two classes take different numbers of addresses, yet equal settings give the same text.
	EXPECT_EQ(saved(simple), saved(hp));

	EXPECT_EQ(loaded(hp, R"({"Frequency":120,"Enable":false,"Type":"Butterworth_24DB"})"), "");
	EXPECT_FALSE(hp.mGetEnable());
	EXPECT_EQ(hp.mGetFrequency(), 120.0f);
	EXPECT_EQ(hp.mGetFilterTypeString(), "Butterworth_24DB");

	// The unknown name is not logged. The filter in use stays the same while the text itself is
	// kept and written back by the next save, so the two can differ.
	EXPECT_EQ(loaded(hp, R"({"Frequency":120,"Enable":false,"Type":"Chebyshev"})"), "");
	EXPECT_EQ(hp.mGetFilterType(), 7) << "still Butterworth 24 dB";
	EXPECT_THAT(saved(hp), HasSubstr("\"Type\":\"Chebyshev\""));
	// A frequency given as text is refused, and this block's message has no "JSON Error" in front.
	EXPECT_EQ(loaded(hp, R"({"Frequency":"120"})"), "Crossover");
}

TEST_F(BlockRecords, ADuckerKeepsItsMasterForAnUnknownName)
{
	Ducker d(1200, 1300, 1400, 1500, 1600);
	const std::string text = saved(d);
	EXPECT_EQ(text, R"({"Master":"IN1","Channels":4,"DuckedIn1":false,"DuckedIn2":false,"DuckedIn3":false,"DuckedIn4":false,"Threshold":-20,"Threshold Max":21,"Threshold Min":-135,"Hold":500,"Hold Max":500,"Hold Min":1})");
	// IN5 is not taken as a master and nothing is logged; the other members of the record still
	// load, as the flag for input 2 and the hold time show.
	EXPECT_EQ(loaded(d, R"({"Master":"IN5","Channels":4,"DuckedIn1":false,"DuckedIn2":true,"DuckedIn3":false,"DuckedIn4":false,"Threshold":-30,"Hold":100})"), "");
	EXPECT_EQ(d.mGetMasterStr(), "IN1");
	EXPECT_TRUE(d.mGetDuckEnabled(2));
	EXPECT_EQ(d.mGetDuckHoldmS(), 100.0f);
}

}  // namespace
