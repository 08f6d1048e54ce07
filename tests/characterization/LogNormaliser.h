#pragma once
// Makes a log line of one run comparable with the same line of another run:
// what differs between runs by nature (times, durations, process and thread
// ids, descriptors, addresses in memory, ephemeral ports, the run's
// folders, random tags) becomes a placeholder; the product's own text stays
// as it is. Its tables say where the machine's timing shows through:
// lines a timer repeats (left out), lines whose number of repeats follows
// the timing (counted once per step), both applied to the references too;
// lines the product writes in two pieces, between which another thread's
// line may land (mended); durations the unit measured (compared as
// durations, see sameMeasure and StepMatch.h).
#include <regex>
#include <utility>
#include <string>
#include <vector>

class LogNormaliser {
public:
	// `folders`: the run's own folders (the demo root, the build...), each
	// with the placeholder that replaces it.
	explicit LogNormaliser(std::vector<std::pair<std::string, std::string>> folders);

	// The line as it compares; "" for a line that carries nothing.
	std::string operator()(std::string line) const;
	// Whether the number of times a normalised line appears in a step
	// depends on timing, so that it counts once.
	bool countsOnce(const std::string& normalised) const;
	// Whether a normalised line is one a timer repeats, left out.
	bool periodic(const std::string& normalised) const;
	// Whether two normalised lines say the same but for durations the
	// unit measured, each within what a busy machine adds or takes away.
	bool sameMeasure(const std::string& got, const std::string& recorded) const;

	// Puts back together the lines of one output stream that the product
	// writes in two pieces. One per stream.
	class Mender {
	public:
		explicit Mender(const LogNormaliser& n) : n_(n) {}
		// The whole lines that `raw` (one line of output) makes.
		std::vector<std::string> operator()(const std::string& raw);

	private:
		const LogNormaliser& n_;
		// Pieces whose tail is still to come: which, and the text.
		std::vector<std::pair<size_t, std::string>> waiting_;
	};

private:
	struct Rule {
		std::regex pattern;
		std::string replacement;
	};
	struct Torn {
		std::regex piece, tail;
	};
	std::vector<std::pair<std::string, std::string>> folders_;
	std::vector<Rule> rules_;
	std::vector<std::regex> periodic_;
	std::vector<std::regex> once_;
	std::vector<Torn> torn_;
	std::vector<std::regex> measured_;
};
