/*
 * Measures the pitch of recorded samples and reads and writes raw sample files. toneOf does the
 * counting; lastTone hands it just the end of a recording, so sound before that window has no
 * effect. The files hold each sample low byte first, whatever the host's byte order.
 */
#include "support/Tone.h"

#include <cmath>
#include <cstdlib>
#include <fstream>

namespace testsupport {

int toneOf(const int16_t* s, size_t n, int rate)
{
	if (n == 0 || rate <= 0)
		return 0;
	double energy = 0;
	unsigned crossings = 0;
	for (size_t i = 0; i < n; ++i) {
		energy += double(s[i]) * s[i];
		if (i && ((s[i - 1] < 0) != (s[i] < 0)))
			++crossings;
	}
	if (std::sqrt(energy / double(n)) < 500)
		return 0;
	// A sine crosses zero twice per period: 176 crossings in 1600 samples at 8000 Hz give 176 / 2
	// / 0.2 s = 440.
	return int(std::lround(crossings / 2.0 / (double(n) / rate)));
}

int lastTone(const std::vector<int16_t>& samples, int rate, double seconds)
{
	const size_t n = size_t(seconds * rate);
	if (n == 0 || samples.size() < n)
		return 0;
	return toneOf(samples.data() + samples.size() - n, n, rate);
}

bool isTone(int measured, int freq)
{
	// The fifth is a whole number and the bound is exclusive: for 440 it is 88, which accepts 353
	// to 527.
	return std::abs(measured - freq) < freq / 5;
}

std::vector<int16_t> readRawSamples(const std::string& path)
{
	std::ifstream f(path, std::ios::binary);
	std::vector<char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	std::vector<int16_t> out(bytes.size() / 2);
	for (size_t i = 0; i < out.size(); ++i)
		out[i] = int16_t(uint16_t(uint8_t(bytes[2 * i])) | uint16_t(uint8_t(bytes[2 * i + 1])) << 8);
	return out;
}

void writeRawTone(const std::string& path, int freq, int rate, double seconds)
{
	std::ofstream f(path, std::ios::binary);
	const size_t n = size_t(seconds * rate);
	for (size_t i = 0; i < n; ++i) {
		const auto v = int16_t(std::lround(8000 * std::sin(2 * M_PI * freq * double(i) / rate)));
		const char b[2] = {char(uint16_t(v) & 0xff), char(uint16_t(v) >> 8)};
		f.write(b, 2);
	}
}

}  // namespace testsupport
