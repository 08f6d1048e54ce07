#pragma once
// Input routers of the two- and four-channel amplifiers: the network
// matrix (which network channel reaches which amplifier output, at what
// output gain) and the output source switches, without a whole model.
// They drive the same DSP blocks as the matching amplifier model's network
// matrix and channel mode switches; neither knows of the other and the
// last write wins.
//
// Inputs and outputs are numbered from 1. A two-channel router serves
// inputs and outputs 1-2, a four-channel one 1-4; anything else is
// refused with 2 and writes nothing.
//
// Construction routes nothing: every cross point at -144 dB, every output
// switch at position 0. No threads, no locks.
#include <array>
#include <cstdint>
#include <memory>

#include "zeltadsp/RouterSimple.h"
#include "zeltadsp/Switch.h"

class AmpRouter {
public:
	// A 4 x 4 matrix and three-position switches (0-2).
	AmpRouter(uint16_t matrix, uint16_t sw1, uint16_t sw2, uint16_t sw3, uint16_t sw4);
	// The early amplifiers: matrix 42, two-position switches.
	AmpRouter();
	virtual ~AmpRouter();
	AmpRouter(const AmpRouter&) = delete;
	AmpRouter& operator=(const AmpRouter&) = delete;

	// Every output at 0 dB, every cross point at -144 dB; the last write's result.
	int mResetInputMap();
	// Disconnects one served input from the served outputs.
	virtual int mResetChannel(uint8_t input);
	// `input` becomes the only served input feeding `output`.
	int mMapInput(uint8_t input, uint8_t output);
	// -144 to 0 dB on a served output; 0 whatever the write did.
	int mSetOutputGain(uint8_t output, int16_t dB);
	// The highest input whose cross point to output 1-4 is exactly 0 dB, else 0.
	uint8_t mGetOutputMap(uint8_t output);

	RouterSimple* mMatrix() { return _Matrix.get(); }
	Switch* mOutputSwitch(uint8_t n) { return n >= 1 && n <= 4 ? _Switch[n - 1].get() : nullptr; }

protected:
	// How many inputs and outputs the class serves: 2 or 4.
	void mServe(uint8_t n) { uServed = n; }
	bool served(uint8_t n) const { return n >= 1 && n <= uServed; }
	uint8_t mSetOutput(uint8_t n, uint8_t position) { return _Switch[n - 1]->mSetActive(position); }

	std::unique_ptr<RouterSimple> _Matrix;
	std::array<std::unique_ptr<Switch>, 4> _Switch;
	uint8_t uServed = 4;
};

class AmpRouter2C : public AmpRouter {
public:
	AmpRouter2C();
	int mResetChannel(uint8_t input) override;
};

class AmpRouter4C : public AmpRouter {
public:
	AmpRouter4C();
	int mResetChannel(uint8_t input) override;
};
