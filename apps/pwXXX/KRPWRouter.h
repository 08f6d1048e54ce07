#pragma once
// The power amplifier's two-by-two router from the network playback
// channels to the output ports (1 line output, 2 speaker output), and the
// signal flags of its four line inputs. Channels, outputs and inputs are
// numbered from 1; results are the DSP library's (0 done, 2 refused or not
// written).
//
// Threads: the run loop and the SIP and media hooks of the personality
// call it; the personality serialises them.
#include <cstdint>
#include <memory>

class LineSignalFlags;
class RouterSimple;

class KRPWRouter {
public:
	static constexpr uint16_t kRouterAddress = 36;
	// A cross point at this level routes nothing.
	static constexpr int16_t kOffDB = -144;

	// Builds the blocks and resets the input map: nothing routed.
	KRPWRouter();
	~KRPWRouter();
	KRPWRouter(const KRPWRouter&) = delete;
	KRPWRouter& operator=(const KRPWRouter&) = delete;

	// Both outputs to 0 dB, every cross point off.
	uint8_t mResetInputMap();
	// Channel 1 or 2: disconnected from both outputs.
	uint8_t mResetChannel(uint8_t channel);
	// Output 1 or 2, -144 to 0 dB.
	uint8_t mSetOutputGain(uint8_t output, int16_t dB);
	// The output plays `channel` only; the other output is left alone.
	uint8_t mMapInput(uint8_t channel, uint8_t output);
	// Input 1 to 4: one read of its flag; any other input: false, no read.
	bool mGetSignalPresent(uint8_t input);

private:
	std::unique_ptr<RouterSimple> _InRouter;
	std::unique_ptr<LineSignalFlags> _SP;
};
