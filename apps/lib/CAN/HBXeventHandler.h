#pragma once
// The station bridge's station input: CAN peripherals and the 24 analog
// call switches, merged into one event batch for the run loop. It is the
// bus manager itself.
#include "CanFactory.h"
#include "HBXanalogSwitchHandler.h"
#include "StationCallPorts.h"

#include <string>

class HBXeventHandler : public CanFactory, public HBXanalogSwitchHandler, public StationCallPorts {
public:
	static constexpr int kPassMs = 20;

	// Ports by number; the analog inputs through HBXanalogSwitchHandler::operator[].
	using CanFactory::operator[];

	// Throws std::runtime_error "BUG: ..." while a bus manager exists.
	HBXeventHandler();
	~HBXeventHandler() override;

	// Made and configured on the first call; later calls ignore the arguments.
	static HBXeventHandler& Instance(const std::string& strXMLconfig = m_strEmpty, bool& bModified = m_bModified);

	// Returns as soon as a pass brought events; empty at once for a budget
	// of 0 or less.
	EventList Process(int msTimeout);

	// StationCallPorts
	StationCall PortCall(const KorvanePort& port) override;
	StationCall StationPortCall(uint8_t number) override;

private:
	int m_fdEP = -1;
	static HBXeventHandler* sp_Instance;
};
