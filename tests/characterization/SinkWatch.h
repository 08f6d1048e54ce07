#pragma once
// What the unit played into the demo root's ALSA file sinks (sound*.raw:
// raw 16-bit mono, started afresh each time the unit opens the output), as
// a few words per step: for each whole second the tone that dominates it
// ("800Hz") or "silence", repeats of the same word left out. A second that
// goes on playing what the previous step ended with, without the output
// being opened again, is no news and is left out too, and so is the part
// of a second at the step's end: how long a step lasts is the machine's
// business, what plays in it is the product's (see settled()).
#include <cstdint>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

class SinkWatch {
public:
	// The sinks' sample rate as the demo plays pages; a sink at another
	// rate reads as the same tone scaled, the same in every run.
	static constexpr int kRate = 16000;

	explicit SinkWatch(std::string root);

	// Reads what the sinks played since the last call.
	void poll();
	// One line per sink that played something in this step.
	std::vector<std::string> describe() const;
	// Closes the step.
	void endStep();

	// The class of one second of samples: "silence" or "<Hz>Hz".
	static std::string classify(const int16_t* samples, size_t count);
	// A step's words ("open" marks a reopen) without what the timing of
	// closes and reopens adds.
	static std::vector<std::string> settled(const std::vector<std::string>& words);

private:
	struct Sink {
		off_t offset = 0;
		std::string tail;  // the bytes just before offset, to notice a reopen
		std::vector<int16_t> pending;
		std::vector<std::string> words;
		std::string last;  // the latest second's class, across steps
	};

	void read(const std::string& name, Sink& s);
	void reopened(Sink& s);
	void add(Sink& s, const std::string& word);

	std::string root_;
	std::map<std::string, Sink> sinks_;
};
