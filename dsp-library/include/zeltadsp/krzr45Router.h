#pragma once
// The line-input amplifier's source switch and line-input signal detection,
// for the programs that switch the source without the whole model. Building
// one selects the network position. Nothing coordinates it with the
// model's own use of the same switch: the last write decides.
#include <cstdint>
#include <memory>

#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Switch.h"

enum eKRZR45RouterSW {
	eKRZR45RouterSW_Default = 0,
	eKRZR45RouterSW_NETWORK = 1,
};

class KRZR45PRouter {
public:
	KRZR45PRouter();
	~KRZR45PRouter();
	KRZR45PRouter(const KRZR45PRouter&) = delete;
	KRZR45PRouter& operator=(const KRZR45PRouter&) = delete;

	// Reads the line input's signal flag from the chip.
	bool mGetSignalPresent();
	// Selects position mode (eKRZR45RouterSW): 0 changed, 1 already
	// there, 2 refused or not written. Both position words are written
	// every time.
	uint8_t mSetMode(uint8_t mode);

private:
	std::unique_ptr<Switch> _InSw;
	std::unique_ptr<ReadbackBool> _SP;
	std::unique_ptr<SignalDetect> _SignalDetect;
};
