#pragma once
// The simulated DSP chip of the demo root (the image file at dev/dsp) as
// text: at the end of each step, every parameter word, control register,
// driver GPIO line and amplifier mute flag whose value the step changed
// (the safeload mailbox aside).
// The file stays untouched until the unit (or dspconfd) has made it a chip.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zeltadsp {
class SimulatedDspImage;
}

class ChipWatch {
public:
	explicit ChipWatch(std::string imagePath);
	~ChipWatch();

	// Reads the chip as it is now.
	void poll();
	// What changed since the step began.
	std::vector<std::string> describe() const;
	void endStep();

private:
	struct State {
		std::vector<uint32_t> words;
		std::vector<uint16_t> regs;
		std::vector<uint8_t> gpio;
		bool muteAB = true, muteCD = true;
		bool operator==(const State&) const = default;
	};
	static State poweredUp();

	std::string path_;
	std::unique_ptr<zeltadsp::SimulatedDspImage> image_;
	State base_, now_;
};
