/*
 * Extends the mixer input with a third source, AES, beside line and microphone. Choosing a mode
 * sets the audio switch, two GPIO select lines and the pre-gain together, then stores the mode.
 * The text form of mSetMode maps a mode name to the numeric form, which does the work, and the
 * constructor applies the starting mode the same way.
 */
#include "zeltadsp/MixerAESInputChannel.h"

namespace {

constexpr int16_t kMicPreGainDB = 24;
constexpr int16_t kFlatPreGainDB = 0;

}  // namespace

MixerAESInputChannel::MixerAESInputChannel(
	uint16_t volume, uint16_t signalPresent, uint16_t clip, uint16_t limiting, uint16_t levelIn,
	uint16_t level, uint16_t graphicEQ, uint16_t parametricEQ, uint16_t limiter,
	uint16_t limiterSecond, uint16_t clipLimit, uint16_t signalDetect, uint16_t mute,
	uint16_t compressor, uint16_t compressorTiming, uint16_t noiseGate, uint16_t noiseGateTiming,
	uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5, uint16_t hp6,
	uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4, uint16_t lp5, uint16_t lp6,
	uint32_t selectGpio, uint32_t phantomGpio, uint8_t gainDevice, uint16_t preGain,
	uint32_t aesSelectGpio, uint32_t inputGpio, uint16_t aesSwitch)
	: MixerInputChannel(volume, signalPresent, clip, limiting, levelIn, level, graphicEQ,
			    parametricEQ, limiter, limiterSecond, clipLimit, signalDetect, mute,
			    compressor, compressorTiming, noiseGate, noiseGateTiming, hp1, hp2, hp3,
			    hp4, hp5, hp6, lp1, lp2, lp3, lp4, lp5, lp6, selectGpio, phantomGpio,
			    gainDevice, preGain),
	  _AESSelectLine(std::make_unique<GPIOOUT>(aesSelectGpio)),
	  _InputLine(std::make_unique<GPIOIN>(inputGpio)),
	  _AESSwitch(std::make_unique<Switch>(aesSwitch, 1, false))
{
	_ModeList = "LINE,MIC,AES";
	// Applies the base's mode again, now that the AES line and switch exist, so that they match it
	// from the start.
	MixerAESInputChannel::mSetMode(_InputMode);
}

MixerAESInputChannel::~MixerAESInputChannel() = default;

// A mode above kModeAES is refused before a line or switch is touched.
uint8_t MixerAESInputChannel::mSetMode(uint8_t mode)
{
	if (mode > kModeAES)
		return eDSPReturnFailure;
	CLog::Write(1, "Mode %d\n", mode);
	_AESSwitch->mSetActive(mode == kModeAES ? 1 : 0);
	// Phantom power goes off in every mode, MIC included, so a caller that wants it must enable it
	// after the mode change.
	mEnablePhantom(false);
	switch (mode) {
	case kModeLine:
		_AESSelectLine->mSetValue(0);
		_SelectLine->mSetValue(1);
		_PreGain->mSetVoume(kFlatPreGainDB);
		_Mode = "LINE";
		break;
	case kModeMic:
		_AESSelectLine->mSetValue(0);
		_SelectLine->mSetValue(0);
		_PreGain->mSetVoume(kMicPreGainDB);
		_Mode = "MIC";
		break;
	default:
		// The analog select line is released before the digital one.
		_SelectLine->mSetValue(0);
		_AESSelectLine->mSetValue(1);
		_PreGain->mSetVoume(kFlatPreGainDB);
		_Mode = "AES";
		break;
	}
	return mStoreMode(mode);
}

// The match is exact, so "mic" or an empty string fails with no mode change.
uint8_t MixerAESInputChannel::mSetMode(std::string mode)
{
	CLog::Write(1, "Mode %s\n", mode.c_str());
	if (mode == "LINE")
		return mSetMode(kModeLine);
	if (mode == "MIC")
		return mSetMode(kModeMic);
	if (mode == "AES")
		return mSetMode(kModeAES);
	return eDSPReturnFailure;
}
