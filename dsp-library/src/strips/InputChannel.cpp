/*
 * Builds the common input chain from chip addresses, resets it and plots its response. The reset
 * is split into two helpers around the noise gate, so that AmpChannel can run them with its own
 * gate settings in between. The plot adds the responses of both crossovers and both equalisers. A
 * derived channel may replace a block, as AmpChannel does with the parametric equaliser, and these
 * methods then work on the new one.
 */
#include "zeltadsp/InputChannel.h"

#include <algorithm>

#include "ChannelDefaults.h"
#include "EQPlotSum.h"

using namespace zeltadsp::strip;

InputChannel::InputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting,
			   uint16_t levelIn, uint16_t level, uint16_t graphicEQ, uint16_t parametricEQ,
			   uint16_t limiter, uint16_t limiterSecond, uint16_t clipLimit,
			   uint16_t signalDetect, uint16_t mute, uint16_t compressor,
			   uint16_t compressorTiming, uint16_t noiseGate, uint16_t noiseGateTiming,
			   uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5,
			   uint16_t hp6, uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
			   uint16_t lp5, uint16_t lp6)
	: _SignalPresent(makeFlag(signalPresent, false)),
	  _Volume(makeVolume(volume, false)),
	  _Clip(makeFlag(clip, false)),
	  _LevelIn(std::make_unique<ReadbackLevel>(levelIn, false)),
	  _Level(std::make_unique<ReadbackLevel>(level, false)),
	  _EQGraphic(std::make_unique<EQGraphic16>(graphicEQ)),
	  _EqParametric(std::make_unique<EQParametric7>(parametricEQ, false)),
	  _ClipLimiter(makeClipLimit(clipLimit, false)),
	  _Limiter(makeLimiter(limiter, limiterSecond, limiting, false)),
	  _SignalDetect(makeSignalDetect(signalDetect, false)),
	  _Mute(makeMute(mute, false)),
	  _Compressor(std::make_unique<CompressorRMS>(compressor, compressorTiming, false)),
	  _NoiseGate(std::make_unique<NoiseGate>(noiseGate, noiseGateTiming, false)),
	  _HP(std::make_unique<CrossoverHP>(hp1, hp2, hp3, hp4, hp5, hp6, kCrossoverType, kHPFrequency, false)),
	  _LP(std::make_unique<CrossoverLP>(lp1, lp2, lp3, lp4, lp5, lp6, kCrossoverType, kLPFrequency, false))
{
	// A new channel starts with compressor, gate and crossovers off; mChannelReset switches them
	// off again.
	_Compressor->mSetEnable(false);
	_NoiseGate->mSetEnable(false);
	_HP->mSetEnable(false);
	_LP->mSetEnable(false);
}

InputChannel::~InputChannel() = default;

void InputChannel::mResetLevelsAndDynamics()
{
	_Volume->mSetVoume(0);
	_SignalDetect->mReset();
	_EQGraphic->mResetEQ();
	_EqParametric->mResetEQ();
	_Limiter->mResetLimiter();
	// The compressor's curve is rewritten by the reset; disabling rewrites
	// it again only when that changed the state.
	_Compressor->mReset();
	_Compressor->mSetEnable(false);
}

// Runs after mResetLevelsAndDynamics in both resets, so the mute is lifted once volume and
// dynamics are back at their defaults.
void InputChannel::mResetMuteAndCrossovers()
{
	_Mute->mSetMute(false);
	_HP->mSetFrequency(kHPFrequency);
	_HP->mSetFilterType(kCrossoverType);
	_HP->mSetEnable(false);
	_LP->mSetFrequency(kLPFrequency);
	_LP->mSetFilterType(kCrossoverType);
	_LP->mSetEnable(false);
}

uint8_t InputChannel::mChannelReset()
{
	mResetLevelsAndDynamics();
	_NoiseGate->mReset();
	_NoiseGate->mSetEnable(false);
	mResetMuteAndCrossovers();
	return eDSPReturnSuccess;
}

std::vector<std::pair<float, float>> InputChannel::mGetPlot(uint32_t points)
{
	const auto hp = _HP->mGetPlot(points);
	const auto lp = _LP->mGetPlot(points);
	const auto graphic = _EQGraphic->mGetPlot(points);
	const auto parametric = _EqParametric->mGetPlot(points);
	// The shortest response sets the length, so indexing stays in range: sizes 200, 200, 180 and
	// 200 give 180 points.
	const size_t n = std::min({hp.size(), lp.size(), graphic.size(), parametric.size()});
	std::vector<std::pair<float, float>> plot;
	plot.reserve(n);
	for (size_t i = 0; i < n; i++) {
		// Decibels of stages in series add up: -3, 0, 2 and 1 give 0 dB. The frequency is taken
		// from the high-pass plot, so the four must share one frequency grid.
		const float dB = hp[i].second + lp[i].second + graphic[i].second + parametric[i].second;
		plot.emplace_back(hp[i].first, dB);
	}
	zeltadsp::tracePlot(4, plot);
	return plot;
}
