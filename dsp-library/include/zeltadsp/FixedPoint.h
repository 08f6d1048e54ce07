#pragma once
// User units to the DSP's words. The default chip type takes signed 8.24
// words, the 1701 type 5.23 words. Conversion truncates toward zero and
// saturates at the signed 32-bit limits (also for +-infinity); NaN gives 0.
#include <cstdint>

namespace zeltadsp {

inline constexpr uint32_t kOne824 = 0x01000000u;
inline constexpr uint32_t kOne523 = 0x00800000u;

uint32_t toFixed824(double value);
uint32_t toFixed523(double value);
// 5.23 when is1701, else 8.24.
uint32_t toFixed(double value, bool is1701);

// Values strictly inside +-limit fit the type's word: 16 on the 1701 type,
// whose 28-bit word would wrap, 128 on the default type, where the word
// would saturate.
double fixedLimit(bool is1701);
// The value a word of the type stands for.
double fromFixed(uint32_t word, bool is1701);

// 10^(dB/20), computed in single precision.
float dBToLinear(float dB);

}  // namespace zeltadsp
