#pragma once
// DSP parameter addresses of the network-amplifier, two-port, link-speaker
// and desk-station programs, transcribed from the programs' address lists.
// One array per strip, in the strip constructor's argument order; every
// array's length is checked against the constructor it feeds.
//
// OutputChannelZR: argument 22 and 23 are 0 in every table. These programs
// give the low-pass crossover four stages of its own; its last two are the
// stages at arguments 16 and 17, shared with the high-pass, and the strip
// builds nothing for arguments 22 and 23.
#include <array>
#include <cstdint>

namespace zeltadsp::addresses {

// OutputChannelZR: volume, input level, level, parametric EQ, limiting
// readback, limiter, limiter second, mute, compressor (3), high-pass own
// (4), shared (2), low-pass own (4), unused (2), clip, signal present, clip
// detector, signal detector.
inline constexpr std::size_t kOutputZRArgs = 27;
// InputChannelZR: volume, signal present, signal detector, clip, clip
// detector, limiting readback, limiter, limiter second, input level, output
// level, mute (the gain channel follows as its own argument).
inline constexpr std::size_t kInputZRArgs = 11;
// InputChannelZR450P: volume, signal present, signal detector, limiting
// readback, limiter, limiter second, input level, output level, mute.
inline constexpr std::size_t kInputZR450PArgs = 9;
// OutputChannelZR450P: volume, signal present, signal detector, high-pass
// (6), low-pass (6), parametric EQ, mute, input level, output level.
inline constexpr std::size_t kOutputZR450PArgs = 19;
// InputChannelRKT07: volume, pre-gain, mute, input level, output level,
// peak meters (4), talkback threshold.
inline constexpr std::size_t kInputRKT07Args = 10;

// krzr25
inline constexpr auto kZR25Output = std::to_array<uint16_t>({
	150, 166, 1522, 115, 582, 14, 15, 155, 24, 58, 171,
	63, 68, 71, 76, 79, 84, 89, 94, 97, 102, 0, 0,
	606, 594, 21, 18});
inline constexpr uint16_t kZR25SpkMute = 177;
inline constexpr uint16_t kZR25LineMute = 159;
inline constexpr uint16_t kZR25LineVol = 157;
inline constexpr uint16_t kZR25SpkVol = 158;
inline constexpr uint16_t kZR25SpkNegVol = 160;
inline constexpr uint16_t kZR25SpkLimiter = 172;
inline constexpr uint16_t kZR25SpkLimiterSecond = 173;
inline constexpr uint16_t kZR25SpkLimiting = 1970;

// krzr45
inline constexpr auto kZR45Output = std::to_array<uint16_t>({
	188, 438, 2434, 153, 1434, 47, 48, 193, 62, 96, 397,
	101, 106, 109, 114, 117, 122, 127, 132, 135, 140, 0, 0,
	1458, 1446, 54, 51});
inline constexpr auto kZR45Input = std::to_array<uint16_t>({
	35, 854, 14, 890, 32, 878, 28, 29, 294, 1418, 60});
inline constexpr uint8_t kZR45InputGainChannel = 0;
inline constexpr uint16_t kZR45SpkMute = 214;
inline constexpr uint16_t kZR45LineMute = 198;
inline constexpr uint16_t kZR45LineVol = 196;
inline constexpr uint16_t kZR45SpkVol = 195;
inline constexpr uint16_t kZR45SpkNegVol = 197;
inline constexpr uint16_t kZR45SpkLimiter = 210;
inline constexpr uint16_t kZR45SpkLimiterSecond = 211;
inline constexpr uint16_t kZR45SpkLimiting = 2866;
// The source switch, positions 0 and 1: the model and the router drive the
// same switch.
inline constexpr uint16_t kZR45InputSwitch = 3;
inline constexpr uint16_t kZR45RouterSwitch = 3;
inline constexpr uint16_t kZR45RouterSignalPresent = 310;
inline constexpr uint16_t kZR45RouterSignalDetect = 5;

// krzr450p
inline constexpr auto kZR450PIn1 = std::to_array<uint16_t>({92, 1794, 65, 1818, 79, 80, 782, 2130, 119});
inline constexpr auto kZR450PIn2 = std::to_array<uint16_t>({88, 1742, 42, 1730, 56, 57, 582, 1974, 112});
inline constexpr uint8_t kZR450PIn1GainChannel = 0;
inline constexpr uint8_t kZR450PIn2GainChannel = 1;
inline constexpr auto kZR450POut1 = std::to_array<uint16_t>({
	229, 958, 33, 28, 39, 83, 93, 107, 121, 131, 139, 147, 155, 163, 173, 203, 240, 362, 3218});
inline constexpr auto kZR450POut2 = std::to_array<uint16_t>({
	228, 918, 22, 17, 36, 60, 89, 99, 114, 126, 136, 142, 152, 158, 168, 178, 238, 230, 3086});
// Router, ports 1 and 2.
inline constexpr std::array<uint16_t, 2> kZR450PRouterSignalPresent = {866, 878};
inline constexpr std::array<uint16_t, 2> kZR450PRouterSignalDetect = {8, 11};

// krlnk25p2
inline constexpr auto kLNKOutput = std::to_array<uint16_t>({
	192, 482, 1838, 157, 898, 56, 57, 197, 66, 100, 250,
	105, 110, 113, 118, 121, 126, 131, 136, 139, 144, 0, 0,
	922, 910, 63, 60});
inline constexpr uint16_t kLNKSpkMute = 219;
inline constexpr uint16_t kLNKSpkLimiter = 215;
inline constexpr uint16_t kLNKSpkLimiterSecond = 216;
inline constexpr uint16_t kLNKSpkLimiting = 2074;
inline constexpr uint16_t kLNKSpkVol = 199;
inline constexpr uint16_t kLNKSpkNegVol = 202;
inline constexpr uint16_t kLNKSpkNegVolSlew = 203;
inline constexpr uint16_t kLNKSpkSD = 222;
inline constexpr uint16_t kLNKMuteRB = 2074;
inline constexpr uint32_t kLNKMuteGPIO = 20;
inline constexpr uint16_t kLNKLineMute = 201;
inline constexpr uint16_t kLNKLineVol = 200;
// The mixer ducker's side-chain compressor and its four mixer points.
inline constexpr std::array<uint16_t, 3> kLNKDuckerCompressor = {0, 34, 250};
inline constexpr std::array<uint8_t, 4> kLNKMixerPoints = {37, 38, 39, 40};

// krrkt07
inline constexpr auto kRKT07Output = std::to_array<uint16_t>({
	261, 1718, 3250, 226, 2170, 121, 122, 266, 135, 169, 601,
	174, 179, 182, 187, 190, 195, 200, 205, 208, 213, 0, 0,
	2194, 2182, 128, 125});
inline constexpr auto kRKT07Input = std::to_array<uint16_t>({131, 109, 16, 598, 2322, 83, 85, 81, 87, 9});
inline constexpr uint16_t kRKT07SpkMute = 288;
inline constexpr uint16_t kRKT07SpkLimiter = 284;
inline constexpr uint16_t kRKT07SpkLimiterSecond = 285;
inline constexpr uint16_t kRKT07SpkLimiting = 2074;
inline constexpr uint16_t kRKT07SpkVol = 268;
inline constexpr uint16_t kRKT07SpkNegVol = 271;
inline constexpr uint16_t kRKT07SpkNegVolSlew = 272;
inline constexpr uint16_t kRKT07SpkSD = 291;
inline constexpr uint16_t kRKT07MuteRB = 2074;
inline constexpr uint32_t kRKT07MuteGPIO = 20;
inline constexpr uint16_t kRKT07LineMute = 270;
inline constexpr uint16_t kRKT07LineVol = 269;
inline constexpr uint16_t kRKT07SpeakerThreshold = 10;

static_assert(kZR25Output.size() == kOutputZRArgs);
static_assert(kZR45Output.size() == kOutputZRArgs);
static_assert(kLNKOutput.size() == kOutputZRArgs);
static_assert(kRKT07Output.size() == kOutputZRArgs);
static_assert(kZR45Input.size() == kInputZRArgs);
static_assert(kZR450PIn1.size() == kInputZR450PArgs && kZR450PIn2.size() == kInputZR450PArgs);
static_assert(kZR450POut1.size() == kOutputZR450PArgs && kZR450POut2.size() == kOutputZR450PArgs);
static_assert(kRKT07Input.size() == kInputRKT07Args);

// The unused pair of every output table.
constexpr bool unusedPairEmpty(const std::array<uint16_t, kOutputZRArgs>& t)
{
	return t[21] == 0 && t[22] == 0;
}
static_assert(unusedPairEmpty(kZR25Output) && unusedPairEmpty(kZR45Output) &&
	      unusedPairEmpty(kLNKOutput) && unusedPairEmpty(kRKT07Output));

// Cross-checks between tables.
static_assert(kZR45InputSwitch == kZR45RouterSwitch);
// The link and desk programs read the speaker limiter's limiting flag and
// the mute read-back from one word.
static_assert(kLNKSpkLimiting == kLNKMuteRB);
static_assert(kRKT07SpkLimiting == kRKT07MuteRB);

}  // namespace zeltadsp::addresses
