// Equaliser stages at the edges of their settings: whatever a user sets
// within the accepted ranges, every section that reaches the chip has its
// poles strictly inside the unit circle and every word inside the word of
// its chip type, and the plot has a finite level at every point.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "ChipRoot.h"
#include "zeltadsp/EQChannel.h"

namespace {

constexpr uint16_t X = 0x0600;
constexpr double kPi = std::numbers::pi;

// One section as the chip holds it: y = B0 x + B1 x1 + B2 x2 + D1 y1 + D2 y2.
struct Held {
	double B0, B1, B2, D1, D2;
	bool inRange;
};

double value(uint32_t word, bool is1701)
{
	return static_cast<int32_t>(word) / (is1701 ? 8388608.0 : 16777216.0);
}

// A word fits when the chip reads back the value it was meant to be: on the
// 1701 type the 28-bit word keeps bits 27..0 only, on the default type a
// saturated word stands for a value it could not hold.
bool fits(uint32_t word, bool is1701)
{
	const auto v = static_cast<int32_t>(word);
	if (is1701)
		return v > -(1 << 27) && v < (1 << 27);
	return v != INT32_MIN && v != INT32_MAX;
}

// The sections written at X since mark, in the order of the chip type.
std::vector<Held> sectionsSince(const ChipRoot& r, uint64_t mark, bool firstOrder, bool is1701)
{
	std::vector<uint32_t> w;
	std::vector<Held> out;
	const size_t size = firstOrder ? 3 : 5;
	for (const auto& write : r.chip->writesSince(mark)) {
		if (write.address < X || write.address >= X + size)
			continue;
		w.push_back(write.value);
		if (w.size() < size)
			continue;
		bool inRange = true;
		for (uint32_t word : w)
			inRange = inRange && fits(word, is1701);
		auto v = [&](size_t i) { return value(w[i], is1701); };
		if (firstOrder)
			out.push_back({v(1), v(0), 0, v(2), 0, inRange});
		else if (is1701)
			out.push_back({v(0), v(1), v(2), v(3), v(4), inRange});
		else
			out.push_back({v(2), v(1), v(0), v(4), v(3), inRange});
		w.clear();
	}
	return out;
}

// Largest pole radius: roots of z^2 - D1 z - D2.
double poleRadius(const Held& s)
{
	const std::complex<double> root = std::sqrt(std::complex<double>(s.D1 * s.D1 + 4 * s.D2, 0));
	return std::max(std::abs((s.D1 + root) / 2.0), std::abs((s.D1 - root) / 2.0));
}

struct Edge {
	uint8_t type;
	float frequency;
	float q = 1;
	float bandwidth = 0;
	float boost = 0;
	float gain = 0;
	float slope = 1;
};

std::string describe(const Edge& e, bool is1701)
{
	std::ostringstream s;
	s << (is1701 ? "1701 " : "default ") << "type " << int(e.type) << " f " << e.frequency
	  << " Q " << e.q << " BW " << e.bandwidth << " boost " << e.boost << " gain " << e.gain
	  << " S " << e.slope;
	return s.str();
}

std::vector<Edge> edges()
{
	std::vector<Edge> out;
	for (float f : {20.0f, 1000.0f, 2000.0f, 12000.0f, 20000.0f}) {
		for (float gain : {-12.0f, 0.0f, 12.0f}) {
			for (float q : {0.05f, 0.1f, 0.4f, 0.7071f, 20.0f}) {
				for (uint8_t type : {1, 18})
					for (float boost : {-50.0f, -12.0f, 12.0f})
						out.push_back({type, f, q, 0, boost, gain});
				for (uint8_t type : {4, 5})
					out.push_back({type, f, q, 0, 0, gain});
			}
			for (float bw : {0.0f, 0.01f, 11.0f})
				for (uint8_t type : {6, 7})
					out.push_back({type, f, 1, bw, 0, gain});
			for (uint8_t type : {2, 3})
				for (float boost : {-50.0f, -12.0f, 12.0f})
					for (float slope : {0.1f, 1.0f, 2.0f})
						out.push_back({type, f, 1, 0, boost, gain, slope});
			for (uint8_t type : {8, 9, 10, 11, 14, 15})
				out.push_back({type, f, 1, 0, 0, gain});
		}
	}
	return out;
}

struct QuietLog {
	QuietLog() { CLog::SetLevel(5); }
	~QuietLog() { CLog::SetLevel(2); }
};

class FilterEdges : public ::testing::TestWithParam<bool> {
protected:
	ChipRoot r;
};

TEST_P(FilterEdges, OnlyStableSectionsInsideTheWordReachTheChip)
{
	const bool is1701 = GetParam();
	size_t sections = 0;
	// The lowered levels say so at level 4; not here.
	const QuietLog quiet;
	for (const Edge& e : edges()) {
		const bool firstOrder = e.type == 10 || e.type == 11;
		const auto mark = r.chip->mark();
		std::unique_ptr<EQChannel> stage;
		if (firstOrder)
			stage = std::make_unique<EQBaseFirst>(X, e.type, 1000, 0.0f, is1701);
		else
			stage = std::make_unique<EQBaseQB>(X, e.type, 1000, 0.0f, 1.0f, is1701);
		// Settings files apply their values in this order.
		stage->mSetFrequency(e.frequency);
		stage->mSetQ(e.q);
		stage->mSetBandwidth(e.bandwidth);
		stage->mSetSlope(e.slope);
		stage->mSetGain(e.gain);
		stage->mSetBoost(e.boost);
		stage->mInvert(true);

		for (const Held& s : sectionsSince(r, mark, firstOrder, is1701)) {
			EXPECT_TRUE(s.inRange) << describe(e, is1701);
			EXPECT_LT(poleRadius(s), 1.0) << describe(e, is1701);
			sections++;
		}
		const auto plot = stage->mGetPlot(31);
		EXPECT_TRUE(std::all_of(plot.begin(), plot.end(),
					[](auto p) { return std::isfinite(p.second); }))
			<< describe(e, is1701);
	}
	EXPECT_GT(sections, 5000u);
}

INSTANTIATE_TEST_SUITE_P(ChipTypes, FilterEdges, ::testing::Values(false, true),
			 [](const auto& info) { return info.param ? "Type1701" : "Default"; });

// The cases that used to reach the chip broken.
TEST(FilterEdgeCases, WideNarrowNotchesKeepTheirPolesInsideAndTheirZeros)
{
	ChipRoot r;
	const struct {
		float f, q;
	} cases[] = {{12000, 0.4f}, {2000, 0.05f}, {20000, 0.05f}, {20000, 0.8f}};
	for (bool is1701 : {false, true}) {
		for (const auto& c : cases) {
			const auto mark = r.chip->mark();
			EQNotch notch(X, 1000, -12, 3, is1701);
			EXPECT_EQ(notch.mSetFrequency(c.f), 0);
			EXPECT_EQ(notch.mSetQ(c.q), 0);
			const auto s = sectionsSince(r, mark, false, is1701).back();
			EXPECT_LT(poleRadius(s), 0.9995) << c.f << " " << c.q;
			// Still a notch at its frequency: zeros at e^(+-jw).
			EXPECT_NEAR(s.B1 / s.B0, -2 * std::cos(2 * kPi * c.f / 48000), 1e-5) << c.f;
			EXPECT_NEAR(s.B2 / s.B0, 1.0, 1e-5) << c.f;
			EXPECT_EQ(notch.mGetQ(), c.q);
		}
	}
}

TEST(FilterEdgeCases, BandwidthZeroIsTheNarrowestStage)
{
	ChipRoot r;
	for (uint8_t type : {6, 7}) {
		EQChannel stage(X, type, 1000, false);
		const auto mark = r.chip->mark();
		ASSERT_EQ(stage.mUpdateEQ(), 0);
		const auto zero = sectionsSince(r, mark, false, false).back();
		EXPECT_LT(poleRadius(zero), 1.0);
		// As narrow as Q 20 (about 0.072 octave), no narrower.
		const float q20 = 0.0721f;
		ASSERT_EQ(stage.mSetBandwidth(q20), 0);
		const auto narrow = sectionsSince(r, mark, false, false).back();
		EXPECT_NEAR(zero.D2, narrow.D2, 1e-4) << int(type);

		const auto plot = stage.mGetPlot(61);
		const float peak = std::max_element(plot.begin(), plot.end(), [](auto a, auto b) {
					   return a.second < b.second;
				   })->second;
		for (const auto& [f, level] : plot)
			EXPECT_TRUE(std::isfinite(level)) << int(type) << " at " << f;
		EXPECT_NEAR(peak, 0.0f, 0.5f) << int(type);
	}
}

TEST(FilterEdgeCases, AShelfBeyondThe1701WordIsLoweredNotWrapped)
{
	// High shelf, +12 dB boost and +12 dB gain at 1 kHz: B1 = -27.76.
	ChipRoot r;
	auto design = [&](bool is1701) {
		const auto mark = r.chip->mark();
		EQBaseSlope shelf(X, 3, 1000, 12, 1.0f, is1701);
		EXPECT_EQ(shelf.mSetGain(12), 0);
		return sectionsSince(r, mark, false, is1701).back();
	};
	testing::internal::CaptureStdout();
	const Held full = design(false);
	EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
	EXPECT_NEAR(full.B1, -27.76, 0.01);

	testing::internal::CaptureStdout();
	const Held lowered = design(true);
	const std::string said = testing::internal::GetCapturedStdout();
	EXPECT_EQ(said, "EQ: Address 1536: level lowered by 4.79 dB to fit the DSP word\n");
	EXPECT_TRUE(lowered.inRange);
	EXPECT_NEAR(lowered.B1, -16.0, 1e-4);
	// The same filter, lowered: the shape (feed-forward ratios and poles)
	// stays.
	EXPECT_NEAR(lowered.B0 / lowered.B1, full.B0 / full.B1, 1e-5);
	EXPECT_NEAR(lowered.B2 / lowered.B1, full.B2 / full.B1, 1e-5);
	EXPECT_NEAR(lowered.D1, full.D1, 1e-6);
	EXPECT_NEAR(lowered.D2, full.D2, 1e-6);
}

TEST(FilterEdgeCases, AFirstOrderPlainStagePlotsWhatItWrote)
{
	// First-order sections by the bilinear transform: at the corner -3 dB.
	ChipRoot r;
	for (uint8_t type : {10, 11}) {
		EQChannel plain(X, type, 1000, false);
		ASSERT_EQ(plain.mUpdateFirst(), 0);
		const double k = std::tan(kPi * 1000 / 48000);
		for (const auto& [f, level] : plain.mGetPlot(7)) {
			const double t = std::tan(kPi * f / 48000);
			const double want = type == 10 ? 10 * std::log10(k * k / (k * k + t * t))
						       : 10 * std::log10(t * t / (k * k + t * t));
			EXPECT_NEAR(level, want, 0.01) << int(type) << " at " << f;
		}
	}
}

TEST(FilterEdgeCases, AnUndampedShelfIsRefusedAndTheStageKeepsItsWords)
{
	// +12 dB shelf at the slope where the shelf formula loses its damping
	// (alpha 0: both poles on the unit circle).
	constexpr float kUndamped = 5.02860737f;
	ChipRoot r;
	for (bool is1701 : {false, true}) {
		EQBaseSlope shelf(X, 3, 1000, 12, 1.0f, is1701);
		ASSERT_EQ(shelf.mSetSlope(2.0f), 0);
		int announced = 0;
		shelf.mSetCallback([&] { announced++; });
		const auto mark = r.chip->mark();
		testing::internal::CaptureStdout();
		EXPECT_EQ(shelf.mSetSlope(kUndamped), 2);
		EXPECT_EQ(testing::internal::GetCapturedStdout(),
			  "EQ: Address 1536: unstable filter not written\n");
		EXPECT_TRUE(r.chip->writesSince(mark).empty());
		EXPECT_EQ(shelf.mGetSlope(), 2.0f);
		EXPECT_EQ(announced, 0);
		// The stage goes on from the value it kept.
		EXPECT_EQ(shelf.mSetBoost(6), 0);
		EXPECT_LT(poleRadius(sectionsSince(r, mark, false, is1701).back()), 1.0);
	}
}

}  // namespace
