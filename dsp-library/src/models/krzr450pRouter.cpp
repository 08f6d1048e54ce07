/*
 * Reports signal presence for two router ports, numbered from 1, through a readback built for each
 * port in the constructor.
 */
#include "zeltadsp/krzr450pRouter.h"

#include "zeltadsp/NetworkModelAddresses.h"

using namespace zeltadsp::addresses;

KRZR450PRouter::KRZR450PRouter()
{
	for (int port = 0; port < 2; port++) {
		_SP[port] = std::make_unique<ReadbackBool>(kZR450PRouterSignalPresent[port], true, true);
		_SignalDetect[port] = std::make_unique<SignalDetect>(kZR450PRouterSignalDetect[port], -50, 2.0f, true);
	}
}

KRZR450PRouter::~KRZR450PRouter() = default;

bool KRZR450PRouter::mGetSignalPresent(uint8_t port)
{
	// Port 1 reads _SP[0]; 0 and anything above 2 give false.
	if (port < 1 || port > 2)
		return false;
	return _SP[port - 1]->mGetValue();
}
