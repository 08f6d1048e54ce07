#pragma once
// Mixer input that can also take digital (AES) audio: a third mode that
// routes the digital receiver in through a switch block and a board line.
#include <memory>
#include <string>

#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/Switch.h"

class MixerAESInputChannel : public MixerInputChannel {
public:
	static constexpr uint8_t kModeAES = 2;

	// The MixerInputChannel arguments, then the kernel GPIO numbers of the
	// AES select line and of an input line, and the AES switch address.
	MixerAESInputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip,
			     uint16_t limiting, uint16_t levelIn, uint16_t level,
			     uint16_t graphicEQ, uint16_t parametricEQ, uint16_t limiter,
			     uint16_t limiterSecond, uint16_t clipLimit, uint16_t signalDetect,
			     uint16_t mute, uint16_t compressor, uint16_t compressorTiming,
			     uint16_t noiseGate, uint16_t noiseGateTiming, uint16_t hp1,
			     uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5, uint16_t hp6,
			     uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4, uint16_t lp5,
			     uint16_t lp6, uint32_t selectGpio, uint32_t phantomGpio,
			     uint8_t gainDevice, uint16_t preGain, uint32_t aesSelectGpio,
			     uint32_t inputGpio, uint16_t aesSwitch);
	~MixerAESInputChannel() override;

	uint8_t mSetMode(uint8_t mode) override;
	// "LINE", "MIC" or "AES" (exact); other text 2.
	uint8_t mSetMode(std::string mode) override;

	// The mixer input's record, failures logged as "JSON Error AES Input".
	void save(cereal::JSONOutputArchive& ar) override;
	void load(cereal::JSONInputArchive& ar) override;

protected:
	std::unique_ptr<GPIOOUT> _AESSelectLine;
	// Kept with the strip; the strip itself never reads it.
	std::unique_ptr<GPIOIN> _InputLine;
	std::unique_ptr<Switch> _AESSwitch;
};
