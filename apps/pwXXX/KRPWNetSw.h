#pragma once
// The power amplifier's two output-source switches: port 1 (line output)
// and port 2 (speaker output) each play the local input, the push-to-talk
// microphone or the router's network audio. Building it selects the local
// input on both.
//
// Threads: as KRPWRouter.
#include <cstdint>
#include <memory>

class Switch;

enum eKRPWNetSw {
	KRPWNetSw_DEFAULT = 0,	// the local input
	KRPWNetSw_PTT = 1,	// the push-to-talk microphone
	KRPWNetSw_NETWORK = 2,	// the router's output
};

class KRPWNetSw {
public:
	static constexpr uint16_t kLineSwitch = 2206;
	static constexpr uint16_t kSpeakerSwitch = 2199;

	KRPWNetSw();
	~KRPWNetSw();
	KRPWNetSw(const KRPWNetSw&) = delete;
	KRPWNetSw& operator=(const KRPWNetSw&) = delete;

	// The switch's result: 0 changed, 1 already there, 2 not written (a
	// mode above 2 writes nothing).
	uint8_t mSetModeLine(uint8_t mode);
	uint8_t mSetModeSpeaker(uint8_t mode);

private:
	std::unique_ptr<Switch> _PTTSwLine;
	std::unique_ptr<Switch> _PTTSwSpeaker;
};
