/*
 * Gathers the settings that channel strip constructors pass on, so different strips start alike.
 * Being inline, the constants can be included in several sources without duplicate definitions.
 */
#pragma once
// Starting values the channel strips give their blocks.
#include <cstdint>

namespace zeltadsp::strip {

inline constexpr const char* kDefaultName = "Default";
inline constexpr const char* kDefaultColor = "Default";

inline constexpr int16_t kSignalDetectDB = -50;
inline constexpr float kSignalDetectS = 2.0f;
inline constexpr int16_t kClipLimitDB = -3;
inline constexpr float kClipLimitS = 0.1f;

inline constexpr int8_t kLimiterThresholdDB = 0;
inline constexpr uint8_t kLimiterDecay = 12;
inline constexpr uint16_t kLimiterRMSTC = 50;

// "Linkwitz_Riley_12DB"
inline constexpr uint8_t kCrossoverType = 0;
// The two frequencies sit at the edges of the audible band, so neither filter cuts much by
// default.
inline constexpr float kHPFrequency = 20.0f;
inline constexpr float kLPFrequency = 20000.0f;
inline constexpr uint8_t kHighPass = 0;
inline constexpr uint8_t kLowPass = 1;

inline constexpr int16_t kTalkbackThresholdDB = -53;

}  // namespace zeltadsp::strip
