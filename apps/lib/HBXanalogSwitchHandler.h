#pragma once
// The station bridge's 24 analog call switches, stations 1 to 24. Completed
// press bursts become call events for the event handler.
#include "AnalogSwitchInput.h"
#include "EventInfo.h"

#include <cstdint>
#include <memory>
#include <vector>

class HBXanalogSwitchHandler {
public:
	static constexpr unsigned kGpio[24] = {511, 510, 509, 508, 507, 506, 505, 504, 496, 497, 498, 499,
	                                       500, 501, 502, 503, 480, 481, 482, 483, 484, 485, 486, 487};

	// Throws std::runtime_error while another handler exists.
	HBXanalogSwitchHandler(unsigned msInputWindow, unsigned eThreshold, int ms);
	virtual ~HBXanalogSwitchHandler();
	HBXanalogSwitchHandler(const HBXanalogSwitchHandler&) = delete;
	HBXanalogSwitchHandler& operator=(const HBXanalogSwitchHandler&) = delete;

	static HBXanalogSwitchHandler& Instance();

	// Waits up to msTimeout for a completed burst; the caller takes the
	// records it handles from the front of the list.
	std::vector<EventInfo>* Process(int msTimeout);

	// Terminals 1 to 24; anything else throws std::runtime_error.
	AnalogSwitchInput* operator[](uint8_t terminal);

	int EpollFd() const { return m_fdEP; }

private:
	std::vector<std::unique_ptr<AnalogSwitchInput>> sp_asInputs;
	int m_iNumInputs = 24;
	int m_fdEP = -1;

	static HBXanalogSwitchHandler* sp_Instance;
	static std::vector<EventInfo> sp_refASActiveInputs;
};
