/*
 * Loads "key = value" text into a map and serves typed look-ups from it. ConfigFile hands a path
 * to ConfigFileReader::parse, which takes the whole file into memory through slurp, then
 * normalises and splits it line by line. Values stay stored as text and are converted at each
 * getValue call, so a badly typed value shows up there and not at load time. Messages from both
 * classes leave through emit, whose writer is the one piece of state shared by the process.
 */
#include "ConfigFile.h"

#include "platform/Paths.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <unistd.h>

namespace HD {

namespace {

std::mutex g_writerMutex;
std::function<void(ConfigLineStream, std::string_view)> g_writer;  // guarded by g_writerMutex

// The writer runs with the mutex held. Once SetConfigLineWriter returns, the former writer is
// therefore no longer running, but a writer that itself reads a missing key or sets a new writer
// would block on the same mutex.
void emit(ConfigLineStream stream, const std::string& line)
{
	{
		std::lock_guard lock(g_writerMutex);
		if (g_writer) {
			g_writer(stream, line);
			return;
		}
	}
	std::ostream& to = stream == ConfigLineStream::Err ? std::cerr : std::cout;
	to << line << std::flush;
}

const char kUninitialized[] = "UNINITIALIZED";
const char kCouldNotRead[] = "COULD NOT READ: ";

bool isSpace(char c)
{
	// The cast matters for bytes above 0x7F: std::isspace is undefined for negative values other
	// than EOF.
	return std::isspace(static_cast<unsigned char>(c)) != 0;
}


enum class Slurp { Ok, CannotOpen, TooLarge };

// Reads at most maxFileSize bytes; a longer file is refused rather than
// half-read.
Slurp slurp(const std::string& hostFile, std::string& text)
{
	// O_NONBLOCK keeps the open from hanging on a FIFO that has no writer.
	int fd = ::open(hostFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
	if (fd < 0)
		return Slurp::CannotOpen;
	text.clear();
	char buf[8192];
	for (;;) {
		ssize_t n = ::read(fd, buf, sizeof buf);
		if (n < 0) {
			if (errno == EINTR)
				continue;
			::close(fd);
			// Also reached for a directory: it opens for reading, but the first read fails.
			return Slurp::CannotOpen;
		}
		if (n == 0)
			break;
		text.append(buf, static_cast<size_t>(n));
		// Tested after the append, so the text can pass the limit by at most one buffer before it
		// is dropped. A file of exactly maxFileSize bytes is accepted.
		if (text.size() > ConfigFileReader::maxFileSize) {
			::close(fd);
			text.clear();
			return Slurp::TooLarge;
		}
	}
	::close(fd);
	return Slurp::Ok;
}

}  // namespace

// ---------------------------------------------------------------------------
// ConfigFileReader

std::string ConfigFileReader::removeTabs(const std::string& s)
{
	std::string r = s;
	for (char& c : r)
		if (c == '\t')
			c = ' ';
	return r;
}

std::string ConfigFileReader::removeFrontSpaces(const std::string& s)
{
	size_t i = 0;
	while (i < s.size() && isSpace(s[i]))
		++i;
	return s.substr(i);
}

std::string ConfigFileReader::removeRearSpaces(const std::string& s)
{
	size_t n = s.size();
	while (n > 0 && isSpace(s[n - 1]))
		--n;
	return s.substr(0, n);
}

// There is no quoting or escape, so a value cannot hold "#". Cutting can expose spaces, hence the
// second rear trim: "a = 1 # note" becomes "a = 1".
std::string ConfigFileReader::removeComments(const std::string& s)
{
	size_t hash = s.find('#');
	if (hash == std::string::npos)
		return s;
	if (hash == 0)
		return {};
	return removeRearSpaces(s.substr(0, hash));
}

std::string ConfigFileReader::trim(const std::string& line)
{
	return removeComments(removeRearSpaces(removeFrontSpaces(removeTabs(line))));
}

// Both halves split at the first "=", so "a = b = c" gives key "a" and value "b = c".
std::string ConfigFileReader::getKey(const std::string& text)
{
	size_t eq = text.find('=');
	if (eq == std::string::npos)
		return {};
	return removeRearSpaces(text.substr(0, eq));
}

std::string ConfigFileReader::getValue(const std::string& text)
{
	size_t eq = text.find('=');
	if (eq == std::string::npos)
		return {};
	return removeFrontSpaces(text.substr(eq + 1));
}

// A line without "=" is put in front of the next one with nothing between: "ab" followed by "c =
// 1" stores "abc". Such text at the end of the file is dropped. A repeated key keeps its last
// value.
bool ConfigFileReader::parseText(const std::string& text, std::map<std::string, std::string>& values)
{
	values.clear();
	std::string pending;
	// Editors on other systems put a byte-order mark before the first key.
	size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
	while (pos < text.size()) {
		size_t nl = text.find('\n', pos);
		size_t end = nl == std::string::npos ? text.size() : nl;
		std::string line = trim(text.substr(pos, end - pos));
		pos = end + 1;
		if (line.empty())
			continue;
		// Normalised lines neither start nor end with white space and hold
		// no tab or "#", so normalising the joined text again changes
		// nothing, and the first "=" can only be in the new part.
		pending += line;
		if (line.find('=') == std::string::npos)
			continue;
		std::string key = getKey(pending);
		// An empty key means the pending text starts with "=": it never
		// gets a key, every later line would only join it, nothing more
		// is stored.
		if (key.empty())
			break;
		values[key] = getValue(pending);
		pending.clear();
	}
	return !values.empty();
}

// The file is opened at the mapped path, while the messages carry the caller's. A readable file
// without a single key also returns false, but prints nothing.
bool ConfigFileReader::parse(const std::string& path, std::map<std::string, std::string>& values)
{
	values.clear();
	std::string text;
	switch (slurp(platform::path(path), text)) {
	case Slurp::CannotOpen:
		emit(ConfigLineStream::Err, "ConfigFileReader - Cannot open config file: " + path + "\n");
		return false;
	case Slurp::TooLarge:
		emit(ConfigLineStream::Err, "ConfigFileReader - Config file larger than " + std::to_string(maxFileSize) +
						    " bytes, not read: " + path + "\n");
		return false;
	case Slurp::Ok:
		break;
	}
	return parseText(text, values);
}

void SetConfigLineWriter(std::function<void(ConfigLineStream, std::string_view)> writer)
{
	std::lock_guard lock(g_writerMutex);
	g_writer = std::move(writer);
}

// ---------------------------------------------------------------------------
// ConfigFile

ConfigFile::ConfigFile() : file_name(kUninitialized)
{
}

ConfigFile::ConfigFile(const std::string& path) : file_name(path), source_path(path)
{
	read(path);
}

// The old values are gone even when the read fails. A file that opens but holds no key gets the
// could-not-read mark too, since only the parse result decides.
bool ConfigFile::read(const std::string& path)
{
	source_path = path;
	bool ok = ConfigFileReader::parse(path, config_values);
	file_name = ok ? path : kCouldNotRead + path;
	return ok;
}

bool ConfigFile::reRead()
{
	// Never read: there is no file to go back to.
	if (source_path.empty()) {
		config_values.clear();
		return false;
	}
	// Passes the member itself by reference; this works because read() assigns it to itself and
	// puts the mark in file_name only.
	return read(source_path);
}

template <>
bool ConfigFile::getValue<std::string>(const std::string& key, std::string& value) const
{
	auto it = config_values.find(key);
	if (it == config_values.end()) {
		emit(ConfigLineStream::Err, "Could not read key: " + key + " in file: " + file_name + "\n");
		return false;
	}
	value = it->second;
	return true;
}

template <>
bool ConfigFile::getValue<unsigned int>(const std::string& key, unsigned int& value) const
{
	auto it = config_values.find(key);
	if (it == config_values.end()) {
		emit(ConfigLineStream::Err, "Could not read key: " + key + " in file: " + file_name + "\n");
		return false;
	}
	// As atoi: white space, sign, digits up to the first non-digit, 0 for
	// none, the int result taken as unsigned.
	long n = std::strtol(it->second.c_str(), nullptr, 10);
	// "12ms" gives 12, "0x10" gives 0 because base 10 stops at the "x", and "-1" gives 4294967295.
	// Text without a number still returns true.
	value = static_cast<unsigned int>(static_cast<int>(n));
	return true;
}

template <>
bool ConfigFile::getValue<bool>(const std::string& key, bool& value) const
{
	auto it = config_values.find(key);
	if (it == config_values.end()) {
		emit(ConfigLineStream::Out, "Could not read key: " + key + " in file: " + file_name + "\n");
		return false;
	}
	// Exact match only: "true" and "1" give false, and the call still returns true because the key
	// exists.
	value = it->second == "TRUE";
	return true;
}

std::string ConfigFile::toString() const
{
	// The qualifier is needed, since the member toString hides the free one.
	return "ConfigFile \"" + file_name + "\": " + HD::toString(config_values);
}

// ---------------------------------------------------------------------------
// Free functions

template <>
std::string toString<std::string>(const std::string& value)
{
	return value;
}

// Entries come out in key order, for example "{[a, 1], [b, 2]}"; an empty map gives "{}".
template <>
std::string toString<std::string, std::string>(const std::map<std::string, std::string>& values)
{
	std::string out = "{";
	bool first = true;
	for (const auto& [key, value] : values) {
		if (!first)
			out += ", ";
		first = false;
		out += "[" + key + ", " + value + "]";
	}
	out += "}";
	return out;
}

template std::string to_string<int>(const int&);
template std::string to_string<unsigned int>(const unsigned int&);

}  // namespace HD
