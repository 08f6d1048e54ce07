#pragma once
// The sound card of an appliance on a test root: an ALSA configuration whose
// default playback device is a file sink (raw 16-bit samples), and what the
// sink plays last. The appliance is started with
// ALSA_CONFIG_PATH=<configPath()>.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

class SoundSink {
public:
	// Writes `dir`/asound.conf with the sink at `dir`/sink.raw, and the
	// `extra` lines after it (more devices on the sink).
	explicit SoundSink(const std::string& dir, const std::string& extra = "")
	    : config_(dir + "/asound.conf"), file_(dir + "/sink.raw")
	{
		std::ofstream conf(config_);
		conf << "pcm.null { type null }\n"
		     << "pcm.sink { type file slave.pcm \"null\" file \"" << file_ << "\" format \"raw\" }\n"
		     << "pcm.!default { type asym playback.pcm \"sink\" capture.pcm \"null\" }\n"
		     << extra;
	}

	const std::string& configPath() const { return config_; }
	const std::string& file() const { return file_; }

	// Dominant frequency of the last 3200 samples played at `rate`, 0 for
	// silence or too little played.
	int tone(int rate = 16000) const
	{
		std::ifstream f(file_, std::ios::binary | std::ios::ate);
		const std::streamoff want = 3200 * 2;
		if (!f.is_open() || f.tellg() < want)
			return 0;
		f.seekg(-want, std::ios::end);
		std::vector<int16_t> s(3200);
		f.read(reinterpret_cast<char*>(s.data()), want);
		double energy = 0;
		unsigned crossings = 0;
		for (size_t i = 0; i < s.size(); ++i) {
			energy += double(s[i]) * s[i];
			if (i && ((s[i - 1] < 0) != (s[i] < 0)))
				++crossings;
		}
		if (std::sqrt(energy / double(s.size())) < 500)
			return 0;
		return int(crossings / 2 / (3200.0 / rate));
	}
	bool playing(int freq, int rate = 16000) const { return std::abs(tone(rate) - freq) < freq / 5; }

	// Forgets what was played; the next sound port to open starts the file
	// again (each open of the sink starts it afresh).
	void clear() const { std::remove(file_.c_str()); }
	// Whether a sample louder than `level` is in the file: audio, not the
	// silence a sound port starts with.
	bool heard(int level = 500) const
	{
		std::ifstream f(file_, std::ios::binary);
		int16_t s[1024];
		while (f.read(reinterpret_cast<char*>(s), sizeof s) || f.gcount() > 0) {
			const auto n = static_cast<size_t>(f.gcount()) / 2;
			for (size_t i = 0; i < n; ++i)
				if (std::abs(int(s[i])) > level)
					return true;
		}
		return false;
	}

	// Of the tenths of a second played since the last open, those with a
	// `hz` tone in them, alone or mixed with others: the tone's amplitude
	// (Goertzel), where another lone tone leaves next to nothing, and
	// where counting zero crossings reads a tenth half silent as a lower
	// tone.
	unsigned tenthsWith(int hz, int rate = 16000) const
	{
		std::ifstream f(file_, std::ios::binary);
		const size_t tenth = size_t(rate / 10);
		std::vector<int16_t> s(tenth);
		const double w = 2 * M_PI * hz / rate;
		unsigned tenths = 0;
		while (f.read(reinterpret_cast<char*>(s.data()), std::streamsize(tenth * 2))) {
			double s1 = 0, s2 = 0;
			for (int16_t x : s) {
				const double s0 = x + 2 * std::cos(w) * s1 - s2;
				s2 = s1;
				s1 = s0;
			}
			const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
			tenths += 2 * std::sqrt(std::max(power, 0.0)) / double(tenth) > 1000;
		}
		return tenths;
	}

	// Bytes played so far (since the last open).
	long size() const
	{
		std::ifstream f(file_, std::ios::binary | std::ios::ate);
		return f.is_open() ? static_cast<long>(f.tellg()) : 0L;
	}
	// Frames (20 ms at 16 kHz) of silence among `bytes` played from byte
	// `from` on, as far as they have been played.
	unsigned silentFrames(long from, long bytes) const
	{
		std::ifstream f(file_, std::ios::binary);
		f.seekg(from);
		std::vector<int16_t> s(static_cast<size_t>(bytes / 2));
		f.read(reinterpret_cast<char*>(s.data()), bytes);
		s.resize(static_cast<size_t>(f.gcount() / 2));
		unsigned silent = 0;
		for (size_t at = 0; at + 320 <= s.size(); at += 320) {
			bool zero = true;
			for (size_t i = at; i < at + 320 && zero; ++i)
				zero = s[i] == 0;
			silent += zero;
		}
		return silent;
	}
	// Of the `seconds` played from byte `from` on, those silent throughout:
	// what a lost sound port or a frozen unit plays, where a busy machine
	// only drops frames here and there.
	unsigned silentSeconds(long from, unsigned seconds) const
	{
		constexpr long kSecond = 32000;
		unsigned silent = 0;
		for (unsigned s = 0; s < seconds; ++s)
			silent += silentFrames(from + kSecond * s, kSecond) == kSecond / 640;
		return silent;
	}

private:
	std::string config_;
	std::string file_;
};
