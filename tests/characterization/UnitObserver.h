#pragma once
// Everything the characterization compares, gathered while a demo unit runs
// its script: the lines of its output and of the demo's logs, its status
// datagrams, its sound sinks, the simulated chip and the board files. The
// test polls it while it waits and closes each step with endStep(), which
// hands over that step's record; whatever comes later belongs to the next
// step, so nothing falls between two steps.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "BoardWatch.h"
#include "ChipWatch.h"
#include "LogNormaliser.h"
#include "SinkWatch.h"
#include "StatusListener.h"
#include "StepRecord.h"

class UnitObserver {
public:
	// `root`: the demo root. `folders`: the run's folders and their
	// placeholders in log lines. Status datagrams arrive on `statusPort`.
	UnitObserver(const std::string& root, std::vector<std::pair<std::string, std::string>> folders,
		     int statusPort);

	// A text whose new lines belong to `section`: the whole text so far, as
	// a file or a process's output gives it.
	void follow(const std::string& section, std::function<std::string()> text);
	// A text file of the demo root.
	void followFile(const std::string& section, const std::string& relativePath);
	// A line the test itself learnt (what a far end saw).
	void note(const std::string& section, const std::string& line);

	int statusPort() const { return status_.port(); }

	void poll();
	// This step's record so far.
	StepRecord record(const std::string& step) const;
	// Closes the step: its record as the last poll saw it.
	StepRecord endStep(const std::string& step);
	// `r` with the lines that count once per step counted once and the
	// lines a timer repeats left out, as record() takes them: a reference
	// recorded before a line joined those tables.
	StepRecord fold(StepRecord r) const;

	const LogNormaliser& normaliser() const { return normalise_; }

	// The normalised lines of `section` seen so far in this step.
	const std::vector<std::string>& lines(const std::string& section) const;

private:
	struct Feed {
		std::string section;
		std::function<std::string()> text;
		LogNormaliser::Mender mend;
		size_t offset = 0;
		std::string partial;
	};

	LogNormaliser normalise_;
	std::vector<Feed> feeds_;
	std::map<std::string, std::vector<std::string>> lines_;
	StatusListener status_;
	std::vector<std::string> datagrams_;
	SinkWatch sinks_;
	ChipWatch chip_;
	BoardWatch board_;
};
