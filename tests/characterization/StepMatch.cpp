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

StepMatch::StepMatch(const LogNormaliser& normalise, std::vector<StepRecord> reference, Optional optional)
    : normalise_(normalise), reference_(std::move(reference)), optional_(std::move(optional))
{
}

StepMatch::Differences StepMatch::compare(size_t step, const StepRecord& got) const
{
	std::map<Line, int> want, owed, have, next;
	for (const auto& [section, lines] : reference_[step].sections)
		for (const std::string& l : lines)
			++want[{section, l}];
	for (const Line& l : taken_)
		--want[l];
	for (const Line& l : owed_)
		++owed[l];
	for (const auto& [section, lines] : got.sections)
		for (const std::string& l : lines)
			++have[{section, l}];
	const bool last = step + 1 >= reference_.size();
	if (!last)
		for (const auto& [section, lines] : reference_[step + 1].sections)
			for (const std::string& l : lines)
				++next[{section, l}];

	std::map<Line, bool> lines;
	for (const auto* m : {&want, &owed, &have})
		for (const auto& [l, n] : *m)
			lines[l] = true;

	Differences d;
	for (const auto& [line, unused] : lines) {
		const int w = std::max(0, want[line]), o = owed[line], h = have[line];
		const int matched = std::min(h, w + o);
		const bool movable = !last && normalise_.movable(line.section, line.text);
		const bool optional = optional_ && optional_(reference_[step].step, line.section, line.text);
		// What the step before owes is matched first: it had its chance.
		const int overdue = std::max(0, o - h);
		const int own = w + o - matched - overdue;
		addCopies(d.missing, line, overdue);
		addCopies(optional ? d.optional : movable ? d.late : d.missing, line, own);
		const int over = h - matched;
		const int unrecorded = optional && w == 0 ? std::min(over, 1) : 0;
		const int early = movable ? std::min(over - unrecorded, next[line]) : 0;
		addCopies(d.optional, line, unrecorded);
		addCopies(d.early, line, early);
		addCopies(d.extra, line, over - unrecorded - early);
	}

	// A measured duration that differs by no more than a busy machine
	// makes it is the same line.
	for (auto m = d.missing.begin(); m != d.missing.end();) {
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
	if (step != next_ || step >= reference_.size())
		return "step " + std::to_string(step) + " closed out of order\n";
	if (got.step != reference_[step].step)
		out << "step '" << got.step << "' where '" << reference_[step].step << "' was recorded\n";
	Differences d = compare(step, got);
	owed_ = std::move(d.late);
	taken_ = std::move(d.early);
	++next_;
	std::sort(d.missing.begin(), d.missing.end());
	std::sort(d.extra.begin(), d.extra.end());
	for (const Line& l : d.missing)
		out << "- " << l.section << ": " << l.text << "\n";
	for (const Line& l : d.extra)
		out << "+ " << l.section << ": " << l.text << "\n";
	return out.str();
}
