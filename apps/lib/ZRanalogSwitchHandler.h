#pragma once
// The network amplifier's one analog call switch.
#include "AnalogSwitchInput.h"
#include "EventInfo.h"

#include <cstdint>
#include <memory>
#include <vector>

class ZRanalogSwitchHandler {
public:
	static constexpr unsigned kGpio = 47;

	// Throws std::runtime_error while another handler exists.
	ZRanalogSwitchHandler(unsigned msInputWindow, unsigned eThreshold, int ms);
	virtual ~ZRanalogSwitchHandler();
	ZRanalogSwitchHandler(const ZRanalogSwitchHandler&) = delete;
	ZRanalogSwitchHandler& operator=(const ZRanalogSwitchHandler&) = delete;

	static ZRanalogSwitchHandler& Instance();

	// Empties the list, then waits up to msTimeout for a completed burst.
	std::vector<EventInfo>* Process(int msTimeout);

	// Terminal 1 only; anything else throws std::runtime_error.
	AnalogSwitchInput* operator[](uint8_t terminal);

	int EpollFd() const { return m_fdEP; }

private:
	std::unique_ptr<AnalogSwitchInput> sp_asInputs;
	int m_fdEP = -1;

	static ZRanalogSwitchHandler* sp_Instance;
	static std::vector<EventInfo> sp_refASActiveInput;
};
