#pragma once
// Watches the level of an ALSA capture device in blocks of 250 mono
// samples: mCallback(true) once the input has stayed quiet for more than
// the allowed number of blocks, mCallback(false) for every block that
// carries a signal.
#include <alsa/asoundlib.h>
#include <cstdint>
#include <string>

class Duplex {
public:
	static constexpr long kBlockFrames = 250;

	// Opens the device for capture (S16_LE, mono, 48 kHz). A device that
	// cannot be opened or set up throws std::runtime_error with the text
	// "Capture open error: " and ALSA's reason.
	Duplex(std::string device, int threshold, int quietLimit);
	~Duplex();
	Duplex(const Duplex&) = delete;
	Duplex& operator=(const Duplex&) = delete;

	// Reads and evaluates one block; its level in whole dBFS.
	double mCapture();
	// Captures for ever.
	[[noreturn]] void mLoop();
	double mRMS();
	virtual void mCallback(bool quiet);

private:
	// Level of the block in whole dB, and what it means.
	double evaluate();

	int16_t sBuffer[kBlockFrames] = {};
	int iThreshold;
	int iQuietLimit;
	int iQuietCount = 0;
	std::string sDevice;
	snd_pcm_t* hCapture = nullptr;
};
