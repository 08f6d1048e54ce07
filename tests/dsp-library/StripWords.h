#pragma once
// Address bookkeeping for the channel-strip tests: which parameter words a
// block owns, and which words reached the chip.
#include "ChipRoot.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using Words = std::set<uint16_t>;

// Constructor argument i (1-based) of a strip under test: far enough apart
// that no block's words reach the next argument's.
inline uint16_t A(int i)
{
	return static_cast<uint16_t>(1000 + 100 * i);
}

inline Words span(uint16_t first, int count)
{
	Words w;
	for (int i = 0; i < count; i++)
		w.insert(static_cast<uint16_t>(first + i));
	return w;
}

inline Words one(uint16_t address)
{
	return {address};
}

inline Words operator+(Words a, const Words& b)
{
	a.insert(b.begin(), b.end());
	return a;
}

// A second-order stage takes five words, a first-order one three.
inline Words stage(uint16_t a)
{
	return span(a, 5);
}

inline Words stages(uint16_t a, int count)
{
	return span(a, 5 * count);
}

inline Words crossover6(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4, uint16_t a5, uint16_t a6)
{
	return stage(a1) + span(a2, 3) + stage(a3) + span(a4, 3) + stage(a5) + stage(a6);
}

inline Words crossover4(uint16_t a1, uint16_t a2, uint16_t a3, uint16_t a4)
{
	return stage(a1) + span(a2, 3) + stage(a3) + span(a4, 3);
}

// Curve of a gain-curve block: 53 or 54 points on the default type, 34 on
// the 1701 type.
inline Words curve(uint16_t a, int points)
{
	return span(a, points);
}

// Threshold at A; time constant at B, decay at B + 1 (and its compensation
// word at B + 2 on the 1701 type).
inline Words limiterWords(uint16_t a, uint16_t b, bool is1701)
{
	return one(a) + span(b, is1701 ? 3 : 2);
}

// Trigger time at A, threshold at A + 2.
inline Words detectorWords(uint16_t a)
{
	return one(a) + one(static_cast<uint16_t>(a + 2));
}

inline Words writtenSince(const ChipRoot& r, uint64_t mark)
{
	Words w;
	for (const auto& write : r.chip->writesSince(mark))
		w.insert(write.address);
	return w;
}

// One block of a strip, reached through the strip: what a setter call
// writes. A case without a setter is a block the strip gives no access to;
// only its construction writes show where it sits.
struct BlockCase {
	std::string what;
	std::function<void()> set;
	Words words;
	bool writtenAtConstruction = true;
};

// A readback reached through the strip: the value it reports when its own
// word holds 1.0 and when it holds 0.
struct ReadCase {
	std::string what;
	uint16_t address;
	std::function<double()> get;
	double atOne;
	double atZero;
};

// Construction writes exactly the blocks' words, and each setter exactly
// its own block's.
inline void expectOwnWords(ChipRoot& r, const Words& built, const std::vector<BlockCase>& cases,
			   const std::string& strip)
{
	Words footprint;
	for (const auto& c : cases)
		if (c.writtenAtConstruction)
			footprint = footprint + c.words;
	EXPECT_EQ(built, footprint) << strip << ": construction";
	for (const auto& c : cases) {
		if (!c.set)
			continue;
		const auto mark = r.chip->mark();
		c.set();
		EXPECT_EQ(writtenSince(r, mark), c.words) << strip << ": " << c.what;
	}
}

// Each readback reads its own word, and reading writes nothing.
inline void expectOwnReads(ChipRoot& r, const std::vector<ReadCase>& cases, bool is1701,
			   const std::string& strip)
{
	for (const auto& c : cases) {
		const auto mark = r.chip->mark();
		if (is1701)
			r.chip->setCapture(c.address, 0x080000);
		else
			r.chip->setWord(c.address, zeltadsp::kOne824);
		EXPECT_DOUBLE_EQ(c.get(), c.atOne) << strip << ": " << c.what << " at 1.0";
		if (is1701)
			r.chip->setCapture(c.address, 0);
		else
			r.chip->setWord(c.address, 0);
		EXPECT_DOUBLE_EQ(c.get(), c.atZero) << strip << ": " << c.what << " at 0";
		EXPECT_TRUE(writtenSince(r, mark).empty()) << strip << ": " << c.what;
	}
}
