/*
 * Sets the input switch of a router and reports signal presence; the constructor starts the switch
 * on its network position.
 */
#include "zeltadsp/krzr45Router.h"

#include "zeltadsp/NetworkModelAddresses.h"

using namespace zeltadsp::addresses;

KRZR45PRouter::KRZR45PRouter()
	: _InSw(std::make_unique<Switch>(kZR45RouterSwitch, 1, true)),
	  _SP(std::make_unique<ReadbackBool>(kZR45RouterSignalPresent, true, true)),
	  _SignalDetect(std::make_unique<SignalDetect>(kZR45RouterSignalDetect, -50, 2.0f, true))
{
	_InSw->mSetActive(eKRZR45RouterSW_NETWORK);
}

KRZR45PRouter::~KRZR45PRouter() = default;

bool KRZR45PRouter::mGetSignalPresent()
{
	return _SP->mGetValue();
}

// The mode is passed on as given, and the switch's own result comes back.
uint8_t KRZR45PRouter::mSetMode(uint8_t mode)
{
	return _InSw->mSetActive(mode);
}
