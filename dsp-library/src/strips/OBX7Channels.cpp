/*
 * Builds the call-box input and output strips on a shared CallBoxStrip base that takes the volume,
 * filter and level addresses. The input adds a noise gate and can plot the combined response of
 * its two filters.
 */
#include "zeltadsp/OBX7Channels.h"

#include <algorithm>

namespace {
constexpr bool k1701 = true;
}

InputChannelOBX7::InputChannelOBX7(uint16_t volume, uint16_t noiseGate, uint16_t noiseGateTiming,
				   uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4,
				   uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
				   uint16_t levelIn, uint16_t levelOut)
	: CallBoxStrip(volume, hp1, hp2, hp3, hp4, lp1, lp2, lp3, lp4, levelIn, levelOut),
	  // Left as built: the gate starts open.
	  _NoiseGate(std::make_unique<NoiseGate>(noiseGate, noiseGateTiming, k1701))
{
}

InputChannelOBX7::~InputChannelOBX7() = default;

// The filters act one after the other, so their responses in dB add up: -3 dB from the high-pass
// and -1 dB from the low-pass give -4 dB.
std::vector<std::pair<float, float>> InputChannelOBX7::mGetPlot(uint32_t points)
{
	const auto hp = mHP()->mGetPlot(points);
	const auto lp = mLP()->mGetPlot(points);
	// Stopping at the shorter plot keeps both indexes in range; if either is empty, so is the
	// result. Frequencies come from the high-pass plot.
	const size_t n = std::min(hp.size(), lp.size());
	std::vector<std::pair<float, float>> plot;
	plot.reserve(n);
	for (size_t i = 0; i < n; i++) {
		const float dB = hp[i].second + lp[i].second;
		plot.emplace_back(hp[i].first, dB);
		CLog::Write(1, "%f,%f\n", hp[i].first, dB);
	}
	return plot;
}

OutputChannelOBX7::OutputChannelOBX7(uint16_t volume, uint16_t hp1, uint16_t hp2, uint16_t hp3,
				     uint16_t hp4, uint16_t lp1, uint16_t lp2, uint16_t lp3,
				     uint16_t lp4, uint16_t levelIn, uint16_t levelOut)
	: CallBoxStrip(volume, hp1, hp2, hp3, hp4, lp1, lp2, lp3, lp4, levelIn, levelOut)
{
}

OutputChannelOBX7::~OutputChannelOBX7() = default;
