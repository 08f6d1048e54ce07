#pragma once
// The two line inputs of the two-port amplifier as network audio: the
// debounced signal decision, and the sending tool (input_play) started and
// stopped per input, to the multicast destination of LINE_STREAM_<n> or to
// one unicast destination.
//
// The settings come from a file the web front end writes: the tool gets
// one argument, by argument vector, built only from checked parts (a codec
// of the table, a host of letters, digits, '.' and '-', a port 1-65535).
// Anything else is refused with a log line and nothing runs.
//
// Threads: the run loop only (the NOTIFY commands run their tool
// elsewhere).
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class LineStreams {
public:
	static constexpr unsigned kInputs = 2;
	// Consecutive samples that start and stop a stream.
	static constexpr unsigned kOnSamples = 2;
	static constexpr unsigned kOffSamples = 5;

	// The signal flag of input 1 or 2 as the chip reads it now.
	using SignalReader = std::function<bool(unsigned input)>;
	explicit LineStreams(SignalReader signal);

	// A "<destination>[<codec>]" value: the text before the first '[' and
	// the text between the first '[' and the first ']'.
	static void Parse(const std::string& value, std::string& address, std::string& codec);
	// A host name or dotted address: letters, digits, '.' and '-'.
	static bool IsHost(std::string_view text);
	// A host, ':' and a port from 1 to 65535.
	static bool IsHostPort(std::string_view text);

	// Input n (1 or 2): its LINE_STREAM_ENABLE_<n> and LINE_STREAM_<n>
	// (null: missing, keeping "0").
	void Configure(unsigned input, bool enabled, const std::string* value);
	void PrintInfo() const;
	const std::string& Info(unsigned input) const { return info_[input - 1]; }
	const std::string& Address(unsigned input) const { return address_[input - 1]; }
	const std::string& Codec(unsigned input) const { return codec_[input - 1]; }
	bool Enabled(unsigned input) const { return enabled_[input - 1]; }
	bool Active(unsigned input) const { return input >= 1 && input <= kInputs && active_[input - 1]; }
	void ClearActive(unsigned input);

	// The debounced decision to stream input n: starts on the second
	// present sample in a row, stops on the fifth absent one.
	bool IsLineSignalPresent(unsigned input);
	void StartStreamingFromInput(unsigned input);
	void StopStreamingFromInput(unsigned input);

	// Unicast send of one input.
	struct Unicast {
		bool enabled = false;
		unsigned source = 1;
		std::string address;
		unsigned port = 6700;
		std::string codec = "opus/48000";
	};
	void ConfigureUnicast(const Unicast& unicast) { unicast_ = unicast; }
	const Unicast& UnicastSettings() const { return unicast_; }
	bool UnicastInProgress() const { return unicastInProgress_; }
	void UnicastStreamStart();
	void UnicastStreamStop();

	// Ends the sending processes this program started (exact name, own
	// process group), never another program's.
	static void EndSenders();

private:
	// True when the tool ran and ended with 0.
	static bool RunTool(const std::string& argument, int* status);

	SignalReader signal_;
	std::array<std::string, kInputs> info_{"0", "0"};
	std::array<std::string, kInputs> address_{};
	std::array<std::string, kInputs> codec_{};
	std::array<bool, kInputs> enabled_{};
	std::array<bool, kInputs> active_{};
	std::array<bool, kInputs> lastValue_{};
	std::array<unsigned, kInputs> onCount_{};
	std::array<unsigned, kInputs> offCount_{};
	Unicast unicast_;
	bool unicastInProgress_ = false;
};
