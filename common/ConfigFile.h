#pragma once
// Key = value settings files (/etc/korvane/SIP.config, standalone.config,
// log.cfg and the per-component keys kept in them).
//
// Paths are system paths ("/etc/korvane/SIP.config"); the path seam is
// applied when the file is opened, and messages name the path as given.
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

namespace HD {

// Where the reader's lines (a key missing, a file that cannot be read) go:
// each whole line, line end included, on standard output or error unless
// the program routes them into its log with SetConfigLineWriter. An empty
// function puts the standard streams back.
enum class ConfigLineStream { Out, Err };
void SetConfigLineWriter(std::function<void(ConfigLineStream, std::string_view)> writer);

class ToStringInterface {
public:
	virtual std::string toString() const = 0;

protected:
	// Not deleted through the interface; protected so that cannot happen.
	~ToStringInterface() = default;
};

class ConfigFile : public ToStringInterface {
public:
	ConfigFile();
	explicit ConfigFile(const std::string& path);
	ConfigFile(const ConfigFile&) = default;
	ConfigFile& operator=(const ConfigFile&) = default;

	bool read(const std::string& path);
	// Reads again the path last given to read(), also after a failed read
	// (file_name then carries the "COULD NOT READ: " mark).
	bool reRead();

	// Key present: sets `value` and returns true. Key absent: leaves the
	// caller's default in `value`, prints the key-miss line, returns false.
	// Instances: std::string, unsigned int, bool.
	template <typename T>
	bool getValue(const std::string& key, T& value) const;

	std::string toString() const override;

	const std::map<std::string, std::string>& values() const { return config_values; }
	const std::string& fileName() const { return file_name; }

private:
	std::map<std::string, std::string> config_values;
	std::string file_name;
	std::string source_path;  // path of the last read, without the mark
};

template <>
bool ConfigFile::getValue<std::string>(const std::string& key, std::string& value) const;
template <>
bool ConfigFile::getValue<unsigned int>(const std::string& key, unsigned int& value) const;
template <>
bool ConfigFile::getValue<bool>(const std::string& key, bool& value) const;

class ConfigFileReader {
public:
	// Files larger than this are refused: settings files are a few KiB.
	static constexpr std::size_t maxFileSize = 4u * 1024u * 1024u;

	// Empties `values`, then fills it from the file; true when at least one
	// key was read.
	static bool parse(const std::string& path, std::map<std::string, std::string>& values);
	// The same rules over text already in memory.
	static bool parseText(const std::string& text, std::map<std::string, std::string>& values);

	// Line normalisation, in the order trim() applies it.
	static std::string trim(const std::string& line);
	static std::string removeTabs(const std::string& s);
	static std::string removeFrontSpaces(const std::string& s);
	static std::string removeRearSpaces(const std::string& s);
	static std::string removeComments(const std::string& s);

	static std::string getKey(const std::string& text);
	static std::string getValue(const std::string& text);
};

template <typename T>
std::string toString(const T& value);

template <>
std::string toString<std::string>(const std::string& value);

template <typename K, typename V>
std::string toString(const std::map<K, V>& values);

template <>
std::string toString<std::string, std::string>(const std::map<std::string, std::string>& values);

template <typename T>
std::string to_string(const T& value)
{
	std::ostringstream out;
	out << value;
	return out.str();
}

extern template std::string to_string<int>(const int&);
extern template std::string to_string<unsigned int>(const unsigned int&);

}  // namespace HD
