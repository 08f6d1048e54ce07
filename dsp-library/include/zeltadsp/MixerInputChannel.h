#pragma once
// Input of the mixer amplifier: an input strip with line and microphone
// modes, phantom power and an analog input gain. The mode and phantom
// power are board lines; a pre-gain block makes up the microphone level.
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/GPIO.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/SignalGain.h"
#include "zeltadsp/Volume.h"

class MixerInputChannel : public InputChannel {
public:
	static constexpr uint8_t kModeLine = 0;
	static constexpr uint8_t kModeMic = 1;

	// The 29 InputChannel addresses, then the kernel GPIO numbers of the
	// line/microphone select and phantom-power lines, the gain's IIO device
	// and the pre-gain address. Starts in line mode.
	MixerInputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting,
			  uint16_t levelIn, uint16_t level, uint16_t graphicEQ,
			  uint16_t parametricEQ, uint16_t limiter, uint16_t limiterSecond,
			  uint16_t clipLimit, uint16_t signalDetect, uint16_t mute,
			  uint16_t compressor, uint16_t compressorTiming, uint16_t noiseGate,
			  uint16_t noiseGateTiming, uint16_t hp1, uint16_t hp2, uint16_t hp3,
			  uint16_t hp4, uint16_t hp5, uint16_t hp6, uint16_t lp1, uint16_t lp2,
			  uint16_t lp3, uint16_t lp4, uint16_t lp5, uint16_t lp6, uint32_t selectGpio,
			  uint32_t phantomGpio, uint8_t gainDevice, uint16_t preGain);
	~MixerInputChannel() override;

	// 2 out of range, 1 the mode was already set, 0 changed.
	virtual uint8_t mSetMode(uint8_t mode);
	// "LINE" or "MIC" (exact); other text 2.
	virtual uint8_t mSetMode(std::string mode);
	virtual uint8_t mGetMode();
	virtual std::string mGetModeString();

	// Only in microphone mode (2 otherwise, and phantom power is forced
	// off); 1 unchanged, 0 changed.
	uint8_t mEnablePhantom(bool on);
	bool mGetPhantomEnable() { return _PhantomEnabled; }

	SignalGain* mSignalGain() { return _SignalGain.get(); }

	// Settings-file record: the input strip's members, the gain, the mode,
	// the modes offered and phantom power ("JSON Error Mixer Input" at
	// level 1). A load applies the mode first, then phantom power.
	void save(cereal::JSONOutputArchive& ar) override;
	void load(cereal::JSONInputArchive& ar) override;

protected:
	// The record without its log line; false when a member failed.
	bool mSaveMixerStrip(cereal::JSONOutputArchive& ar);
	bool mLoadMixerStrip(cereal::JSONInputArchive& ar);

	// Line or microphone mode with the select line at selectLevel: phantom
	// power off, select line, pre-gain and mode text; returns the result
	// of mSetMode.
	uint8_t mSelectMode(uint8_t mode, uint16_t selectLevel);
	// Stores the mode: 1 when it was already set, else 0.
	uint8_t mStoreMode(uint8_t mode);

	std::unique_ptr<GPIOOUT> _PhantomLine;
	std::unique_ptr<GPIOOUT> _SelectLine;
	uint8_t _InputMode;
	bool _PhantomEnabled;
	std::unique_ptr<SignalGain> _SignalGain;
	std::unique_ptr<Volume> _PreGain;
};
