/*
 * Turns a running unit's output into one StepRecord per step. poll() takes the new text from each
 * feed, joins it into whole lines, normalises them through note(), and also collects datagrams and
 * polls the three watches. record() reads this state without changing it, while endStep() takes
 * the same record and then empties the state for the next step. Neither polls, so the caller must
 * poll() first to include the latest output.
 */
#include "UnitObserver.h"

#include <algorithm>
#include <set>

#include <rapidjson/document.h>

#include "support/TempRoot.h"

namespace {

// A JSON value written with its object members in name order.
std::string canonical(const rapidjson::Value& v)
{
	if (v.IsObject()) {
		std::vector<std::pair<std::string, const rapidjson::Value*>> members;
		for (auto it = v.MemberBegin(); it != v.MemberEnd(); ++it)
			members.emplace_back(it->name.GetString(), &it->value);
		std::sort(members.begin(), members.end(),
			  [](const auto& a, const auto& b) { return a.first < b.first; });
		std::string out = "{";
		for (size_t i = 0; i < members.size(); ++i)
			out += (i ? "," : "") + ("\"" + members[i].first + "\":") + canonical(*members[i].second);
		return out + "}";
	}
	if (v.IsArray()) {
		std::string out = "[";
		for (rapidjson::SizeType i = 0; i < v.Size(); ++i)
			out += (i ? "," : "") + canonical(v[i]);
		return out + "]";
	}
	if (v.IsString())
		return "\"" + std::string(v.GetString(), v.GetStringLength()) + "\"";
	if (v.IsBool())
		return v.GetBool() ? "true" : "false";
	if (v.IsNull())
		return "null";
	// Integers are tried before the double fallback, so 5 is written "5" and not "5.000000". The
	// unsigned case is left with values above the signed 64-bit range.
	if (v.IsInt64())
		return std::to_string(v.GetInt64());
	if (v.IsUint64())
		return std::to_string(v.GetUint64());
	return std::to_string(v.GetDouble());
}

std::string datagramText(const std::string& d)
{
	rapidjson::Document doc;
	doc.Parse(d.c_str(), d.size());
	// Text that does not parse is kept with a prefix, so a malformed datagram shows up in the
	// comparison instead of vanishing.
	if (doc.HasParseError())
		return "not JSON: " + d;
	return canonical(doc);
}

}  // namespace

UnitObserver::UnitObserver(const std::string& root, std::vector<std::pair<std::string, std::string>> folders,
			   int statusPort)
    : normalise_(std::move(folders)), status_(statusPort), sinks_(root), chip_(root + "/dev/dsp"), board_(root)
{
}

void UnitObserver::follow(const std::string& section, std::function<std::string()> text)
{
	feeds_.push_back({section, std::move(text), LogNormaliser::Mender(normalise_), 0, {}});
}

void UnitObserver::followFile(const std::string& section, const std::string& path)
{
	follow(section, [path] { return testsupport::readFile(path); });
}

void UnitObserver::note(const std::string& section, const std::string& line)
{
	const std::string n = normalise_(line);
	// A line the normaliser turns into nothing is dropped, and its section is not even created.
	if (!n.empty())
		lines_[section].push_back(n);
}

void UnitObserver::poll()
{
	for (Feed& f : feeds_) {
		const std::string text = f.text();
		// The source hands over its whole text each time, so a text shorter than what was already
		// read means it began again. The half line kept from the old text must go too, or it would
		// be glued to the new first line.
		if (text.size() < f.offset) {
			// Started afresh.
			f.offset = 0;
			f.partial.clear();
		}
		f.partial += text.substr(f.offset);
		f.offset = text.size();
		size_t start = 0;
		for (size_t nl = f.partial.find('\n'); nl != std::string::npos; nl = f.partial.find('\n', start)) {
			for (const std::string& line : f.mend(f.partial.substr(start, nl - start)))
				note(f.section, line);
			start = nl + 1;
		}
		// What follows the last line end stays for the next poll: "ab\ncd" yields "ab" now, and
		// "cd" waits for its line end.
		f.partial.erase(0, start);
	}
	for (const std::string& d : status_.received())
		datagrams_.push_back(datagramText(d));
	sinks_.poll();
	chip_.poll();
	board_.poll();
}

StepRecord UnitObserver::record(const std::string& step) const
{
	StepRecord r;
	r.step = step;
	for (const auto& [section, lines] : lines_) {
		std::set<std::string> once;
		for (const std::string& l : lines) {
			// The set is filled just for lines that count once, so other repeated lines keep their
			// number.
			if (normalise_.countsOnce(l) && !once.insert(l).second)
				continue;
			r.add(section, l);
		}
	}
	for (const std::string& d : datagrams_)
		r.add("status", d);
	for (const std::string& s : sinks_.describe())
		r.add("sound", s);
	for (const std::string& c : chip_.describe())
		r.add("chip", c);
	for (const std::string& b : board_.describe())
		r.add("board", b);
	r.finish();
	return r;
}

StepRecord UnitObserver::fold(StepRecord r) const
{
	for (auto& [section, lines] : r.sections) {
		std::set<std::string> once;
		std::vector<std::string> kept;
		// The insert copies the line before push_back moves it away. The order of the kept lines
		// is unchanged, so a sorted section stays sorted.
		for (std::string& l : lines)
			if (!normalise_.periodic(l) && (!normalise_.countsOnce(l) || once.insert(l).second))
				kept.push_back(std::move(l));
		lines = std::move(kept);
	}
	return r;
}

StepRecord UnitObserver::endStep(const std::string& step)
{
	StepRecord r = record(step);
	// The feeds are left alone: their offsets and half lines carry over, so a line cut by the
	// step's end is completed in the next step.
	lines_.clear();
	datagrams_.clear();
	sinks_.endStep();
	chip_.endStep();
	board_.endStep();
	return r;
}

const std::vector<std::string>& UnitObserver::lines(const std::string& section) const
{
	// Static, so that the returned reference stays valid for an unknown section. A reference to a
	// known section is good only until endStep() clears the map.
	static const std::vector<std::string> none;
	auto it = lines_.find(section);
	return it == lines_.end() ? none : it->second;
}
