#pragma once
// Connects the station bridge's stations 1 to 24 to audio channel 1 or 2,
// or disconnects them, through the relay driver's station mode files.
#include <array>
#include <string>
#include <vector>

class HBXPortController {
public:
	static constexpr unsigned kStations = 24;
	static const char* const relay_path;

	// Throws std::runtime_error when a mode file cannot be opened.
	HBXPortController();
	~HBXPortController();
	HBXPortController(const HBXPortController&) = delete;
	HBXPortController& operator=(const HBXPortController&) = delete;

	// 1 or 2 for the channel a station is on, 0 when disconnected or
	// outside 1-24.
	unsigned GetPortChannel(unsigned port) const;
	bool PortIsBusy(unsigned port) const { return GetPortChannel(port) != 0; }

	// Station 0 in a list is passed over; so is a station above 24,
	// with an assertion line.
	void OpenPorts(const std::vector<unsigned>& portVector, unsigned channel) const;
	void ClosePorts(const std::vector<unsigned>& portVector) const;

	std::vector<unsigned> GetRelayStatus() const { return {}; }

	static std::string ModePath(unsigned station);

private:
	void WriteMode(unsigned station, char mode, const char* errorText) const;

	std::array<int, kStations> portRelayFd_;
};
