/*
 * Turns the split words of one sound-masking command into a SoundMaskingCommand, or refuses it by
 * returning nothing. Apart from two early cases in ParseMQTT, both parsers look the command word
 * up in their own table, check the word count and only then convert the arguments, so the fixed
 * indexes in the switches stay in range. An MQTT message can carry its port, which is checked
 * against the unit's outputs; a FIFO line gets its port from the caller. Words and Lines cut raw
 * text into the pieces the parsers take.
 */
#include "SoundMaskingCommandParser.h"

#include "KorvaneLogger.h"

#include <charconv>
#include <cctype>

void LogSoundMasking(const std::string& line)
{
	LoggerManager::getInstance()->log(KorvaneLogCategory::SOUND_MASKING, line);
}

namespace {

using Kind = SoundMaskingCommand::Kind;

// Counts are words of the whole message, MAC and port included.
struct CommandRule {
	const char* name;
	unsigned min_args;
	unsigned max_args;
	Kind kind;
};

// Built on the first call and shared afterwards; the language makes that first initialisation
// thread-safe. In these rows the minimum equals the maximum, so start-ramp needs exactly five
// words: MAC, port, command, zone and days.
const std::vector<CommandRule>& valid_commands()
{
	static const std::vector<CommandRule> table = {
		{"reboot", 3, 3, Kind::Undefined},
		{"start-ramp", 5, 5, Kind::StartRamp},
		{"stop-ramp", 3, 3, Kind::StopRamp},
		{"resume", 3, 3, Kind::Resume},
		{"pause", 3, 3, Kind::Pause},
		{"disable-sm", 3, 3, Kind::DisableSm},
		{"enable-sm", 4, 4, Kind::EnableSm},
		{"update-config", 3, 3, Kind::UpdateConfig},
		{"adjust-volume", 4, 4, Kind::AdjustVolume},
		{"scheduled-ramp", 7, 7, Kind::ScheduledRamp},
	};
	return table;
}

// Words of a FIFO line the command needs, the command word included.
struct FifoRule {
	const char* name;
	size_t words;
	Kind kind;
};

// These counts are minimums, so extra words are accepted. There is no reboot row: a FIFO line
// starting with that word is refused as undefined.
const FifoRule kFifoCommands[] = {
	{"start-ramp", 2, Kind::StartRamp},   {"stop-ramp", 1, Kind::StopRamp},
	{"resume", 1, Kind::Resume},          {"pause", 1, Kind::Pause},
	{"disable-sm", 1, Kind::DisableSm},   {"enable-sm", 1, Kind::EnableSm},
	{"update-config", 1, Kind::UpdateConfig}, {"adjust-volume", 2, Kind::AdjustVolume},
	{"scheduled-ramp", 4, Kind::ScheduledRamp},
};

template <typename T>
bool decimal(const std::string& word, T& value, bool allowSign)
{
	// Eleven characters hold the longest 32-bit int, -2147483648. A longer word is refused even
	// when it is only padded with zeros.
	if (word.empty() || word.size() > SoundMaskingCommandParser::kMaxNumberLength)
		return false;
	size_t start = (allowSign && word[0] == '-') ? 1 : 0;
	if (start == word.size())
		return false;
	for (size_t i = start; i < word.size(); i++)
		if (word[i] < '0' || word[i] > '9')
			return false;
	T v{};
	// The characters are already known to be good, so this catches overflow: 4294967296 has ten
	// digits but does not fit a 32-bit unsigned. The caller's value stays untouched on failure.
	auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
	if (ec != std::errc() || end != word.data() + word.size())
		return false;
	value = v;
	return true;
}

// Returns false in every case, so it can end an || chain and log only when the conversion before
// it failed.
bool refuseNumber(const std::string& what, const std::string& word, const std::string& command)
{
	LogSoundMasking("Invalid " + what + " " + word + " for command " + command + ", command refused");
	return false;
}

bool unsignedArg(const std::string& what, const std::string& word, const std::string& command, unsigned& value)
{
	return SoundMaskingCommandParser::DecimalUnsigned(word, value) || refuseNumber(what, word, command);
}

bool intArg(const std::string& what, const std::string& word, const std::string& command, int& value)
{
	return SoundMaskingCommandParser::DecimalInt(word, value) || refuseNumber(what, word, command);
}

// The scheduled ramp's direction, minutes and dB, from the words at `at`.
bool scheduledRampArgs(const std::vector<std::string>& w, size_t at, SoundMaskingCommand& c)
{
	// The caller must have checked that three words exist from `at`. Bad minutes end the test
	// before dB is looked at, so one refusal gives one log line.
	if (!unsignedArg("minutes", w[at + 1], c.word, c.minutes) || !intArg("dB", w[at + 2], c.word, c.dB))
		return false;
	// The numbers are written back from their parsed values, so "007" is recorded as 7.
	c.arguments = {w[at], std::to_string(c.minutes), std::to_string(c.dB)};
	return true;
}

bool gainArg(const std::vector<std::string>& w, size_t at, SoundMaskingCommand& c)
{
	if (!intArg("gain", w[at], c.word, c.gain))
		return false;
	c.arguments = {std::to_string(c.gain)};
	return true;
}

}  // namespace

bool SoundMaskingCommandParser::DecimalInt(const std::string& word, int& value)
{
	return decimal(word, value, true);
}

bool SoundMaskingCommandParser::DecimalUnsigned(const std::string& word, unsigned& value)
{
	return decimal(word, value, false);
}

std::optional<SoundMaskingCommand> SoundMaskingCommandParser::ParseMQTT(const std::vector<std::string>& tokens,
									  unsigned numChannels)
{
	const size_t n = tokens.size();
	if (n < 2) {
		LogSoundMasking("Invalid command: insufficient arguments");
		return std::nullopt;
	}
	SoundMaskingCommand c;
	// A two-word message has no port. A two-word "pause" therefore skips the port check below and
	// is refused by its count, 2 against 3.
	c.word = n == 2 ? tokens[1] : tokens[2];
	if (n == 2 && c.word == "reboot") {
		c.kind = Kind::Reboot;
		return c;
	}
	// The port word is not used by this command.
	if (c.word == "update-config") {
		// Returns before the port and count checks, so the port keeps its default of 1 and extra
		// words are accepted.
		c.kind = Kind::UpdateConfig;
		return c;
	}
	// Ports count from 1: with two outputs, 1 and 2 pass while 0 and 3 are refused.
	if (n > 2 && (!DecimalUnsigned(tokens[1], c.port) || c.port < 1 || c.port > numChannels)) {
		LogSoundMasking("Invalid port " + tokens[1] + " for command " + c.word);
		return std::nullopt;
	}
	const CommandRule* rule = nullptr;
	for (const auto& row : valid_commands())
		if (c.word == row.name)
			rule = &row;
	if (!rule) {
		LogSoundMasking("Unknown command: " + c.word);
		return std::nullopt;
	}
	if (n < rule->min_args || n > rule->max_args) {
		LogSoundMasking("Invalid argument count for " + c.word + ": expected " + std::to_string(rule->min_args) +
				" arguments, got " + std::to_string(n));
		return std::nullopt;
	}
	// A three-word reboot gets Undefined here and is still returned as a parsed command, so the
	// caller must tell it from Reboot.
	c.kind = rule->kind;
	switch (c.kind) {
	case Kind::StartRamp:
		if (!unsignedArg("zone", tokens[3], c.word, c.zone) || !unsignedArg("days", tokens[4], c.word, c.days))
			return std::nullopt;
		break;
	case Kind::EnableSm:
		// Kept for the record only: the preset of the configuration is applied.
		c.arguments = {tokens[3]};
		break;
	case Kind::AdjustVolume:
		if (!gainArg(tokens, 3, c))
			return std::nullopt;
		break;
	case Kind::ScheduledRamp:
		// Of the seven words, the zone is at index 3, then direction, minutes and dB at 4 to 6.
		if (!unsignedArg("zone", tokens[3], c.word, c.zone) || !scheduledRampArgs(tokens, 4, c))
			return std::nullopt;
		break;
	default:
		break;
	}
	return c;
}

std::optional<SoundMaskingCommand> SoundMaskingCommandParser::ParseFifo(const std::vector<std::string>& words,
									  unsigned port)
{
	// The one refusal here that leaves no log line.
	if (words.empty())
		return std::nullopt;
	SoundMaskingCommand c;
	c.word = words[0];
	c.port = port;
	const FifoRule* rule = nullptr;
	for (const auto& row : kFifoCommands)
		if (c.word == row.name)
			rule = &row;
	if (!rule) {
		LogSoundMasking("Undefined sound masking command " + c.word);
		return std::nullopt;
	}
	if (words.size() < rule->words) {
		// Both numbers leave out the command word: a bare scheduled-ramp logs expected 3, got 0.
		LogSoundMasking("Missing arguments for " + c.word + ": expected " + std::to_string(rule->words - 1) +
				", got " + std::to_string(words.size() - 1));
		return std::nullopt;
	}
	c.kind = rule->kind;
	switch (c.kind) {
	case Kind::StartRamp:
		if (!unsignedArg("days", words[1], c.word, c.days))
			return std::nullopt;
		// Keeps at most three words as received: "start-ramp 5 a b c" keeps 5, a and b.
		for (size_t i = 1; i < words.size() && i < 4; i++)
			c.params.push_back(words[i]);
		break;
	case Kind::AdjustVolume:
		if (!gainArg(words, 1, c))
			return std::nullopt;
		break;
	case Kind::ScheduledRamp:
		if (!scheduledRampArgs(words, 1, c))
			return std::nullopt;
		break;
	default:
		break;
	}
	return c;
}

std::vector<std::string> SoundMaskingCommandParser::Words(const std::string& line)
{
	std::vector<std::string> words;
	std::string cur;
	for (char ch : line) {
		// isspace is undefined for negative values other than EOF, and a plain char can be
		// negative for bytes above 127.
		if (std::isspace(static_cast<unsigned char>(ch))) {
			if (!cur.empty())
				words.push_back(std::move(cur));
			// A moved-from string has no promised content, so it is emptied before the next word
			// starts.
			cur.clear();
		} else {
			cur += ch;
		}
	}
	if (!cur.empty())
		words.push_back(std::move(cur));
	return words;
}

std::vector<std::string> SoundMaskingCommandParser::Lines(const std::string& text)
{
	std::vector<std::string> lines;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(start, end - start);
		// Lines of white space alone are dropped too. A carriage return stays in a kept line and
		// goes when Words splits it.
		if (!Words(line).empty())
			lines.push_back(std::move(line));
		// Steps past the line end. After a last line without one, start becomes size + 1 and the
		// loop ends.
		start = end + 1;
	}
	return lines;
}
