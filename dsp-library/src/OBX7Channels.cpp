/*
 * Builds an input and an output strip from DSP addresses, both with the 1701 flag set. Each has a
 * volume, a high-pass, a low-pass and two level readbacks; the input strip adds a noise gate and
 * can plot the combined response of its filters. In both strips the filters are created at the
 * band edges and then switched off, so a caller has to enable them.
 */
#include "zeltadsp/OBX7Channels.h"

#include <algorithm>

#include "ChannelDefaults.h"

using namespace zeltadsp::strip;

namespace {
constexpr bool k1701 = true;
}

InputChannelOBX7::InputChannelOBX7(uint16_t volume, uint16_t noiseGate, uint16_t noiseGateTiming,
				   uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4,
				   uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
				   uint16_t levelIn, uint16_t levelOut)
	: _Volume(std::make_unique<Volume>(volume, 0, k1701, true)),
	  // Left as built: the gate starts open.
	  _NoiseGate(std::make_unique<NoiseGate>(noiseGate, noiseGateTiming, k1701)),
	  _HP(std::make_unique<SimpleCrossover>(hp1, hp2, hp3, hp4, kCrossoverType, kHighPass, kHPFrequency, k1701)),
	  _LP(std::make_unique<SimpleCrossover>(lp1, lp2, lp3, lp4, kCrossoverType, kLowPass, kLPFrequency, k1701)),
	  _Name(kDefaultName),
	  _Color(kDefaultColor),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701))
{
	// The crossovers are built with a type, direction and frequency but no enabled state, so they
	// are switched off as a separate step.
	_HP->mSetEnable(false);
	_LP->mSetEnable(false);
}

InputChannelOBX7::~InputChannelOBX7() = default;

// Gains of filters in series multiply, so their dB values add: -3 from the high-pass and -1 from
// the low-pass give -4.
std::vector<std::pair<float, float>> InputChannelOBX7::mGetPlot(uint32_t points)
{
	const auto hp = _HP->mGetPlot(points);
	const auto lp = _LP->mGetPlot(points);
	// The shorter response sets the length, which keeps both indexes in range: 100 and 80 points
	// give 80, and an empty response gives an empty plot.
	const size_t n = std::min(hp.size(), lp.size());
	std::vector<std::pair<float, float>> plot;
	plot.reserve(n);
	for (size_t i = 0; i < n; i++) {
		const float dB = hp[i].second + lp[i].second;
		// The x value comes from the high-pass alone, so the sum is right only while both plots
		// use the same x values.
		plot.emplace_back(hp[i].first, dB);
		// Writes a log line for every point, so a large request also produces a long log.
		CLog::Write(1, "%f,%f\n", hp[i].first, dB);
	}
	return plot;
}

uint8_t InputChannelOBX7::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t InputChannelOBX7::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}

// Uses the same crossover defaults as the input strip: type 0, with 20 Hz for the high-pass and
// 20000 Hz for the low-pass.
OutputChannelOBX7::OutputChannelOBX7(uint16_t volume, uint16_t hp1, uint16_t hp2, uint16_t hp3,
				     uint16_t hp4, uint16_t lp1, uint16_t lp2, uint16_t lp3,
				     uint16_t lp4, uint16_t levelIn, uint16_t levelOut)
	: _Volume(std::make_unique<Volume>(volume, 0, k1701, true)),
	  _HP(std::make_unique<SimpleCrossover>(hp1, hp2, hp3, hp4, kCrossoverType, kHighPass, kHPFrequency, k1701)),
	  _LP(std::make_unique<SimpleCrossover>(lp1, lp2, lp3, lp4, kCrossoverType, kLowPass, kLPFrequency, k1701)),
	  _Name(kDefaultName),
	  _Color(kDefaultColor),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, k1701)),
	  _LevelOut(std::make_unique<ReadbackLevel>(levelOut, k1701))
{
	_HP->mSetEnable(false);
	_LP->mSetEnable(false);
}

OutputChannelOBX7::~OutputChannelOBX7() = default;

uint8_t OutputChannelOBX7::mSetName(std::string name)
{
	_Name = std::move(name);
	return eDSPReturnSuccess;
}

uint8_t OutputChannelOBX7::mSetColor(std::string color)
{
	_Color = std::move(color);
	return eDSPReturnSuccess;
}
