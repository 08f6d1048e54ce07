#pragma once
// Measures the microphone level of a network amplifier configured as an
// ambient-noise sensor, one 16384-sample block per call of Sample(), and
// reports it to the sensor group as "<extension>:<level>;".
#include "ANS.h"

#include <cstdint>
#include <string>
#include <vector>

typedef struct _snd_pcm snd_pcm_t;

class AmbientNoiseSensor : public ANS {
public:
	enum noise_relay_status_enum { NOISE_RELAY_OFF = 0, NOISE_RELAY_ON = 1, NOISE_RELAY_MAX = 2 };

	// The level reported for digital silence (no logarithm of zero).
	static constexpr int kSilenceFloor = -96;

	// Throws std::runtime_error when the noise relay line cannot be opened.
	AmbientNoiseSensor(const HD::ConfigFile& cfg, const std::string& extension);
	~AmbientNoiseSensor();
	AmbientNoiseSensor(const AmbientNoiseSensor&) = delete;
	AmbientNoiseSensor& operator=(const AmbientNoiseSensor&) = delete;

	void Sample();
	void Setup();
	void SetupSoundCapture();
	void SetupMulticastSender();
	// Root mean square of the first `frames` samples (all of a block by
	// default).
	double RMSConvert(const int16_t* buffer, unsigned frames = mem_buffer_size) const;
	// The level in whole dB below full scale of a block's RMS.
	static int LevelOf(double rms);
	void SendMulticastMessage(const std::string& message);
	void SetNoiseRelay(noise_relay_status_enum status);
	bool Ready() const { return m_interface_ready; }

	static constexpr unsigned mem_buffer_size = 16384;

private:
	int m_noise_relay_fd = -1;
	bool m_interface_ready = false;
	std::vector<int16_t> m_block;
	snd_pcm_t* m_capture_handle = nullptr;
	int m_outbound_mc_sd = -1;
	char m_loopch = 0;
	std::string m_extension;
};
