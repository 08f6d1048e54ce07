#pragma once
// What a station port needs of the bus manager that holds it.
#include <cstdint>

class KorvaneMsgFrame;
class KorvaneDigitalSwitch;

class InterfacePortHost {
public:
	virtual ~InterfacePortHost() = default;
	virtual void RegistrationChange(uint8_t port, bool registered) = 0;
	// 0 on success.
	virtual int SendCANmessage(KorvaneMsgFrame& frame) = 0;
	virtual void RemovePort(uint8_t port) = 0;
	// assign false: the switch leaves the unassigned list (it is created in
	// the registry when new); true: it returns to it. The registry's object.
	virtual KorvaneDigitalSwitch* UpdateSwitchEntry(KorvaneDigitalSwitch& ds, bool assign) = 0;
};
