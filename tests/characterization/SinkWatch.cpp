#include "SinkWatch.h"

#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kSecond = SinkWatch::kRate;
// A second is judged by the majority of its tenths, so that a change in
// the middle of a second counts for the side that holds it longer.
constexpr size_t kParts = 10;
constexpr size_t kPart = kSecond / kParts;
// Below this RMS a tenth is silence (about -60 dBFS).
constexpr double kSilenceRms = 30;
// Candidate tones: whole multiples of 50 Hz, each a whole number of cycles
// in a tenth, up to the band a 16 kHz sink carries.
constexpr int kStepHz = 50;
constexpr int kTopHz = 7950;
// Bytes before the read offset kept to recognise the same file.
constexpr size_t kTail = 4096;

// The 50 Hz multiple with the most energy in one tenth, 0 for silence.
int dominant(const int16_t* s, size_t n)
{
	double energy = 0;
	for (size_t i = 0; i < n; ++i)
		energy += double(s[i]) * s[i];
	if (std::sqrt(energy / double(n)) < kSilenceRms)
		return 0;
	int best = 0;
	double bestPower = -1;
	for (int f = kStepHz; f <= kTopHz; f += kStepHz) {
		const double coeff = 2 * std::cos(2 * M_PI * f / SinkWatch::kRate);
		double s1 = 0, s2 = 0;
		for (size_t i = 0; i < n; ++i) {
			const double s0 = s[i] + coeff * s1 - s2;
			s2 = s1;
			s1 = s0;
		}
		const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
		if (power > bestPower) {
			bestPower = power;
			best = f;
		}
	}
	return best;
}

}  // namespace

SinkWatch::SinkWatch(std::string root) : root_(std::move(root)) {}

std::string SinkWatch::classify(const int16_t* samples, size_t count)
{
	// Ties go to the class heard first.
	std::vector<std::pair<int, int>> votes;  // class, tenths
	for (size_t p = 0; p + kPart <= count; p += kPart) {
		const int c = dominant(samples + p, kPart);
		bool found = false;
		for (auto& v : votes)
			if (v.first == c) {
				++v.second;
				found = true;
			}
		if (!found)
			votes.emplace_back(c, 1);
	}
	int best = 0, most = -1;
	for (const auto& [c, n] : votes)
		if (n > most) {
			best = c;
			most = n;
		}
	return best == 0 ? "silence" : std::to_string(best) + "Hz";
}

void SinkWatch::poll()
{
	DIR* d = opendir(root_.c_str());
	if (!d)
		return;
	std::vector<std::string> names;
	while (dirent* e = readdir(d)) {
		const std::string n = e->d_name;
		if (n.rfind("sound", 0) == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".raw") == 0)
			names.push_back(n);
	}
	closedir(d);
	for (const std::string& n : names) {
		auto [it, added] = sinks_.try_emplace(n);
		if (added)
			add(it->second, "open");
		read(n, it->second);
	}
}

void SinkWatch::reopened(Sink& s)
{
	s.offset = 0;
	s.tail.clear();
	s.pending.clear();
	s.last.clear();
	add(s, "open");
}

void SinkWatch::add(Sink& s, const std::string& word)
{
	if (word == "open") {
		s.words.push_back(word);
		return;
	}
	if (word != s.last)
		s.words.push_back(word);
	s.last = word;
}

void SinkWatch::read(const std::string& name, Sink& s)
{
	const int fd = open((root_ + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return;
	struct stat st {};
	fstat(fd, &st);
	if (st.st_size < s.offset) {
		reopened(s);
	} else if (!s.tail.empty()) {
		std::string now(s.tail.size(), '\0');
		if (pread(fd, now.data(), now.size(), s.offset - off_t(s.tail.size())) != ssize_t(now.size()) ||
		    now != s.tail) {
			// A new sound port truncated the file while the old one
			// still wrote behind: read the new one's samples again
			// from the start.
			s.offset = 0;
			s.tail.clear();
			s.pending.clear();
		}
	}
	// Where two sound ports overlapped, the new one has not yet written
	// the hole the old one left: stop there.
	off_t end = lseek(fd, s.offset, SEEK_HOLE);
	if (end < s.offset || end > st.st_size)
		end = st.st_size;
	const off_t whole = (end - s.offset) & ~off_t(1);
	if (whole > 0) {
		std::string bytes(size_t(whole), '\0');
		const ssize_t n = pread(fd, bytes.data(), bytes.size(), s.offset);
		if (n == whole) {
			const size_t first = s.pending.size();
			s.pending.resize(first + size_t(n) / 2);
			std::memcpy(s.pending.data() + first, bytes.data(), size_t(n));
			s.offset += n;
			const std::string before = s.tail + bytes;
			s.tail = before.substr(before.size() > kTail ? before.size() - kTail : 0);
			size_t used = 0;
			for (; used + kSecond <= s.pending.size(); used += kSecond)
				add(s, classify(s.pending.data() + used, kSecond));
			s.pending.erase(s.pending.begin(), s.pending.begin() + long(used));
		}
	}
	close(fd);
}

std::vector<std::string> SinkWatch::settled(const std::vector<std::string>& words)
{
	// How long an output plays silence while it closes, and whether the
	// next sound port opens it before or after the last one let go,
	// follow the machine's timing: silence just before a reopen is left
	// out, and so are the reopens themselves. A reopen still counts in
	// that the audio after it is news even when it sounds as before.
	std::vector<std::string> out;
	for (size_t i = 0; i < words.size(); ++i) {
		const std::string& w = words[i];
		if (w == "open")
			continue;
		if (w == "silence" && i + 1 < words.size() && words[i + 1] == "open")
			continue;
		if (!out.empty() && out.back() == w)
			continue;
		out.push_back(w);
	}
	return out;
}

std::vector<std::string> SinkWatch::describe() const
{
	std::vector<std::string> lines;
	for (const auto& [name, s] : sinks_) {
		const std::vector<std::string> words = settled(s.words);
		if (words.empty())
			continue;
		std::string line = name + ":";
		for (const std::string& w : words)
			line += " " + w;
		lines.push_back(line);
	}
	return lines;
}

void SinkWatch::endStep()
{
	for (auto& [name, s] : sinks_) {
		s.words.clear();
		s.pending.clear();
	}
}
