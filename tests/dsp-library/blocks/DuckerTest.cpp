// The input ducker: routing through the side chain or the direct lines, as
// the router words on the chip show it, and the side chain's settings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <sstream>
#include <string>

#include "ChipRoot.h"
#include "zeltadsp/Ducker.h"
#include "zeltadsp/SettingsRecord.h"
#include "zeltadsp/eDSPReturn.h"

using ::testing::IsEmpty;

namespace {

constexpr uint16_t IN = 0x0800, OUT = 0x0900, CURVE = 0x0A00, TIMING = 0x0A80, SELECT = 0x0B00;
constexpr uint32_t kOpen = 0x01000000;	// 0 dB
constexpr uint32_t kClosed = 0x00000001;	// -144 dB
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Output -> the (input, line) paths open to it.
using Routes = std::map<int, std::vector<std::pair<int, int>>>;

class Ducking : public ::testing::Test {
protected:
	uint32_t lineGain(int line) const { return r.chip->word(IN + line); }
	uint32_t inCross(int input, int line) const { return r.chip->word(IN + 7 + 4 * line + input); }
	uint32_t outGain(int output) const { return r.chip->word(OUT + output); }
	uint32_t outCross(int line, int output) const { return r.chip->word(OUT + 4 + 7 * output + line); }

	// Every path input -> line -> output whose four gains are open; every
	// gain is either open or closed.
	Routes routes() const
	{
		Routes out;
		for (int o = 0; o < 4; o++) {
			EXPECT_EQ(outGain(o), kOpen);
			// Enters the output even when nothing reaches it, so that a silent output shows up as
			// an empty list in the comparison.
			out[o];
			for (int line = 0; line < 7; line++) {
				EXPECT_TRUE(lineGain(line) == kOpen || lineGain(line) == kClosed) << line;
				for (int i = 0; i < 4; i++) {
					EXPECT_TRUE(inCross(i, line) == kOpen || inCross(i, line) == kClosed);
					EXPECT_TRUE(outCross(line, o) == kOpen || outCross(line, o) == kClosed);
					if (lineGain(line) == kOpen && inCross(i, line) == kOpen &&
					    outCross(line, o) == kOpen)
						out[o].push_back({i, line});
				}
			}
		}
		return out;
	}
	std::vector<int> openLines() const
	{
		std::vector<int> out;
		for (int line = 0; line < 7; line++)
			if (lineGain(line) == kOpen)
				out.push_back(line);
		return out;
	}
	int selected() const
	{
		// The result stays -1 when no position is open; if several are, the last one counts.
		int position = -1;
		for (int n = 0; n < 5; n++)
			if (r.chip->word(SELECT + n) == kOpen)
				position = n;
		return position;
	}

	ChipRoot r;
};

const Routes kStraight = {{0, {{0, 3}}}, {1, {{1, 4}}}, {2, {{2, 5}}}, {3, {{3, 6}}}};

TEST_F(Ducking, ConstructionRoutesEveryInputStraightThrough)
{
	Ducker ducker(IN, OUT, CURVE, TIMING, SELECT);
	EXPECT_EQ(routes(), kStraight);
	EXPECT_EQ(openLines(), (std::vector<int>{3, 4, 5, 6}));
	EXPECT_EQ(selected(), 0);
	EXPECT_EQ(ducker.mGetMaster(), 1);
	EXPECT_EQ(ducker.mGetMasterStr(), "IN1");
	for (uint8_t n = 1; n <= 4; n++)
		EXPECT_FALSE(ducker.mGetDuckEnabled(n));
	EXPECT_EQ(ducker.mGetDuckHoldmS(), 500.0f);
	EXPECT_EQ(ducker.mGetDuckingThreshold(), -20.0f);
	// The side chain: 54 points, -20 dB at ratio 100, hold 500 ms.
	EXPECT_EQ(r.chip->word(TIMING + 1), 24000u);
	float x[54];
	mlinspace(-135, 21, 54, x);
	// Each word holds the gain, output minus input in dB, not the output. At the top point of 21
	// dB the output is -20 + 41 / 100 = -19.59 dB, so the gain is -40.59 dB.
	for (int i = 0; i < 54; i++) {
		const double y = x[i] < -20 ? x[i] : -20 + (x[i] + 20) / 100;
		const double want = std::pow(10.0, (y - x[i]) / 20) * 16777216.0;
		EXPECT_NEAR(static_cast<double>(r.chip->word(CURVE + i)), want, 4 + want * 1e-5) << x[i];
	}
}

TEST_F(Ducking, RoutingTable)
{
	struct Case {
		uint8_t master;
		std::vector<uint8_t> ducked;
		Routes routes;
		std::vector<int> openLines;
	};
	const Case cases[] = {
		{1, {}, kStraight, {3, 4, 5, 6}},
		// Inputs 2 and 4 take the first two ducked lines; line 2 stays shut.
		{1, {2, 4}, {{0, {{0, 3}}}, {1, {{1, 0}}}, {2, {{2, 5}}}, {3, {{3, 1}}}}, {0, 1, 3, 5}},
		// The master itself stays on its direct line.
		{1, {1, 3}, {{0, {{0, 3}}}, {1, {{1, 4}}}, {2, {{2, 0}}}, {3, {{3, 6}}}}, {0, 3, 4, 6}},
		{2, {1, 2, 3, 4}, {{0, {{0, 0}}}, {1, {{1, 4}}}, {2, {{2, 1}}}, {3, {{3, 2}}}}, {0, 1, 2, 4}},
		{4, {4}, kStraight, {3, 4, 5, 6}},
		{3, {1, 2}, {{0, {{0, 0}}}, {1, {{1, 1}}}, {2, {{2, 5}}}, {3, {{3, 6}}}}, {0, 1, 5, 6}},
	};
	for (const Case& c : cases) {
		Ducker ducker(IN, OUT, CURVE, TIMING, SELECT);
		ducker.mSetMaster(c.master);
		for (uint8_t n : c.ducked)
			EXPECT_EQ(ducker.mSetDuckEnabled(n), 0);
		EXPECT_EQ(routes(), c.routes) << "master " << int(c.master);
		EXPECT_EQ(openLines(), c.openLines) << "master " << int(c.master);
		EXPECT_EQ(selected(), c.master - 1);
		// Taking the marks away restores the straight routing.
		for (uint8_t n : c.ducked)
			EXPECT_EQ(ducker.mSetDuckDisabled(n), 0);
		EXPECT_EQ(routes(), kStraight);
		EXPECT_EQ(openLines(), (std::vector<int>{3, 4, 5, 6}));
	}
}

TEST_F(Ducking, MasterAndMarksRefuseWhatIsNotAnInput)
{
	Ducker ducker(IN, OUT, CURVE, TIMING, SELECT);
	const auto mark = r.chip->mark();
	EXPECT_EQ(ducker.mSetMaster(static_cast<uint8_t>(5)), 2);
	EXPECT_EQ(ducker.mSetMaster(static_cast<uint8_t>(0)), 2);
	for (const char* bad : {"IN5", "IN0", "in1", "", "IN1 ", "1"})
		EXPECT_EQ(ducker.mSetMaster(std::string(bad)), 2) << bad;
	EXPECT_EQ(ducker.mSetDuckEnabled(0), 2);
	EXPECT_EQ(ducker.mSetDuckEnabled(5), 2);
	EXPECT_EQ(ducker.mSetDuckDisabled(0), 2);
	EXPECT_EQ(ducker.mSetDuckDisabled(255), 2);
	EXPECT_FALSE(ducker.mGetDuckEnabled(0));
	EXPECT_FALSE(ducker.mGetDuckEnabled(9));
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
	EXPECT_EQ(ducker.mGetMaster(), 1);

	EXPECT_EQ(ducker.mSetMaster(std::string("IN3")), 0);
	EXPECT_EQ(ducker.mSetMaster(std::string("IN3")), 1);
	EXPECT_EQ(ducker.mGetMasterStr(), "IN3");
	EXPECT_EQ(selected(), 2);
	EXPECT_EQ(ducker.mSetDuckEnabled(2), 0);
	EXPECT_EQ(ducker.mSetDuckEnabled(2), 1);
	EXPECT_TRUE(ducker.mGetDuckEnabled(2));
	EXPECT_EQ(ducker.mSetDuckDisabled(2), 0);
	// Taking a mark away reports success also when none is set, unlike setting one twice, which
	// reports 1.
	EXPECT_EQ(ducker.mSetDuckDisabled(2), 0);
}

TEST_F(Ducking, SideChainHold)
{
	Ducker ducker(IN, OUT, CURVE, TIMING, SELECT);
	EXPECT_EQ(ducker.mSetDuckHoldmS(1000), 0);
	EXPECT_EQ(r.chip->word(TIMING + 1), 48000u);
	EXPECT_EQ(ducker.mSetDuckHoldmS(1000), 1);
	for (float bad : {3000.0f, 0.0f, kNaN, std::numeric_limits<float>::infinity(), -1.0f}) {
		// The ducker keeps its 1000 ms, while the chip is given 500 ms, which is 500 * 48 = 24000
		// samples.
		EXPECT_EQ(ducker.mSetDuckHoldmS(bad), 2) << bad;
		EXPECT_EQ(ducker.mGetDuckHoldmS(), 1000.0f);
		EXPECT_EQ(r.chip->word(TIMING + 1), 24000u);	// the side chain's fallback
	}
}

TEST_F(Ducking, SideChainThreshold)
{
	Ducker ducker(IN, OUT, CURVE, TIMING, SELECT);
	EXPECT_EQ(ducker.mSetDuckingThrehold(-30), 0);
	EXPECT_EQ(ducker.mSetDuckingThrehold(-30), 1);
	EXPECT_EQ(ducker.mGetDuckingThreshold(), -30.0f);
	// The side chain limits the value; the ducker keeps what was asked.
	EXPECT_EQ(ducker.mSetDuckingThrehold(50), 0);
	EXPECT_EQ(ducker.mGetDuckingThreshold(), 50.0f);
	EXPECT_EQ(r.chip->word(CURVE + 53), kOpen);	// threshold 21: flat
	const auto mark = r.chip->mark();
	// Unlike a refused hold, a threshold that is not finite is turned away before anything is
	// written.
	for (float bad : {kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()})
		EXPECT_EQ(ducker.mSetDuckingThrehold(bad), 2) << bad;
	EXPECT_EQ(ducker.mGetDuckingThreshold(), 50.0f);
	EXPECT_THAT(r.chip->writesSince(mark), IsEmpty());
}

// "Channels" from a settings file is no bound for the four inputs: a file
// that says 200 must not let an input number reach past them.
TEST_F(Ducking, AFilesChannelsOutsideTheFourInputsIsRefused)
{
	Ducker d(IN, OUT, CURVE, TIMING, SELECT);
	// The values go into the JSON text as they stand, so a negative number and a string can be
	// tried as well. 260 cut to eight bits would be 4 and look valid.
	for (const std::string channels : {"200", "5", "0", "260", "-1", "\"4\""}) {
		SCOPED_TRACE(channels);
		std::istringstream in(R"({"Master": "IN1", "Channels": )" + channels +
				      R"(, "DuckedIn1": false, "DuckedIn2": false, "DuckedIn3": false,)"
				      R"( "DuckedIn4": false, "Threshold": -20, "Hold": 500})");
		cereal::JSONInputArchive ar(in);
		d.load(ar);
		for (uint8_t input : {5, 9, 200}) {
			EXPECT_EQ(d.mSetDuckEnabled(input), eDSPReturnFailure) << int(input);
			EXPECT_EQ(d.mSetMaster(input), eDSPReturnFailure) << int(input);
			EXPECT_FALSE(d.mGetDuckEnabled(input)) << int(input);
		}
		EXPECT_EQ(d.mGetMaster(), 1);
		EXPECT_EQ(d.mSetDuckEnabled(4), eDSPReturnSuccess);
		EXPECT_TRUE(d.mGetDuckEnabled(4));
		EXPECT_EQ(d.mSetDuckDisabled(4), eDSPReturnSuccess);
	}
}

}  // namespace
