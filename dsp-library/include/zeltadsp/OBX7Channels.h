#pragma once
// Input and output strips of the call box (1701 chip type).
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "zeltadsp/CallBoxStrip.h"
#include "zeltadsp/ChannelLabel.h"
#include "zeltadsp/NoiseGate.h"
#include "zeltadsp/RecordArchives.h"

class InputChannelOBX7 : public ChannelLabel, public CallBoxStrip {
public:
	InputChannelOBX7(uint16_t volume, uint16_t noiseGate, uint16_t noiseGateTiming, uint16_t hp1,
			 uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t lp1, uint16_t lp2,
			 uint16_t lp3, uint16_t lp4, uint16_t levelIn, uint16_t levelOut);
	virtual ~InputChannelOBX7();
	InputChannelOBX7(const InputChannelOBX7&) = delete;
	InputChannelOBX7& operator=(const InputChannelOBX7&) = delete;

	// The call box's settings file saves the gate and both crossovers.
	NoiseGate* mNoiseGate() { return _NoiseGate.get(); }
	using CallBoxStrip::mHP;
	using CallBoxStrip::mLP;

	// Settings-file record: name, colour, volume, gate and both crossovers
	// ("JSON Error Input" at level 1).
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);

	// Combined response of the two crossovers: (Hz, dB).
	std::vector<std::pair<float, float>> mGetPlot(uint32_t points);

private:
	std::unique_ptr<NoiseGate> _NoiseGate;
};

class OutputChannelOBX7 : public ChannelLabel, public CallBoxStrip {
public:
	OutputChannelOBX7(uint16_t volume, uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4,
			  uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4, uint16_t levelIn,
			  uint16_t levelOut);
	virtual ~OutputChannelOBX7();
	OutputChannelOBX7(const OutputChannelOBX7&) = delete;
	OutputChannelOBX7& operator=(const OutputChannelOBX7&) = delete;

	// Settings-file record: name, colour and both crossovers; the volume
	// and meters are not kept ("JSON Error Input" at level 4).
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);

	using CallBoxStrip::mHP;
	using CallBoxStrip::mLP;
};
