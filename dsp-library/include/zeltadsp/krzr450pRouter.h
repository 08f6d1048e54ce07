#pragma once
// Signal detection on the two line inputs of the two-port amplifier, for
// the programs that watch them without the whole model. Apart from the
// detectors' settings written when it is built, it only reads the chip.
#include <cstdint>
#include <memory>

#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SignalDetect.h"

class KRZR450PRouter {
public:
	KRZR450PRouter();
	~KRZR450PRouter();
	KRZR450PRouter(const KRZR450PRouter&) = delete;
	KRZR450PRouter& operator=(const KRZR450PRouter&) = delete;

	// Port 1 or 2: that input's signal flag, read from the chip; any other
	// port: false, nothing read.
	bool mGetSignalPresent(uint8_t port);

private:
	std::unique_ptr<ReadbackBool> _SP[2];
	std::unique_ptr<SignalDetect> _SignalDetect[2];
};
