#pragma once
// Tones in recorded audio: what a test checks a far end heard. A tone is
// told by its zero crossings, which is enough for the single sines that the
// tests' peers send.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The frequency of the tone in `n` mono samples at `rate`; 0 for silence
// (RMS under 500) or no samples.
int toneOf(const int16_t* samples, size_t n, int rate);
// The tone of the last `seconds` of `samples`; 0 when there are fewer.
int lastTone(const std::vector<int16_t>& samples, int rate, double seconds = 0.2);
// Within a fifth of `freq`.
bool isTone(int measured, int freq);

// The samples of a raw file of 16-bit mono samples (what an ALSA file PCM
// writes); empty when it cannot be read.
std::vector<int16_t> readRawSamples(const std::string& path);
// Writes `seconds` of a `freq` sine as raw 16-bit mono samples at `rate`
// (what an ALSA file PCM gives a capture as its "infile").
void writeRawTone(const std::string& path, int freq, int rate, double seconds);

}  // namespace testsupport
