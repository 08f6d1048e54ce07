// The stage designs against an independent double-precision reference: the
// audio-EQ cookbook formulas, Butterworth pole positions, the bilinear
// first-order sections and the all-pass form of the narrow notch.
//
// Tolerance: the stage designs in single precision, so each word may differ
// from the reference by at most 2^-18 (64 steps of an 8.24 word, 32 of a
// 5.23 word) plus 1e-6 of its size: small words lose most where 1 - cos w
// cancels at low corners, large ones (shelves with gain) by float rounding.
//
// The plot is checked against the reference response for corners from
// 250 Hz up, within 0.05 dB + 0.1 %; lower and very sharp sections move
// further with the float coefficients themselves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <sstream>

#include "ChipRoot.h"
#include "zeltadsp/EQChannel.h"

using zeltadsp::DspRequest;

namespace {

constexpr double kAbsTolerance = 1.0 / (1 << 18);
constexpr double kRelTolerance = 1e-6;
constexpr double kPi = std::numbers::pi;

// DSP convention: y = B0 x + B1 x1 + B2 x2 + D1 y1 + D2 y2.
struct Section {
	double B0, B1, B2, D1, D2;
};

struct Design {
	uint8_t type;
	double frequency;
	double boost = 0;
	double gain = 0;
	double q = 1;
	double slope = 1;
	double bandwidth = 1;
	int order = 0;
	int section = 0;
};

std::string describe(const Design& d)
{
	std::ostringstream s;
	s << "type " << int(d.type) << " f " << d.frequency << " boost " << d.boost << " gain "
	  << d.gain << " Q " << d.q << " S " << d.slope << " BW " << d.bandwidth << " N " << d.order
	  << " k " << d.section;
	return s.str();
}

Section normalise(double b0, double b1, double b2, double a0, double a1, double a2)
{
	return {b0 / a0, b1 / a0, b2 / a0, -a1 / a0, -a2 / a0};
}

Section reference(const Design& d)
{
	const double g = std::pow(10.0, d.gain / 20);
	const double w0 = 2 * kPi * d.frequency / 48000;
	const double cs = std::cos(w0), sn = std::sin(w0);
	const double A = std::pow(10.0, d.boost / 40);
	const Section flat{g, 0, 0, 0, 0};

	switch (d.type) {
	case 0:
	case 1: {
		if (d.boost == 0)
			return flat;
		const double alpha = sn / (2 * d.q);
		return normalise((1 + alpha * A) * g, -2 * cs * g, (1 - alpha * A) * g, 1 + alpha / A,
				 -2 * cs, 1 - alpha / A);
	}
	case 2:
	case 3: {
		if (d.boost == 0)
			return flat;
		const double alpha = sn / 2 * std::sqrt((A + 1 / A) * (1 / d.slope - 1) + 2);
		const double k = 2 * std::sqrt(A) * alpha;
		if (d.type == 2)
			return normalise(A * ((A + 1) - (A - 1) * cs + k) * g,
					 2 * A * ((A - 1) - (A + 1) * cs) * g,
					 A * ((A + 1) - (A - 1) * cs - k) * g, (A + 1) + (A - 1) * cs + k,
					 -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - k);
		return normalise(A * ((A + 1) + (A - 1) * cs + k) * g,
				 -2 * A * ((A - 1) + (A + 1) * cs) * g,
				 A * ((A + 1) + (A - 1) * cs - k) * g, (A + 1) - (A - 1) * cs + k,
				 2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - k);
	}
	case 4: case 5: case 8: case 9: case 12: case 13: case 14: case 15: {
		double q = d.q;
		if (d.type == 8 || d.type == 9)
			q = 1 / std::sqrt(2.0);
		else if (d.type == 14 || d.type == 15)
			q = 1 / std::sqrt(3.0);
		else if (d.type == 12 || d.type == 13) {
			// Pole pair k of an order-N Butterworth filter.
			const double theta = kPi * (2 * d.section + d.order + 1) / (2 * d.order);
			q = -1 / (2 * std::cos(theta));
		}
		const double alpha = sn / (2 * q);
		if (d.type % 2 == 0)
			return normalise((1 - cs) / 2 * g, (1 - cs) * g, (1 - cs) / 2 * g, 1 + alpha,
					 -2 * cs, 1 - alpha);
		return normalise((1 + cs) / 2 * g, -(1 + cs) * g, (1 + cs) / 2 * g, 1 + alpha, -2 * cs,
				 1 - alpha);
	}
	case 6:
	case 7: {
		const double q = 1 / (2 * std::sinh(std::log(2.0) / 2 * d.bandwidth));
		const double alpha = sn / (2 * q);
		if (d.type == 6)
			return normalise(alpha * g, 0, -alpha * g, 1 + alpha, -2 * cs, 1 - alpha);
		return normalise(g, -2 * cs * g, g, 1 + alpha, -2 * cs, 1 - alpha);
	}
	case 10:
	case 11: {
		const double k = std::tan(w0 / 2);
		const double a1 = (k - 1) / (k + 1);
		if (d.type == 10)
			return {k / (1 + k) * g, k / (1 + k) * g, 0, -a1, 0};
		return {1 / (1 + k) * g, -1 / (1 + k) * g, 0, -a1, 0};
	}
	case 18: {
		if (d.boost == 0)
			return flat;
		// Notch from an all-pass section of bandwidth w0 / Q, at most 98 %
		// of the band up to half the sample rate.
		const double t = std::tan(std::min(w0 / d.q / 2, 0.49 * kPi));
		const double a = (1 - t) / (1 + t);
		const double h = (1 + a) / 2;
		return {h * g, -2 * cs * h * g, h * g, (1 + a) * cs, -a};
	}
	}
	ADD_FAILURE() << "no reference for type " << int(d.type);
	return flat;
}

double referenceLevel(const Section& s, double f)
{
	const double w = 2 * kPi * f / 48000;
	const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2 * w);
	const auto h = (s.B0 + s.B1 * z1 + s.B2 * z2) / (1.0 - s.D1 * z1 - s.D2 * z2);
	return 20 * std::log10(std::abs(h));
}

// A stage whose cascade position the test sets, as the crossover does.
class Stage : public EQChannel {
public:
	using EQChannel::EQChannel;
	void cascade(int order, int section)
	{
		fOrder = static_cast<float>(order);
		fSection = static_cast<float>(section);
	}
};

std::vector<Design> designs()
{
	std::vector<Design> out;
	const double frequencies[] = {20, 63, 250, 1000, 4000, 12000, 20000};
	for (double f : frequencies) {
		for (double gain : {0.0, -6.0, 12.0}) {
			for (uint8_t type : {0, 1, 18})
				for (double boost : {-50.0, -12.0, 0.0, 6.0, 12.0})
					for (double q : {0.05, 0.7, 1.41, 5.0, 20.0})
						out.push_back({type, f, boost, gain, q});
			for (uint8_t type : {2, 3})
				for (double boost : {-12.0, 0.0, 6.0, 12.0})
					for (double slope : {0.3, 0.7, 1.0})
						out.push_back({type, f, boost, gain, 1, slope});
			for (uint8_t type : {4, 5})
				for (double q : {0.05, 0.5, 0.7071, 3.0, 20.0})
					out.push_back({type, f, 0, gain, q});
			for (uint8_t type : {6, 7})
				for (double bw : {0.1, 0.5, 1.0, 3.0, 11.0})
					out.push_back({type, f, 0, gain, 1, 1, bw});
			for (uint8_t type : {8, 9, 10, 11, 14, 15})
				out.push_back({type, f, 0, gain});
			for (uint8_t type : {12, 13})
				for (int order = 2; order <= 8; order++)
					for (int k = 0; k < order / 2; k++)
						out.push_back({type, f, 0, gain, 1, 1, 1, order, k});
		}
	}
	return out;
}

// The words of one design in the order the chip type holds them.
std::vector<double> layout(const Section& s, bool firstOrder, bool is1701)
{
	if (firstOrder)
		return {s.B1, s.B0, s.D1};
	if (is1701)
		return {s.B0, s.B1, s.B2, s.D1, s.D2};
	return {s.B2, s.B1, s.B0, s.D2, s.D1};
}

class BiquadDesign : public ::testing::TestWithParam<bool> {
protected:
	ChipRoot r;
	static constexpr uint16_t X = 0x0400;
};

TEST_P(BiquadDesign, EveryTypeMatchesTheReference)
{
	const bool is1701 = GetParam();
	const double step = is1701 ? 1.0 / (1 << 23) : 1.0 / (1 << 24);
	const auto biquad = is1701 ? DspRequest::WriteBiquad1701 : DspRequest::WriteBiquad;
	double worst = 0;
	size_t checked = 0, lowered = 0;
	for (const Design& d : designs()) {
		const bool firstOrder = d.type == 10 || d.type == 11;
		// First-order sections live in their own stage class, whose plot
		// knows their form.
		std::unique_ptr<EQChannel> owned;
		if (firstOrder) {
			owned = std::make_unique<EQBaseFirst>(X, d.type, 1000, 0.0f, is1701);
		} else {
			auto second = std::make_unique<Stage>(X, d.type, 1000, is1701);
			second->cascade(d.order, d.section);
			owned = std::move(second);
		}
		EQChannel& stage = *owned;
		stage.mSetQ(static_cast<float>(d.q));
		stage.mSetSlope(static_cast<float>(d.slope));
		stage.mSetBandwidth(static_cast<float>(d.bandwidth));
		stage.mSetGain(static_cast<float>(d.gain));
		stage.mSetBoost(static_cast<float>(d.boost));
		stage.mSetFrequency(static_cast<float>(d.frequency));

		Section ref = reference(d);
		// A numerator beyond the word is lowered until it fits.
		const double limit = is1701 ? 16 : 128;
		const double largest = std::max({std::fabs(ref.B0), std::fabs(ref.B1), std::fabs(ref.B2)});
		if (largest >= limit) {
			const double k = limit * (1 - 1e-6) / largest;
			ref.B0 *= k;
			ref.B1 *= k;
			ref.B2 *= k;
			lowered++;
		}
		const auto expected = layout(ref, firstOrder, is1701);
		const auto mark = r.chip->mark();
		const auto requests = r.chip->requests(biquad);
		ASSERT_EQ(firstOrder ? stage.mUpdateFirst() : stage.mUpdateEQ(), 0) << describe(d);
		EXPECT_EQ(r.chip->requests(biquad), requests + 1);
		const auto writes = r.chip->writesSince(mark);
		ASSERT_EQ(writes.size(), expected.size()) << describe(d);
		for (size_t i = 0; i < expected.size(); i++) {
			EXPECT_EQ(writes[i].address, X + i);
			const double got = static_cast<int32_t>(writes[i].value) * step;
			const double want = static_cast<int32_t>(zeltadsp::toFixed(expected[i], is1701)) * step;
			EXPECT_NEAR(got, want, kAbsTolerance + kRelTolerance * std::fabs(want)) << describe(d) << " word " << i;
			worst = std::max(worst, std::fabs(got - want));
		}

		// The plot draws the same section (polarity aside).
		const auto plot = stage.mGetPlot(5);
		ASSERT_EQ(plot.size(), 5u);
		for (const auto& [f, level] : plot) {
			if (d.frequency < 250)
				break;
			const double want = referenceLevel(ref, f);
			if (want > -60 && want < 1e3) {
				EXPECT_NEAR(level, want, 0.05 + std::fabs(want) * 1e-3) << describe(d) << " at " << f;
			}
		}
		checked++;
	}
	EXPECT_GT(checked, 1500u);
	// Only the 1701 type's shorter word lowers designs of this table: the
	// shelves that add +12 dB gain to a +12 dB boost.
	EXPECT_EQ(lowered > 0, is1701);
	RecordProperty("worst", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(ChipTypes, BiquadDesign, ::testing::Values(false, true),
			 [](const auto& info) { return info.param ? "Type1701" : "Default"; });

TEST(BiquadPinned, CascadeSectionsGiveTheButterworthQs)
{
	ChipRoot r;
	struct Case {
		int order, k;
		double q;
	} const cases[] = {
		{4, 0, 1.306563}, {4, 1, 0.541196}, {3, 0, 1.0},	  {8, 0, 2.562915},
		{8, 1, 0.899976}, {8, 2, 0.601345}, {8, 3, 0.509795},
	};
	for (const Case& c : cases) {
		Stage stage(0x10, 12, 1000, false);
		stage.cascade(c.order, c.k);
		stage.mUpdateEQ();
		// Low pass: D2 = -(1 - alpha) / (1 + alpha), alpha = sin w / 2Q.
		const double d2 = static_cast<int32_t>(r.chip->word(0x10 + 3)) / 16777216.0;
		const double alpha = (1 + d2) / (1 - d2);
		EXPECT_NEAR(std::sin(2 * kPi * 1000 / 48000) / (2 * alpha), c.q, 2e-4) << c.order << "," << c.k;
	}
}

TEST(BiquadPinned, FixedQTypesAndBandwidth)
{
	ChipRoot r;
	const double sn = std::sin(2 * kPi * 1000 / 48000);
	auto qOf = [&](uint16_t at) {
		const double d2 = static_cast<int32_t>(r.chip->word(at + 3)) / 16777216.0;
		return sn / (2 * (1 + d2) / (1 - d2));
	};
	Stage butterworth(0x20, 8, 1000, false);
	butterworth.mUpdateEQ();
	EXPECT_NEAR(qOf(0x20), 0.7071, 2e-4);
	Stage bessel(0x30, 14, 1000, false);
	bessel.mUpdateEQ();
	EXPECT_NEAR(qOf(0x30), 0.57735, 2e-4);
	Stage band(0x40, 6, 1000, false);
	EXPECT_NEAR(band.mBandwithtoQ(1), 1.414214, 1e-6);
	band.mSetBandwidth(1);
	EXPECT_NEAR(qOf(0x40), 1.414214, 2e-4);
}

}  // namespace
