/*
 * Counts how often each section and text pair occurs in the reference step and in the run, then
 * files the surplus on either side as missing, extra or optional. Both queries and the closing of
 * a step rest on this one comparison, which changes no state and so can be repeated while a step
 * grows. Only closing moves on to the next step.
 */
#include "StepMatch.h"

#include <algorithm>
#include <map>
#include <sstream>

namespace {

template <class Line>
void addCopies(std::vector<Line>& to, const Line& line, int n)
{
	for (int i = 0; i < n; ++i)
		to.push_back(line);
}

}  // namespace

// Only a reference to `normalise` is kept, so it must outlive this object.
StepMatch::StepMatch(const LogNormaliser& normalise, std::vector<StepRecord> reference, Optional optional)
    : normalise_(normalise), reference_(std::move(reference)), optional_(std::move(optional))
{
}

// `step` indexes the reference unchecked, so it must be below steps().
StepMatch::Differences StepMatch::compare(size_t step, const StepRecord& got) const
{
	std::map<Line, int> want, have;
	for (const auto& [section, lines] : reference_[step].sections)
		for (const std::string& l : lines)
			++want[{section, l}];
	for (const auto& [section, lines] : got.sections)
		for (const std::string& l : lines)
			++have[{section, l}];

	std::map<Line, bool> lines;
	for (const auto* m : {&want, &have})
		for (const auto& [l, n] : *m)
			lines[l] = true;

	Differences d;
	for (const auto& [line, unused] : lines) {
		const int w = want[line], h = have[line];
		const int matched = std::min(h, w);
		const bool optional = optional_ && optional_(reference_[step].step, line.section, line.text);
		addCopies(optional ? d.optional : d.missing, line, w - matched);
		const int over = h - matched;
		// With none recorded and three shown, an optional line gives one optional and two extra;
		// with one recorded, both surplus copies are extra.
		const int unrecorded = optional && w == 0 ? std::min(over, 1) : 0;
		addCopies(d.optional, line, unrecorded);
		addCopies(d.extra, line, over - unrecorded);
	}

	// A measured duration that differs by no more than a busy machine
	// makes it is the same line.
	for (auto m = d.missing.begin(); m != d.missing.end();) {
		// Each missing line uses up the first extra that fits, so one line of the run can't stand
		// for two recorded ones.
		auto e = std::find_if(d.extra.begin(), d.extra.end(), [&](const Line& x) {
			return x.section == m->section && normalise_.sameMeasure(x.text, m->text);
		});
		if (e == d.extra.end()) {
			++m;
			continue;
		}
		d.extra.erase(e);
		m = d.missing.erase(m);
	}
	return d;
}

bool StepMatch::complete(size_t step, const StepRecord& got) const
{
	// Optional differences count here too, so a step still lacking an optional line isn't
	// complete.
	return compare(step, got).none();
}

bool StepMatch::acceptable(size_t step, const StepRecord& got) const
{
	const Differences d = compare(step, got);
	return d.missing.empty() && d.extra.empty();
}

std::string StepMatch::close(size_t step, const StepRecord& got)
{
	std::ostringstream out;
	// A refused step leaves next_ as it was, so the expected one can still close.
	if (step != next_ || step >= reference_.size())
		return "step " + std::to_string(step) + " closed out of order\n";
	if (got.step != reference_[step].step)
		out << "step '" << got.step << "' where '" << reference_[step].step << "' was recorded\n";
	Differences d = compare(step, got);
	++next_;
	std::sort(d.missing.begin(), d.missing.end());
	std::sort(d.extra.begin(), d.extra.end());
	for (const Line& l : d.missing)
		out << "- " << l.section << ": " << l.text << "\n";
	for (const Line& l : d.extra)
		out << "+ " << l.section << ": " << l.text << "\n";
	return out.str();
}
