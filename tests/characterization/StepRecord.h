#pragma once
// What one step of a device's script did, as text that compares exactly:
// for each kind of evidence (log lines, status datagrams, sound, chip words,
// board files, what the far ends saw) the lines of that step, sorted, so
// that lines the product writes from different threads compare in any
// order. A reference file holds the records of every step of one device
// type's script.
#include <map>
#include <string>
#include <vector>

struct StepRecord {
	std::string step;
	// Section name -> its lines, kept sorted.
	std::map<std::string, std::vector<std::string>> sections;

	void add(const std::string& section, std::string line);
	// Sorts every section; call once all lines are in.
	void finish();
	bool operator==(const StepRecord& o) const { return step == o.step && sections == o.sections; }

	// The lines of `want` this record lacks ("- ") and the lines it has
	// beyond them ("+ "), by section; "" when both are equal.
	std::string diff(const StepRecord& want) const;
};

// A reference file: every step's record in script order.
std::string FormatRecords(const std::string& deviceType, const std::vector<StepRecord>& steps);
// The records of a reference file; throws std::runtime_error on a line that
// belongs to no step or has no section.
std::vector<StepRecord> ParseRecords(const std::string& text);
