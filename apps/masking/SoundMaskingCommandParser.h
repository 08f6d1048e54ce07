#pragma once
// Checks one sound-masking command, from the server's "sm_amp" topic or
// from a port FIFO, and gives it back in checked form. Nothing here acts:
// the caller carries the command out only after it passed.
//
// Outside text never reaches a tool or a path: the port is a decimal number
// of one of the unit's outputs, and zone, days, gain, minutes and dB are
// decimal integers, all checked here; a command failing a check is refused
// with a log line. Pure functions, callable from any thread.
#include <optional>
#include <string>
#include <vector>

// One line of the process log in the sound-masking category.
void LogSoundMasking(const std::string& line);

struct SoundMaskingCommand {
	enum Kind {
		Reboot,        // two-word "reboot": the unit restarts
		UpdateConfig,  // fetch the configuration, then reload it
		StartRamp,
		StopRamp,
		Resume,
		Pause,
		DisableSm,
		EnableSm,
		AdjustVolume,
		ScheduledRamp,
		Undefined,  // a row of the table with no work of its own (three-word reboot)
	};
	Kind kind = Undefined;
	std::string word;  // the command word as received (one of the table's)
	unsigned port = 1;
	// Words for the port record's arguments, numbers in decimal form.
	std::vector<std::string> arguments;
	unsigned zone = 0;
	unsigned days = 0;
	int gain = 0;
	unsigned minutes = 0;
	int dB = 0;
	// Logged only (FIFO start-ramp words 2 to 4).
	std::vector<std::string> params;
};

class SoundMaskingCommandParser {
public:
	// Longest number word taken; longer ones are refused.
	static constexpr size_t kMaxNumberLength = 11;

	// A decimal integer: optional '-' (signed only), digits, nothing else.
	static bool DecimalInt(const std::string& word, int& value);
	static bool DecimalUnsigned(const std::string& word, unsigned& value);

	// The words of an "sm_amp" message, the unit's MAC first (the link has
	// checked it). numChannels: the unit's outputs.
	static std::optional<SoundMaskingCommand> ParseMQTT(const std::vector<std::string>& tokens, unsigned numChannels);

	// The words of one FIFO line; the FIFO names the port.
	static std::optional<SoundMaskingCommand> ParseFifo(const std::vector<std::string>& words, unsigned port);

	// Words of one line, split at white space.
	static std::vector<std::string> Words(const std::string& line);
	// Lines of one FIFO read; text without a line end is a line too, empty
	// lines are dropped.
	static std::vector<std::string> Lines(const std::string& text);
};
