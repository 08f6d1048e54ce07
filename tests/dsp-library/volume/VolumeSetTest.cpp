/*
 * Checks the volume sets, each a list of channels for one device model, from the step a caller
 * asks for down to the words that reach the chip. board() prepares the board name and the sense
 * lines, quietSet() builds the set on top of them, and the test then acts on single channels and
 * compares the writes since a mark. This order matters: the sets depend on the name and the lines,
 * and a mark taken after construction leaves only the writes of the action. The last tests cover
 * sets whose two channels share one cut block, where closing either channel silences both outputs.
 */
#include "ChipRoot.h"
#include "GateClock.h"
#include "zeltadsp/ChannelVolume.h"
#include "zeltadsp/VolumeAMP.h"
#include "zeltadsp/VolumeLNK25P2.h"
#include "zeltadsp/VolumeMixer.h"
#include "zeltadsp/VolumePWXXX.h"
#include "zeltadsp/VolumeRKT07.h"
#include "zeltadsp/VolumeZR25P2.h"
#include "zeltadsp/VolumeZR450P.h"
#include "zeltadsp/VolumeZR45P3.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

enum class SetKind { G12C, G14C, G22C, G24C, AMP2C, AMP4C, PW, ZR25P2, ZR450P, ZR45P3, Mixer, LNK25P2, RKT07 };

// Each SetKind needs its own case here, since the callers use the result without checking for
// null.
std::unique_ptr<DeviceVolBase> makeSet(SetKind k)
{
	switch (k) {
	case SetKind::G12C:
		return std::make_unique<VolumeAMPG12C>();
	case SetKind::G14C:
		return std::make_unique<VolumeAMPG14C>();
	case SetKind::G22C:
		return std::make_unique<VolumeAMPG22C>();
	case SetKind::G24C:
		return std::make_unique<VolumeAMPG24C>();
	case SetKind::AMP2C:
		return std::make_unique<VolumeAMP2C>();
	case SetKind::AMP4C:
		return std::make_unique<VolumeAMP4C>();
	case SetKind::PW:
		return std::make_unique<VolumePWXXX>();
	case SetKind::ZR25P2:
		return std::make_unique<VolumeZR25P2>();
	case SetKind::ZR450P:
		return std::make_unique<VolumeZR450P>();
	case SetKind::ZR45P3:
		return std::make_unique<VolumeZR45P3>();
	case SetKind::Mixer:
		return std::make_unique<VolumeMixer>();
	case SetKind::LNK25P2:
		return std::make_unique<VolumeLNK25P2>();
	case SetKind::RKT07:
		return std::make_unique<VolumeRKT07>();
	}
	return nullptr;
}

// The board as the sets find it: every line they read or drive exists;
// sense inputs read 1 unless a case says otherwise.
void board(ChipRoot& r, const std::string& name, const std::map<uint32_t, int>& inputs = {})
{
	// The file outlives a row of a table, so an empty name has to remove it; otherwise the next
	// set would find the name of the row before.
	const char* boardFile = "/sys/devices/platform/bone_capemgr/slot-0/board-name";
	if (!name.empty())
		r.boardName(name);
	else
		std::remove(r.root.path(boardFile).c_str());
	for (uint32_t in : {45u, 23u, 64u, 88u, 89u})
		r.line(in, "in", "1");
	// The outputs start at 1 so that a set driving one low can be seen.
	for (uint32_t out : {86u, 114u, 115u, 116u})
		r.line(out, "out", "1");
	for (const auto& [n, level] : inputs)
		r.line(n, "in", std::to_string(level));
}

// Builds a set without the two-channel sets' announcement in the output.
std::unique_ptr<DeviceVolBase> quietSet(SetKind k)
{
	// GoogleTest allows one stdout capture at a time, so this must not be called while a test is
	// capturing.
	testing::internal::CaptureStdout();
	auto set = makeSet(k);
	testing::internal::GetCapturedStdout();
	return set;
}

struct Act {
	enum Kind { Watt, DB, Volt, LowZ } kind;
	int step;
	// LowZ: the step at the high-impedance load, then the load changed.
	uint8_t apply(ChannelVolume& c) const
	{
		switch (kind) {
		case Watt:
			return c.mSetGainWatt(static_cast<eWatts>(step));
		case DB:
			return c.mSetGainDB(static_cast<eDB>(step));
		case Volt:
			return c.mSetGainVolt(static_cast<eLine>(step));
		case LowZ:
			// This result is dropped; only that of the load change is returned. The step's own
			// write still shows up in the record, so a LowZ row lists two levels.
			c.mSetGainDB(static_cast<eDB>(step));
			return c.mSetImpedance(eImpedanceLOWZ);
		}
		// Matches none of the results in the table, so an unhandled kind fails its row.
		return 255;
	}
};

constexpr Act watt(eWatts w) { return {Act::Watt, w}; }
// Takes a plain int so that a row can ask for a step the model does not have, such as 13.
constexpr Act db(int s) { return {Act::DB, s}; }
constexpr Act volt(int l) { return {Act::Volt, l}; }
constexpr Act lowZ(eDB s) { return {Act::LowZ, s}; }

TEST(VolumeSet, StepsReachTheChipAsEachModelsTable)
{
	const struct {
		SetKind set;
		const char* boardName;
		std::map<uint32_t, int> inputs;  // sense lines that read other than 1
		size_t channel;                   // index in the set's list
		Act act;
		// Does not simply rise with the channel index: on G14C channel 0 writes to 2313 but
		// channel 2 to 2311.
		uint16_t address;
		// Selects the word format in which the levels are compared.
		bool is1701;
		// Depends on model, wiring and load. A bridged KR-TW250 writes 8 for eDB0 and then 6 once
		// the load is low, a bridged KR-TW500 writes 7 and then 4. An empty list means that
		// nothing may be written.
		std::vector<int> dB;  // gain-block levels written, in order
		// 2 is a refusal, but not always without a write. An unknown step such as db(13) still
		// sends a fallback level, 8 on a bridged KR-TW250, while a setter of the wrong type, such
		// as watts on a dB channel, writes nothing.
		uint8_t result;
		int step;  // recorded step afterwards
	} cases[] = {
		// Two- and four-channel amplifiers: bridged (input reads 0) or not,
		// load, and the 500 W models' own bases.
		{SetKind::G12C, "KR-TW250", {{45, 0}}, 0, db(eDB0), 2313, false, {8}, 0, eDB0},
		{SetKind::G12C, "KR-TW250", {{45, 0}}, 0, lowZ(eDB0), 2313, false, {8, 6}, 0, eDB0},
		{SetKind::G12C, "KR-TW500", {{45, 0}}, 1, lowZ(eDB0), 2314, false, {7, 4}, 0, eDB0},
		{SetKind::G12C, "KR-TW250", {{45, 0}}, 0, db(13), 2313, false, {8}, 2, eDB0},
		{SetKind::G12C, "KR-TW500", {}, 0, db(13), 2313, false, {4}, 2, eDB0},
		{SetKind::G12C, "KR-TW250", {}, 0, db(eDB_6), 2313, false, {0}, 0, eDB_6},
		{SetKind::G12C, "", {{45, 0}}, 0, db(eDB6), 2313, false, {14}, 0, eDB6},
		{SetKind::G12C, "KR-TW050", {{45, 0}}, 1, watt(eWatts_1), 2314, false, {}, 2, eDB0},
		{SetKind::G14C, "KR-QD500", {{23, 0}}, 2, db(eDB0), 2311, false, {7}, 0, eDB0},
		{SetKind::G14C, "KR-QD500", {{23, 0}}, 0, db(eDB0), 2313, false, {4}, 0, eDB0},
		{SetKind::G14C, "KR-QD250", {{23, 0}}, 3, db(eDB3), 2312, false, {11}, 0, eDB3},
		{SetKind::G14C, "KR-TW500", {{23, 0}}, 2, db(eDB0), 2311, false, {8}, 0, eDB0},
		{SetKind::G22C, "KR-TW100-G2", {{45, 0}}, 1, db(eDB1), 2374, false, {9}, 0, eDB1},
		{SetKind::G24C, "KR-QD500-G2", {{45, 0}, {23, 0}}, 3, db(eDB_1), 2376, false, {6}, 0, eDB_1},
		{SetKind::G24C, "KR-QD500-G2", {{45, 0}, {23, 0}}, 2, lowZ(eDB0), 2375, false, {7, 4}, 0, eDB0},
		{SetKind::AMP2C, "KR-TW500", {{45, 0}}, 0, db(eDB0), 2073, false, {7}, 0, eDB0},
		{SetKind::AMP4C, "KR-QD050", {}, 3, db(eDB2), 2076, false, {8}, 0, eDB2},
		// Power amplifiers: line output, and amplifier output by load and model.
		{SetKind::PW, "KR-PW500", {}, 1, lowZ(eDB_6), 2335, false, {1, -11}, 0, eDB_6},
		{SetKind::PW, "KR-PW500", {}, 1, db(eDB6), 2335, false, {13}, 0, eDB6},
		{SetKind::PW, "KR-PW100", {}, 1, lowZ(eDB0), 2335, false, {7, -13}, 0, eDB0},
		{SetKind::PW, "KR-PW200", {}, 1, lowZ(eDB0), 2335, false, {7, -10}, 0, eDB0},
		{SetKind::PW, "KR-PW800", {}, 1, lowZ(eDB0), 2335, false, {7, -4}, 0, eDB0},
		{SetKind::PW, "", {}, 1, lowZ(eDB0), 2335, false, {7, -13}, 0, eDB0},
		{SetKind::PW, "KR-PW500", {}, 1, db(13), 2335, false, {7}, 2, eDB0},
		{SetKind::PW, "KR-PW500", {}, 0, volt(eLine3V), 2334, false, {-5}, 0, eLine3V},
		{SetKind::PW, "KR-PW500", {}, 0, volt(eLine_MAX), 2334, false, {-9}, 2, 0},
		{SetKind::PW, "KR-PW500", {}, 0, db(eDB0), 2334, false, {}, 2, 0},
		{SetKind::PW, "KR-PW500", {}, 1, volt(eLine2V), 2335, false, {}, 2, eDB0},
		// ZR25P2: the auto-transformer is fitted when its input reads 0.
		{SetKind::ZR25P2, "", {}, 0, watt(eWatts_16), 150, true, {21}, 0, eWatts_8},
		{SetKind::ZR25P2, "", {{64, 0}}, 0, watt(eWatts_16), 150, true, {21}, 0, eWatts_16},
		{SetKind::ZR25P2, "", {}, 0, watt(eWatts_32), 150, true, {9}, 2, 0},
		{SetKind::ZR25P2, "", {{64, 0}}, 0, watt(eWatts_32), 150, true, {6}, 2, 0},
		{SetKind::ZR25P2, "", {{64, 0}}, 0, watt(eWatts_1), 150, true, {9}, 0, eWatts_1},
		{SetKind::ZR25P2, "", {}, 0, watt(eWatts_1), 150, true, {12}, 0, eWatts_1},
		{SetKind::ZR25P2, "", {}, 0, watt(eWatts_0_125), 150, true, {3}, 0, eWatts_0_125},
		{SetKind::ZR25P2, "", {}, 0, volt(eLine2V), 150, true, {}, 2, 0},
		// ZR450P: line levels only.
		{SetKind::ZR450P, "", {}, 0, watt(eWatts_1), 242, true, {}, 2, 0},
		{SetKind::ZR450P, "", {}, 0, volt(eLine3V), 242, true, {0}, 0, eLine3V},
		{SetKind::ZR450P, "", {}, 1, volt(eLine2V), 243, true, {-3}, 0, eLine2V},
		{SetKind::ZR450P, "", {}, 1, volt(eLine_MAX), 243, true, {-3}, 2, 0},
		// ZR45P3: the PoE class from T0 (86), T1 (88), T2 (89).
		{SetKind::ZR45P3, "", {{86, 0}}, 0, watt(eWatts_32), 195, true, {0}, 0, eWatts_32},
		{SetKind::ZR45P3, "", {{86, 0}}, 0, watt(eWatts_16), 195, true, {0}, 0, eWatts_16},
		{SetKind::ZR45P3, "", {{86, 0}}, 0, watt(eWatts_0_125), 195, true, {-21}, 0, eWatts_0_125},
		{SetKind::ZR45P3, "", {{86, 0}}, 0, watt(eWatts_MAX), 195, true, {-15}, 2, 0},
		{SetKind::ZR45P3, "", {{86, 1}}, 0, watt(eWatts_32), 195, true, {0}, 0, eWatts_8},
		{SetKind::ZR45P3, "", {{86, 1}}, 0, watt(eWatts_16), 195, true, {0}, 0, eWatts_8},
		{SetKind::ZR45P3, "", {{86, 1}}, 0, watt(eWatts_2), 195, true, {-6}, 0, eWatts_2},
		{SetKind::ZR45P3, "", {{86, 0}, {88, 0}, {89, 0}}, 0, watt(eWatts_0_125), 195, true, {-24}, 0,
		 eWatts_0_125},
		{SetKind::ZR45P3, "", {{86, 0}, {88, 0}, {89, 0}}, 0, watt(eWatts_32), 195, true, {0}, 0, eWatts_32},
		{SetKind::ZR45P3, "", {{86, 0}, {88, 0}, {89, 0}}, 0, watt(eWatts_MAX), 195, true, {-18}, 2, 0},
		{SetKind::ZR45P3, "", {{86, 1}, {88, 0}, {89, 1}}, 0, watt(eWatts_1), 195, true, {-9}, 0, eWatts_1},
		{SetKind::ZR45P3, "", {{86, 0}, {88, 1}, {89, 0}}, 0, watt(eWatts_16), 195, true, {-3}, 0, eWatts_16},
		{SetKind::ZR45P3, "", {{86, 1}}, 1, volt(eLine3V), 196, true, {0}, 0, eLine3V},
		{SetKind::ZR45P3, "", {{86, 1}}, 1, watt(eWatts_1), 196, true, {}, 2, 0},
		// Mixer: one line level.
		{SetKind::Mixer, "", {}, 0, volt(eLine3V), 1844, false, {0}, 0, eLine3V},
		{SetKind::Mixer, "", {}, 0, volt(eLine_MAX), 1844, false, {0}, 2, 0},
		// Link speaker and desk station.
		{SetKind::LNK25P2, "", {{64, 0}}, 0, watt(eWatts_16), 199, true, {21}, 0, eWatts_16},
		{SetKind::LNK25P2, "", {}, 0, watt(eWatts_0_125), 199, true, {3}, 0, eWatts_0_125},
		{SetKind::LNK25P2, "", {}, 1, volt(eLine2V), 200, true, {-3}, 0, eLine2V},
		{SetKind::RKT07, "", {}, 0, watt(eWatts_0_125), 268, true, {3}, 0, eWatts_0_125},
		{SetKind::RKT07, "", {{64, 0}}, 0, watt(eWatts_8), 268, true, {18}, 0, eWatts_8},
		{SetKind::RKT07, "", {}, 1, volt(eLine3V), 269, true, {0}, 0, eLine3V},
	};
	ChipRoot r;
	int row = 0;
	for (const auto& c : cases) {
		SCOPED_TRACE("row " + std::to_string(row++) + " board '" + c.boardName + "'");
		board(r, c.boardName, c.inputs);
		auto set = quietSet(c.set);
		// Stops here on a wrong index, before it is used on the channel list.
		ASSERT_LT(c.channel, set->channels.size());
		ChannelVolume& ch = *set->channels[c.channel];
		uint64_t mark = r.chip->mark();
		EXPECT_EQ(c.act.apply(ch), c.result);
		// Counts the writes at every address. The next check looks only at c.address, so a stray
		// write elsewhere would otherwise go unseen.
		EXPECT_EQ(r.chip->writesSince(mark).size(), c.dB.size());
		EXPECT_EQ(r.wordsAt(c.address, mark), gainWords(c.dB, c.is1701));
		EXPECT_EQ(ch.mGetGainEnum(), c.step);
	}
}

}  // namespace

namespace {

TEST(VolumeSet, ConstructionWritesNothingToTheChipAndLaysOutTheChannels)
{
	const struct {
		SetKind set;
		// The type decides which step setter a channel accepts, and the length of this list is
		// also the expected number of channels.
		std::vector<eCHType> kinds;  // per channel
		// The level held before a step is set, which need not be the level of the recorded step:
		// the amplifiers hold -12 at eDB0, while setting eDB0 on a bridged KR-TW250 writes 8.
		std::vector<int> gains;      // starting hardware level, dB
		std::vector<int> steps;      // starting step
	} cases[] = {
		{SetKind::G12C, {eCHTypeDB, eCHTypeDB}, {-12, -12}, {eDB0, eDB0}},
		{SetKind::G14C, {eCHTypeDB, eCHTypeDB, eCHTypeDB, eCHTypeDB}, {-12, -12, -12, -12}, {eDB0, eDB0, eDB0, eDB0}},
		{SetKind::G22C, {eCHTypeDB, eCHTypeDB}, {-12, -12}, {eDB0, eDB0}},
		{SetKind::G24C, {eCHTypeDB, eCHTypeDB, eCHTypeDB, eCHTypeDB}, {-12, -12, -12, -12}, {eDB0, eDB0, eDB0, eDB0}},
		{SetKind::AMP2C, {eCHTypeDB, eCHTypeDB}, {-12, -12}, {eDB0, eDB0}},
		{SetKind::AMP4C, {eCHTypeDB, eCHTypeDB, eCHTypeDB, eCHTypeDB}, {-12, -12, -12, -12}, {eDB0, eDB0, eDB0, eDB0}},
		{SetKind::PW, {eCHTypeVolt, eCHTypeDB}, {-9, 7}, {0, eDB0}},
		{SetKind::ZR25P2, {eCHTypeWatt}, {6}, {0}},
		{SetKind::ZR450P, {eCHTypeVolt, eCHTypeVolt}, {-3, -3}, {0, 0}},
		{SetKind::ZR45P3, {eCHTypeWatt, eCHTypeVolt}, {-18, -3}, {0, 0}},
		{SetKind::Mixer, {eCHTypeVolt}, {0}, {0}},
		{SetKind::LNK25P2, {eCHTypeWatt, eCHTypeVolt}, {6, -3}, {0, 0}},
		{SetKind::RKT07, {eCHTypeWatt, eCHTypeVolt}, {6, -3}, {0, 0}},
	};
	ChipRoot r;
	// One board serves all the cases, so sets for other models are also built under this name.
	board(r, "KR-TW250");
	for (const auto& c : cases) {
		SCOPED_TRACE(static_cast<int>(c.set));
		uint64_t mark = r.chip->mark();
		auto set = quietSet(c.set);
		EXPECT_TRUE(r.chip->writesSince(mark).empty());
		ASSERT_EQ(set->channels.size(), c.kinds.size());
		EXPECT_EQ(set->_ChCnt, c.kinds.size());
		EXPECT_EQ(set->_json, "/opt/marlo/appliance/DeviceInfo.json");
		for (size_t i = 0; i < c.kinds.size(); ++i) {
			ChannelVolume& ch = *set->channels[i];
			EXPECT_EQ(ch.mGetCHType(), c.kinds[i]) << i;
			EXPECT_EQ(ch.mGetGain(), c.gains[i]) << i;
			EXPECT_EQ(ch.mGetGainEnum(), c.steps[i]) << i;
			EXPECT_FALSE(ch.mIsChannelOpen()) << i;
		}
	}
}

TEST(VolumeSet, AmplifierSetsTakeTheBoardNameAndTheTwoChannelOnesSaySo)
{
	ChipRoot r;
	board(r, "KR-TW100-G2");
	testing::internal::CaptureStdout();
	{
		// The set lives only inside the capture, so what it prints while being built or destroyed
		// counts towards the expected text.
		VolumeAMPG22C two;
		EXPECT_EQ(two._sDeviceType, "KR-TW100-G2");
	}
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "here\n");
	testing::internal::CaptureStdout();
	{
		VolumeAMPG24C four;
	}
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(VolumeSet, GainSelectOutputsAreDrivenLow)
{
	ChipRoot r;
	// Repeated before each set, because it puts the output lines back to 1 after the set before
	// has driven them low.
	board(r, "");
	{
		VolumeZR25P2 zr;
		EXPECT_EQ(r.lineFile(115, "value"), "0");
		EXPECT_EQ(r.lineFile(116, "value"), "0");
	}
	board(r, "");
	{
		VolumeRKT07 rkt;
		EXPECT_EQ(r.lineFile(86, "value"), "0");
		EXPECT_EQ(r.lineFile(114, "value"), "0");
	}
	board(r, "");
	{
		// The link speaker has the lines but does not drive them.
		VolumeLNK25P2 lnk;
		// The newline comes from the way board() writes the file; a line driven by a set reads
		// back without one, as in the checks above. The exact text therefore shows that the line
		// was not rewritten, not even with the same level.
		EXPECT_EQ(r.lineFile(115, "value"), "1\n");
		EXPECT_EQ(r.lineFile(116, "value"), "1\n");
	}
}

// The eight rows cover all combinations of the three lines. With T1 at 0 and T2 at 1 the class is
// 0, whatever T0 reads.
TEST(VolumeSet, PoeClassFollowsTheSenseLines)
{
	// T0, T1, T2, class
	const int cases[][4] = {
		{1, 1, 1, 3}, {0, 1, 1, 4}, {1, 1, 0, 4}, {0, 1, 0, 6},
		{1, 0, 0, 6}, {0, 0, 0, 8}, {1, 0, 1, 0}, {0, 0, 1, 0},
	};
	ChipRoot r;
	for (const auto& c : cases) {
		board(r, "", {{86, c[0]}, {88, c[1]}, {89, c[2]}});
		VolumeZR45P3 set;
		EXPECT_EQ(set.mGetPOEMode(), c[3]) << c[0] << c[1] << c[2];
	}
}

TEST(VolumeSet, ChannelsSharingACutBlockOpenAndCloseBothOutputs)
{
	const struct {
		SetKind set;
		uint16_t cut;
	} cases[] = {{SetKind::ZR45P3, 189}, {SetKind::LNK25P2, 193}, {SetKind::RKT07, 262}};
	ChipRoot r;
	for (const auto& c : cases) {
		board(r, "");
		auto set = quietSet(c.set);
		ChannelVolume& speaker = *set->channels[0];
		ChannelVolume& line = *set->channels[1];
		uint64_t mark = r.chip->mark();
		line.mOpenChannel(0, 0);
		EXPECT_TRUE(line.mIsChannelOpen());
		// The open flag belongs to the channel and not to the block: the speaker stays closed by
		// its flag although the shared block now lets both outputs play.
		EXPECT_FALSE(speaker.mIsChannelOpen());
		EXPECT_EQ(r.chip->word(c.cut), gainWord(0, true));
		// The speaker was never opened, yet its close must still write -144 to the shared block.
		// The line output falls silent with it, while the line channel's flag goes on saying open.
		speaker.mCloseChannel();
		EXPECT_TRUE(line.mIsChannelOpen());
		EXPECT_EQ(r.chip->word(c.cut), gainWord(-144, true));
		// One write for the open without a fade and one for the close.
		EXPECT_EQ(r.wordsAt(c.cut, mark).size(), 2u);
	}
}

TEST(VolumeSet, ClosingEitherChannelOfASharedCutBlockStopsAFadeOnIt)
{
	const struct {
		SetKind set;
		uint16_t cut;
	} sets[] = {{SetKind::ZR45P3, 189}, {SetKind::LNK25P2, 193}, {SetKind::RKT07, 262}};
	ChipRoot r;
	for (const auto& c : sets) {
		// Tried both ways round, so neither channel of the pair may be the only one able to stop
		// the fade.
		for (size_t fading : {0u, 1u}) {
			// A gate holds only its first sleep, so each pass needs a new one. It is declared
			// before the set and therefore outlives it.
			GateClock clock;
			// The sets take no clock argument, so the gate has to be in place before the set is
			// built.
			platform::ScopedClock scoped(clock);
			board(r, "");
			auto set = quietSet(c.set);
			ChannelVolume& opened = *set->channels[fading];
			ChannelVolume& closed = *set->channels[1 - fading];
			const uint64_t mark = r.chip->mark();
			opened.mOpenChannelAsync(0, 230);
			ASSERT_TRUE(clock.waitHeld());
			// Closes the channel that is not fading. The fade on the other one must end too, or it
			// would raise the shared block again after this mute.
			closed.mCloseChannel();
			clock.release();
			opened.mWaitForFades();
			// The fade towards 0 dB starts at -23, the only level written before the gate held it;
			// -144 is the close.
			EXPECT_EQ(r.wordsAt(c.cut, mark), gainWords({-23, -144}, true))
				<< int(c.set) << " fading channel " << fading;
			// Here the flag does end false, unlike that of a finished open, which the test before
			// leaves set when the other channel closes.
			EXPECT_FALSE(opened.mIsChannelOpen());

			// A later open of the other channel plays both outputs again.
			closed.mOpenChannel(-3, 0);
			// The stop applies only to the fade that was running; a new open on the same block
			// gets through.
			EXPECT_EQ(r.chip->word(c.cut), gainWord(-3, true));
		}
	}
}

}  // namespace
