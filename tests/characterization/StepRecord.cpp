/*
 * Collects what one step did as lines under section names, compares two such records, and writes
 * and reads a list of them as text. Lines go in through add() in arrival order, and finish() must
 * sort them before diff() can compare. ParseRecords() reads back what FormatRecords() writes and
 * finishes each record itself, so its result can go straight into a comparison.
 */
#include "StepRecord.h"

#include <algorithm>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

constexpr const char* kStepMark = "== ";
constexpr const char* kSeparator = ": ";

}  // namespace

void StepRecord::add(const std::string& section, std::string line)
{
	sections[section].push_back(std::move(line));
}

void StepRecord::finish()
{
	for (auto& [name, lines] : sections)
		std::sort(lines.begin(), lines.end());
}

std::string StepRecord::diff(const StepRecord& want) const
{
	std::ostringstream out;
	if (step != want.step)
		out << "step '" << step << "' where '" << want.step << "' was recorded\n";
	// The union of both sides' section names, so a section found on one side alone is still
	// reported, in name order.
	std::map<std::string, bool> names;
	for (const auto& s : sections)
		names[s.first] = true;
	for (const auto& s : want.sections)
		names[s.first] = true;
	static const std::vector<std::string> none;
	for (const auto& [name, unused] : names) {
		auto got = sections.find(name);
		auto exp = want.sections.find(name);
		const std::vector<std::string>& g = got == sections.end() ? none : got->second;
		const std::vector<std::string>& w = exp == want.sections.end() ? none : exp->second;
		std::vector<std::string> missing, extra;
		// set_difference needs both ranges sorted, hence finish() on both records first. Repeats
		// count: two equal lines wanted and one present gives one "- " line.
		std::set_difference(w.begin(), w.end(), g.begin(), g.end(), std::back_inserter(missing));
		std::set_difference(g.begin(), g.end(), w.begin(), w.end(), std::back_inserter(extra));
		for (const std::string& l : missing)
			out << "- " << name << kSeparator << l << "\n";
		for (const std::string& l : extra)
			out << "+ " << name << kSeparator << l << "\n";
	}
	return out.str();
}

std::string FormatRecords(const std::string& deviceType, const std::vector<StepRecord>& steps)
{
	std::ostringstream out;
	out << "# " << deviceType << ": what each step of its script did (tests/characterization).\n"
	    << "# Written by the test in record mode, never by hand.\n";
	for (const StepRecord& r : steps) {
		out << kStepMark << r.step << "\n";
		for (const auto& [name, lines] : r.sections)
			for (const std::string& l : lines)
				out << name << kSeparator << l << "\n";
	}
	return out.str();
}

std::vector<StepRecord> ParseRecords(const std::string& text)
{
	std::vector<StepRecord> steps;
	std::istringstream in(text);
	std::string line;
	int number = 0;
	while (std::getline(in, line)) {
		// Counted before blank and "#" lines are skipped, so the error names the line's real place
		// in the file.
		++number;
		if (line.empty() || line[0] == '#')
			continue;
		// Tested before the separator, because a step's title may itself contain ": ".
		if (line.rfind(kStepMark, 0) == 0) {
			steps.emplace_back();
			steps.back().step = line.substr(3);
			continue;
		}
		// The first separator splits, so "log: a: b" gives section "log" and line "a: b".
		const size_t at = line.find(kSeparator);
		if (steps.empty() || at == std::string::npos)
			throw std::runtime_error("reference line " + std::to_string(number) + " is no step's line: " + line);
		steps.back().add(line.substr(0, at), line.substr(at + 2));
	}
	for (StepRecord& r : steps)
		r.finish();
	return steps;
}
