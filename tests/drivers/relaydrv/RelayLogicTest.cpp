// The relay board's station wiring and wire image, and how written values read.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "relaydrv/relay_logic.h"

namespace {

using Frame = std::vector<uint8_t>;

// Wire order: relay 48 first, relay 1 last, most significant bit first.
Frame wire(const std::vector<unsigned>& closed)
{
	Frame f(RELAY_FRAME_LEN, 0);
	for (unsigned p : closed) {
		// Relay 21 gives j = 27, which is bit 0x10 of byte 3. Positions must be 1 to 48, or the
		// index leaves the frame.
		const unsigned j = 48 - p;
		f[j / 8] |= static_cast<uint8_t>(0x80u >> (j % 8));
	}
	return f;
}

Frame build(const int (&modes)[RELAY_STATIONS], u64* image = nullptr)
{
	u64 local = 0;
	// The frame starts as 0xee, not zero, so a byte that relay_build() doesn't write shows up in
	// the compare.
	Frame f(RELAY_FRAME_LEN, 0xee);
	relay_build(modes, image ? image : &local, f.data());
	return f;
}

TEST(RelayLogic, StationWiringFollowsTheBoardRule)
{
	// Each k covers one odd and one even station. For k = 1, station 3 has relays 21 and 24, and
	// station 4 has relays 2 and 43. Stations 23 and 24 don't follow this pattern and are checked
	// separately.
	for (unsigned k = 0; k <= 10; ++k) {
		EXPECT_EQ(sStations[2 * k].first, 22 - k) << "station " << 2 * k + 1;
		EXPECT_EQ(sStations[2 * k].second, 23 + k);
		EXPECT_EQ(sStations[2 * k + 1].first, k + 1) << "station " << 2 * k + 2;
		EXPECT_EQ(sStations[2 * k + 1].second, 44 - k);
	}
	EXPECT_EQ(sStations[22].first, 45);
	EXPECT_EQ(sStations[22].second, 47);
	EXPECT_EQ(sStations[23].first, 46);
	EXPECT_EQ(sStations[23].second, 48);

	// Each of the 48 relays belongs to exactly one station.
	std::vector<int> owners(49, 0);
	for (const auto& s : sStations) {
		++owners[s.first];
		++owners[s.second];
	}
	for (unsigned p = 1; p <= 48; ++p)
		EXPECT_EQ(owners[p], 1) << "relay " << p;
}

TEST(RelayLogic, EachStationModeClosesItsOwnRelayOnly)
{
	for (int st = 1; st <= RELAY_STATIONS; ++st) {
		// Modes 3 and -1 are out of range and must close nothing, just like 0.
		for (int mode : {0, 1, 2, 3, -1}) {
			int modes[RELAY_STATIONS] = {};
			modes[st - 1] = mode;
			const auto& pos = sStations[st - 1];
			std::vector<unsigned> closed;
			if (mode == 1)
				closed = {pos.first};
			else if (mode == 2)
				closed = {pos.second};
			EXPECT_EQ(build(modes), wire(closed)) << "station " << st << " mode " << mode;
		}
	}
}

TEST(RelayLogic, StationTwoOnChannelOneIsTheLastBitOnTheWire)
{
	int modes[RELAY_STATIONS] = {};
	// Index 1 is station 2, whose first relay is number 1, the last on the wire.
	modes[1] = 1;
	EXPECT_EQ(build(modes), (Frame{0, 0, 0, 0, 0, 1}));
}

TEST(RelayLogic, AnUpdateRewritesEveryRelayWhateverTheImageHeld)
{
	int all2[RELAY_STATIONS];
	int some[RELAY_STATIONS] = {};
	for (int& m : all2)
		m = 2;
	some[2] = 1;
	some[23] = 2;
	// The image starts with all 48 bits set and then takes a full set of mode 2, so any bit that
	// isn't cleared would show up beside relays 21 and 48.
	u64 image = (1ull << 48) - 1;
	build(all2, &image);
	EXPECT_EQ(build(some, &image), wire({21, 48}));
	EXPECT_EQ(image >> 48, 0u) << "bits above the 48 relays stay clear";
	EXPECT_EQ(build(some, &image), wire({21, 48})) << "the same modes give the same frame";
}

TEST(RelayLogic, ReverseMirrorsEveryByte)
{
	// All 256 values are tried; 0x06, for example, must become 0x60.
	for (unsigned x = 0; x < 256; ++x) {
		unsigned want = 0;
		for (unsigned b = 0; b < 8; ++b)
			if (x & (1u << b))
				want |= 0x80u >> b;
		EXPECT_EQ(relay_reverse(static_cast<u8>(x)), want) << x;
	}
}

TEST(RelayLogic, WrittenValuesReadAsDecimalOrZero)
{
	// Leading blanks and one sign are accepted, and reading stops at the first character that
	// isn't a digit. Text without digits gives 0, which as a station mode means off.
	const struct {
		const char* text;
		long value;
	} cases[] = {
		{"1", 1},       {"2\n", 2},  {"  17", 17},      {"-1", -1},   {"+5", 5},
		{"abc", 0},     {"", 0},     {"12ab", 12},      {"1000", 1000},
		{"-", 0},
	};
	for (const auto& c : cases)
		EXPECT_EQ(relay_parse(c.text, std::strlen(c.text)), c.value) << '"' << c.text << '"';
	// A huge number stays a huge number: it must not wrap into range.
	EXPECT_GT(relay_parse("99999999999999999999", 20), 999);
	// The negative side must stay negative as well, so that range checks still refuse it.
	EXPECT_LT(relay_parse("-99999999999999999999", 21), 0);
	// Only the written length counts: no terminator is needed.
	EXPECT_EQ(relay_parse("123", 2), 12);
}

TEST(RelayLogic, RangesOfModesStationsAndZones)
{
	// The values sit on both sides of each limit: modes run from 0 to 2, stations from 1 to 24 and
	// zones from 0 to 999.
	const struct {
		long v;
		bool mode, station, zone;
	} cases[] = {
		{-1, false, false, false}, {0, true, false, true},  {1, true, true, true},
		{2, true, true, true},     {3, false, true, true},  {24, false, true, true},
		{25, false, false, true},  {999, false, false, true}, {1000, false, false, false},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(relay_mode_valid(c.v) != 0, c.mode) << c.v;
		EXPECT_EQ(relay_station_valid(c.v) != 0, c.station) << c.v;
		EXPECT_EQ(relay_zone_valid(c.v) != 0, c.zone) << c.v;
	}
}

}  // namespace
