/*
 * Gives the channel strips common starting values and small factories, so that strips built on
 * different addresses start alike. Each factory returns a new block owned by the caller and passes
 * on is1701, which is chosen per strip.
 */
#pragma once
// Starting values the channel strips give their blocks, and the blocks
// built with them.
#include <cstdint>
#include <memory>

#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Volume.h"

namespace zeltadsp::strip {

inline constexpr int16_t kSignalDetectDB = -50;
inline constexpr float kSignalDetectS = 2.0f;
inline constexpr int16_t kClipLimitDB = -3;
inline constexpr float kClipLimitS = 0.1f;

inline constexpr int8_t kLimiterThresholdDB = 0;
inline constexpr uint8_t kLimiterDecay = 12;
inline constexpr uint16_t kLimiterRMSTC = 50;

// "Linkwitz_Riley_12DB"
inline constexpr uint8_t kCrossoverType = 0;
inline constexpr float kHPFrequency = 20.0f;
inline constexpr float kLPFrequency = 20000.0f;
inline constexpr uint8_t kHighPass = 0;
inline constexpr uint8_t kLowPass = 1;

// Used as the dB argument of makeVolume: the talkback threshold is held in a Volume block.
inline constexpr int16_t kTalkbackThresholdDB = -53;

// A volume written at once, 0 dB unless told.
inline std::unique_ptr<Volume> makeVolume(uint16_t address, bool is1701, int16_t dB = 0)
{
	return std::make_unique<Volume>(address, dB, is1701, true);
}

// The chip reports signal present and clip inverted.
inline std::unique_ptr<ReadbackBool> makeFlag(uint16_t address, bool is1701)
{
	return std::make_unique<ReadbackBool>(address, true, is1701);
}

inline std::unique_ptr<SignalDetect> makeSignalDetect(uint16_t address, bool is1701)
{
	return std::make_unique<SignalDetect>(address, kSignalDetectDB, kSignalDetectS, is1701);
}

// Clip detection uses the same block type as signal detection, with -3 dB and 0.1 s in place of
// -50 dB and 2 s.
inline std::unique_ptr<SignalDetect> makeClipLimit(uint16_t address, bool is1701)
{
	return std::make_unique<SignalDetect>(address, kClipLimitDB, kClipLimitS, is1701);
}

// The readback address comes last here; InputChannel passes its limiting address for it.
inline std::unique_ptr<Limiter> makeLimiter(uint16_t address, uint16_t secondAddress,
					    uint16_t readbackAddress, bool is1701)
{
	return std::make_unique<Limiter>(address, secondAddress, readbackAddress, kLimiterThresholdDB,
					 kLimiterDecay, kLimiterRMSTC, is1701);
}

inline std::unique_ptr<Mute> makeMute(uint16_t address, bool is1701)
{
	return std::make_unique<Mute>(address, false, is1701);
}

// Names the flag at call sites, where a bare true would say little.
inline constexpr bool k1701 = true;

}  // namespace zeltadsp::strip
