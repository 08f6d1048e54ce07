#pragma once
// Compares a run of a device type's script with its reference, step by step
// as the run goes. Every line compares exactly, with two exceptions for
// what the machine's timing decides:
//  - a duration the unit measured compares as a duration, within a
//    tolerance (LogNormaliser::sameMeasure);
//  - a line that a timer, or the order of two threads, writes in some runs
//    of a step and not in others (Optional, the test's own table) may be
//    missing from the run, or shown once where the reference has none;
//    never more.
// Nothing else is excused and every count holds, so a missing or extra BYE, a
// wrong level or a wrong priority is a difference wherever it falls.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "LogNormaliser.h"
#include "StepRecord.h"

class StepMatch {
public:
	// Whether a line of `section` is optional in step `step` (a step's name).
	using Optional =
		std::function<bool(const std::string& step, const std::string& section, const std::string& line)>;

	StepMatch(const LogNormaliser& normalise, std::vector<StepRecord> reference, Optional optional = {});

	size_t steps() const { return reference_.size(); }
	const StepRecord& reference(size_t step) const { return reference_[step]; }

	// Whether `got`, what step `step` showed so far, is all that the step
	// should show and no more: the wait for the step can end.
	bool complete(size_t step, const StepRecord& got) const;
	// Whether it differs only by optional lines, so that the step may end
	// as it is once it shows nothing new.
	bool acceptable(size_t step, const StepRecord& got) const;
	// Closes the step (steps close in order) with what it showed: "" when
	// it compares, else its differences, "- " for what the reference has
	// and the run lacks, "+ " for what the run has beyond it.
	std::string close(size_t step, const StepRecord& got);

private:
	struct Line {
		std::string section, text;
		bool operator<(const Line& o) const
		{
			return section != o.section ? section < o.section : text < o.text;
		}
		bool operator==(const Line& o) const { return section == o.section && text == o.text; }
	};
	struct Differences {
		std::vector<Line> missing, extra;  // nothing excuses them
		std::vector<Line> optional;        // optional lines the run lacks or has unrecorded
		bool none() const { return missing.empty() && extra.empty() && optional.empty(); }
	};

	Differences compare(size_t step, const StepRecord& got) const;

	const LogNormaliser& normalise_;
	std::vector<StepRecord> reference_;
	Optional optional_;
	size_t next_ = 0;  // the step close() takes next
};
