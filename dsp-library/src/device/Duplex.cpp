/*
 * Listens to a capture device and reports whether the signal is quiet. Each block read is reduced
 * to an RMS level in dB relative to full scale and compared with a threshold. Quiet is reported
 * only after a run of quiet blocks, while sound is reported at once.
 */
#include "zeltadsp/Duplex.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

Duplex::Duplex(std::string device, int threshold, int quietLimit)
	: iThreshold(threshold), iQuietLimit(quietLimit), sDevice(std::move(device))
{
	std::printf("Listening on Device : %s\n", sDevice.c_str());
	std::fflush(stdout);
	int err = snd_pcm_open(&hCapture, sDevice.c_str(), SND_PCM_STREAM_CAPTURE, 0);
	if (err >= 0) {
		// Mono 16-bit at 48 kHz, with resampling allowed and a latency of half a second.
		err = snd_pcm_set_params(hCapture, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 1, 48000, 1,
					 500000);
		if (err < 0) {
			// Closed here because the destructor does not run when a constructor throws.
			snd_pcm_close(hCapture);
			hCapture = nullptr;
		}
	}
	if (err < 0) {
		// The caller decides what a monitor without input means.
		std::printf("Capture open error: %s\n", snd_strerror(err));
		std::fflush(stdout);
		throw std::runtime_error(std::string("Capture open error: ") + snd_strerror(err));
	}
}

Duplex::~Duplex()
{
	if (hCapture)
		snd_pcm_close(hCapture);
}

double Duplex::mRMS()
{
	double sum = 0;
	for (int16_t s : sBuffer)
		sum += static_cast<double>(s) * s;
	return std::sqrt(sum / kBlockFrames);
}

double Duplex::mCapture()
{
	snd_pcm_sframes_t n = snd_pcm_readi(hCapture, sBuffer, kBlockFrames);
	if (n < 0) {
		// Recovers from overruns, interrupted calls and suspends so that the next read can go on.
		int err = snd_pcm_recover(hCapture, static_cast<int>(n), 0);
		if (err < 0)
			std::printf("snd_pcm_readi failed: %s\n", snd_strerror(err));
	} else if (n > 0 && n < kBlockFrames) {
		std::printf("Short read (expected %li, read %li)\n", kBlockFrames, static_cast<long>(n));
	}
	return evaluate();
}

double Duplex::evaluate()
{
	// Digital silence gives minus infinity, which counts as quiet.
	double level = std::trunc(20.0 * std::log10(mRMS() / 32768.0));
	if (level < iThreshold) {
		// With a limit of 3, three quiet blocks are only counted; the fourth and each one after it
		// report quiet.
		if (iQuietCount < iQuietLimit)
			++iQuietCount;
		else
			mCallback(true);
	} else {
		// Called for each loud block, not just on a change.
		mCallback(false);
		iQuietCount = 0;
	}
	return level;
}

void Duplex::mLoop()
{
	for (;;)
		mCapture();
}

void Duplex::mCallback(bool) {}
