#pragma once
// The network speaker's station input: CAN peripherals only. It is the bus
// manager itself.
#include "CanFactory.h"

#include <string>

class VoIPeventHandler : public CanFactory {
public:
	// Throws std::runtime_error "BUG: ..." while a bus manager exists.
	VoIPeventHandler();
	~VoIPeventHandler() override;

	static VoIPeventHandler& Instance(const std::string& strXMLconfig = m_strEmpty, bool& bModified = m_bModified);

	// Returns as soon as bus events arrive.
	EventList Process(int msTimeout);
	// Every peripheral drops its port: a beacon without ports.
	void resetCANDevices();

private:
	int m_fdEP = -1;
	static VoIPeventHandler* sp_Instance;
};
