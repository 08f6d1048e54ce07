#pragma once
// Input and output strips of the call box (1701 chip type).
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "zeltadsp/NoiseGate.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/SimpleCrossover.h"
#include "zeltadsp/Volume.h"

class InputChannelOBX7 {
public:
	InputChannelOBX7(uint16_t volume, uint16_t noiseGate, uint16_t noiseGateTiming, uint16_t hp1,
			 uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t lp1, uint16_t lp2,
			 uint16_t lp3, uint16_t lp4, uint16_t levelIn, uint16_t levelOut);
	virtual ~InputChannelOBX7();
	InputChannelOBX7(const InputChannelOBX7&) = delete;
	InputChannelOBX7& operator=(const InputChannelOBX7&) = delete;

	// Combined response of the two crossovers: (Hz, dB).
	std::vector<std::pair<float, float>> mGetPlot(uint32_t points);

	Volume* mVolume() { return _Volume.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevelOut() { return _LevelOut.get(); }

	std::string mGetName() { return _Name; }
	uint8_t mSetName(std::string name);
	std::string mGetColor() { return _Color; }
	uint8_t mSetColor(std::string color);

private:
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<NoiseGate> _NoiseGate;
	std::unique_ptr<SimpleCrossover> _HP;
	std::unique_ptr<SimpleCrossover> _LP;
	std::string _Name;
	std::string _Color;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _LevelOut;
};

class OutputChannelOBX7 {
public:
	OutputChannelOBX7(uint16_t volume, uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4,
			  uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4, uint16_t levelIn,
			  uint16_t levelOut);
	virtual ~OutputChannelOBX7();
	OutputChannelOBX7(const OutputChannelOBX7&) = delete;
	OutputChannelOBX7& operator=(const OutputChannelOBX7&) = delete;

	Volume* mVolume() { return _Volume.get(); }
	SimpleCrossover* mHP() { return _HP.get(); }
	SimpleCrossover* mLP() { return _LP.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevelOut() { return _LevelOut.get(); }

	std::string mGetName() { return _Name; }
	uint8_t mSetName(std::string name);
	std::string mGetColor() { return _Color; }
	uint8_t mSetColor(std::string color);

private:
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<SimpleCrossover> _HP;
	std::unique_ptr<SimpleCrossover> _LP;
	std::string _Name;
	std::string _Color;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _LevelOut;
};
