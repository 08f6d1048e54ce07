/*
 * Compares two snapshots of file contents: poll() replaces the current one, describe() lists where
 * it differs from the base, and endStep() makes it the new base, so a step calls them in that
 * order. Before the first endStep() the base is empty and every polled file is listed.
 */
#include "BoardWatch.h"

#include <filesystem>
#include <fstream>

namespace {

// Board files are a value or a word; more is cut.
constexpr size_t kMaxContent = 200;

std::string content(const std::filesystem::path& p)
{
	std::ifstream f(p, std::ios::binary);
	std::string s(kMaxContent, '\0');
	f.read(s.data(), std::streamsize(s.size()));
	s.resize(size_t(f.gcount()));
	while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
		s.pop_back();
	// Trailing newlines are already gone, so only inner ones turn into bars: "a\nb\n" becomes
	// "a|b", one report line.
	for (char& c : s)
		if (c == '\n')
			c = '|';
	return s;
}

}  // namespace

BoardWatch::BoardWatch(std::string root) : root_(std::move(root)) {}

void BoardWatch::poll()
{
	namespace fs = std::filesystem;
	std::map<std::string, std::string> now;
	std::error_code ec;
	const fs::path sys = fs::path(root_) / "sys";
	for (fs::recursive_directory_iterator it(sys, ec), end; !ec && it != end; it.increment(ec)) {
		if (it->is_regular_file(ec))
			now[fs::relative(it->path(), root_, ec).string()] = content(it->path());
	}
	now_ = std::move(now);
}

std::vector<std::string> BoardWatch::describe() const
{
	std::vector<std::string> lines;
	for (const auto& [file, value] : now_) {
		auto was = base_.find(file);
		if (was == base_.end() || was->second != value)
			lines.push_back(file + " = " + value);
	}
	for (const auto& [file, value] : base_)
		if (!now_.count(file))
			lines.push_back(file + " removed");
	return lines;
}

void BoardWatch::endStep()
{
	base_ = now_;
}
