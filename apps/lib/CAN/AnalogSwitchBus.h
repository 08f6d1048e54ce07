#pragma once
// A unit's station input where analog call switches sit beside the CAN
// peripherals: the bridge's 24 stations (HBXanalogSwitchHandler) and the
// network amplifier's one switch (ZRanalogSwitchHandler). A completed press
// burst becomes the same port events a CAN call switch gives, merged with
// the bus events into one batch for the run loop. It is the bus manager
// itself.
//
// Threads: the run loop; the bus manager's own threads as CanFactory says.
#include "CanFactory.h"
#include "HBXanalogSwitchHandler.h"
#include "StationCallPorts.h"
#include "ZRanalogSwitchHandler.h"

#include <string>

// What the two units do differently with their switches.
struct AnalogSwitchBusPolicy {
	// Names the handler in its log lines and in the second-instance text.
	const char* name;
	// The PORT CALL line also says the port's call level.
	bool logsCallLevel;
	// A budget of 0 or less still makes one pass (else: nothing at once).
	bool passWithoutBudget;
};

template <class Switches>
class AnalogSwitchBus : public CanFactory, public Switches, public StationCallPorts {
public:
	static constexpr int kPassMs = 20;
	static const AnalogSwitchBusPolicy kPolicy;

	// Ports by number; the analog inputs through Switches::operator[].
	using CanFactory::operator[];

	// Throws std::runtime_error "BUG: ..." while a bus manager exists.
	AnalogSwitchBus();
	~AnalogSwitchBus() override;

	// Made and configured on the first call; later calls ignore the arguments.
	static AnalogSwitchBus& Instance(const std::string& strXMLconfig = m_strEmpty, bool& bModified = m_bModified);

	// Returns as soon as a pass brought events.
	EventList Process(int msTimeout);

	// StationCallPorts
	StationCall PortCall(const KorvanePort& port) override;
	StationCall StationPortCall(uint8_t number) override;

private:
	int m_fdEP = -1;
	static AnalogSwitchBus* sp_Instance;
};

// Each family's policy, declared before the instantiations below.
template <>
const AnalogSwitchBusPolicy AnalogSwitchBus<HBXanalogSwitchHandler>::kPolicy;
template <>
const AnalogSwitchBusPolicy AnalogSwitchBus<ZRanalogSwitchHandler>::kPolicy;

extern template class AnalogSwitchBus<HBXanalogSwitchHandler>;
extern template class AnalogSwitchBus<ZRanalogSwitchHandler>;
