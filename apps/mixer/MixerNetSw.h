#pragma once
// The mixer amplifier's line-output source switch (the local mix, the
// push-to-talk microphone or network audio) and the signal flags of its
// four inputs. Building it selects the local mix; it touches no router.
//
// Threads: the run loop and the personality's hooks; the personality
// serialises them.
#include <cstdint>
#include <memory>

class LineSignalFlags;
class Switch;

enum eMixerNetSw {
	MixerNetSw_DEFAULT = 0,
	MixerNetSw_PTT = 1,
	MixerNetSw_NETWORK = 2,
};

class MixerNetSw {
public:
	static constexpr uint16_t kSwitch = 1858;

	MixerNetSw();
	~MixerNetSw();
	MixerNetSw(const MixerNetSw&) = delete;
	MixerNetSw& operator=(const MixerNetSw&) = delete;

	// The switch's result: 0 changed, 1 already there, 2 not written (a
	// mode above 2 writes nothing).
	uint8_t mSetMode(uint8_t mode);
	// Input 1 to 4: one read of its flag; any other input: false, no read.
	bool mGetSignalPresent(uint8_t input);

private:
	std::unique_ptr<Switch> _PTTSw;
	std::unique_ptr<LineSignalFlags> _SP;
};
