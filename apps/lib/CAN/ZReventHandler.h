#pragma once
// The network amplifier's station input: CAN peripherals and its one analog
// call switch. It is the bus manager itself.
#include "CanFactory.h"
#include "ZRanalogSwitchHandler.h"

#include <string>

class ZReventHandler : public CanFactory, public ZRanalogSwitchHandler {
public:
	static constexpr int kPassMs = 20;

	// Ports by number; the analog inputs through ZRanalogSwitchHandler::operator[].
	using CanFactory::operator[];

	// Throws std::runtime_error "BUG: ..." while a bus manager exists.
	ZReventHandler();
	~ZReventHandler() override;

	static ZReventHandler& Instance(const std::string& strXMLconfig = m_strEmpty, bool& bModified = m_bModified);

	// Always makes one pass, also with a budget of 0 or less.
	EventList Process(int msTimeout);

private:
	int m_fdEP = -1;
	static ZReventHandler* sp_Instance;
};
