#pragma once
// What the station bridge's call queue needs of the station ports: a port's
// number and its current call level and state. The station-bridge event
// handler (the bus manager) provides it.
#include <cstdint>

class KorvanePort;

struct StationCall {
	int port = -1;   // -1: no port
	int level = -1;  // call level: 0 Normal, 1 Urgent, 2 Emergency
	int state = -1;  // call state: 0 Idle, 1 Initiated, 2 Ringing, 3 Connected
};

class StationCallPorts {
public:
	virtual ~StationCallPorts() = default;
	// A port that is an event's own source.
	virtual StationCall PortCall(const KorvanePort& port) = 0;
	// The bus manager's port with that number, created when absent.
	virtual StationCall StationPortCall(uint8_t number) = 0;
};
