#pragma once
// Follows ambient-noise sensors: drains their reports without waiting,
// keeps a running average per followed sensor and tells the personality by
// how much to raise each output.
#include "ANS.h"
#include "CircularBuffer.h"

#include <memory>
#include <string>
#include <vector>

class ANSListener : public ANS {
public:
	struct AmbientNoise {
		double ambientNoise = 0;  // dB
		std::string extension;
	};

	// One report buffer per channel, so at most this many channels.
	static constexpr unsigned kMaxChannels = 4;
	// The level a sensor is taken at before it reported, and when silent.
	static constexpr int kQuietLevel = -48;

	ANSListener(const HD::ConfigFile& cfg, unsigned numChannels);
	~ANSListener();
	ANSListener(const ANSListener&) = delete;
	ANSListener& operator=(const ANSListener&) = delete;

	std::vector<AmbientNoise> GetAmbientNoise(bool runningAverage);
	int GetAdjustmentVolume(int ambientNoise, unsigned port);
	int GetUnaveragedAdjustmentVolume(unsigned port);
	unsigned GetNumListeners() const { return static_cast<unsigned>(m_extension.size()); }
	const std::vector<unsigned>& GetListeningPorts() const { return m_listening_port; }

	int GetCurrentAdjustment(unsigned ch);
	void SetCurrentAdjustment(int v, unsigned ch);
	void SetMaximumBoost(int v, unsigned ch);
	int GetMaximumBoost(unsigned ch);
	void SetAmbientNoiseThreshold(int v, unsigned ch);
	int GetAmbientNoiseThreshold(unsigned ch);
	void SetAdjustmentVolume(unsigned v, unsigned ch);
	void SetSampleLength(unsigned v, unsigned ch);
	unsigned GetSampleLength(unsigned ch);
	void SetBaseVolume(unsigned v, unsigned ch);
	int GetBaseVolume(unsigned ch);
	void SetExtension(const std::string& ext);
	unsigned GetExtensionChannelAssociation(unsigned ext) const;
	unsigned GetExtensionFromChannel(unsigned ch) const;
	int CalculateLevelAboveThreshold(int level, unsigned ch);

	std::string GetIPAddress() const { return m_ip_addr; }
	unsigned GetPort() const { return m_port; }
	bool Enabled() const { return m_enable; }
	void Disable() { m_enable = false; }

private:
	bool ChannelOk(unsigned ch, const char* operation, const char* what = "channel") const;
	void OpenSocket();

	std::vector<unsigned> m_listening_port;
	std::vector<std::string> m_extension;
	int m_mc_fd = -1;
	std::unique_ptr<CircularBuffer<int>> m_sampleBuffer[kMaxChannels];
	std::vector<int> m_base_volume, m_threshold, m_max_boost, m_adjustment_volume;
	std::vector<unsigned> m_sample_length;
	unsigned m_num_channels = 0;
	bool m_enable = false;
	std::vector<int> m_current_adjustment;
};
