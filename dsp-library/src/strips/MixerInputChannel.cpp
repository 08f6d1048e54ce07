/*
 * Runs an analog input strip that switches between line and microphone, driving a select pin, a
 * phantom power pin and a pre-gain stage on top of the generic InputChannel. A mode change given
 * as number or text ends in mSelectMode, which drops phantom power, moves the select pin, sets the
 * pre-gain and only then stores the new mode. Phantom power can be raised only while microphone
 * mode is stored, so callers must select the mode first and phantom second.
 */
#include "zeltadsp/MixerInputChannel.h"

#include <utility>

namespace {

constexpr int16_t kMicPreGainDB = 24;
constexpr int16_t kLinePreGainDB = 0;

}  // namespace

MixerInputChannel::MixerInputChannel(uint16_t volume, uint16_t signalPresent, uint16_t clip,
				     uint16_t limiting, uint16_t levelIn, uint16_t level,
				     uint16_t graphicEQ, uint16_t parametricEQ, uint16_t limiter,
				     uint16_t limiterSecond, uint16_t clipLimit, uint16_t signalDetect,
				     uint16_t mute, uint16_t compressor, uint16_t compressorTiming,
				     uint16_t noiseGate, uint16_t noiseGateTiming, uint16_t hp1,
				     uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5,
				     uint16_t hp6, uint16_t lp1, uint16_t lp2, uint16_t lp3,
				     uint16_t lp4, uint16_t lp5, uint16_t lp6, uint32_t selectGpio,
				     uint32_t phantomGpio, uint8_t gainDevice, uint16_t preGain)
	: InputChannel(volume, signalPresent, clip, limiting, levelIn, level, graphicEQ, parametricEQ,
		       limiter, limiterSecond, clipLimit, signalDetect, mute, compressor, compressorTiming,
		       noiseGate, noiseGateTiming, hp1, hp2, hp3, hp4, hp5, hp6, lp1, lp2, lp3, lp4, lp5,
		       lp6),
	  _PhantomLine(std::make_unique<GPIOOUT>(phantomGpio)),
	  _SelectLine(std::make_unique<GPIOOUT>(selectGpio)),
	  _InputMode(kModeLine),
	  _PhantomEnabled(false),
	  _SignalGain(std::make_unique<SignalGain>(gainDevice)),
	  _PreGain(std::make_unique<Volume>(preGain, 0, false, true))
{
	// _InputMode already holds line mode here, so the mode call below takes the non-microphone
	// path of mEnablePhantom and leaves the strip's mute alone.
	_ModeList = "LINE,MIC";
	// Not virtual here: a derived strip sets its own mode once it is built.
	MixerInputChannel::mSetMode(kModeLine);
}

MixerInputChannel::~MixerInputChannel() = default;

uint8_t MixerInputChannel::mStoreMode(uint8_t mode)
{
	// The comparison has to come before the store. Selecting the same mode again reports no
	// update, although the pins and the pre-gain have been written again.
	const uint8_t result = mode == _InputMode ? eDSPReturnNoUpdate : eDSPReturnSuccess;
	_InputMode = mode;
	return result;
}

// selectLevel is passed in because the pin polarity differs between strips: this class uses 0 for
// microphone, PWInputChannel uses 1.
uint8_t MixerInputChannel::mSelectMode(uint8_t mode, uint16_t selectLevel)
{
	// Runs while the previous mode is still stored, so leaving microphone
	// mode switches phantom power off behind the mute.
	mEnablePhantom(false);
	_SelectLine->mSetValue(selectLevel);
	if (mode == kModeMic) {
		_PreGain->mSetVoume(kMicPreGainDB);
		_Mode = "MIC";
	} else {
		_PreGain->mSetVoume(kLinePreGainDB);
		_Mode = "LINE";
	}
	return mStoreMode(mode);
}

uint8_t MixerInputChannel::mSetMode(uint8_t mode)
{
	// An out-of-range mode is refused before any pin moves, so the strip keeps its mode and its
	// phantom power.
	if (mode > kModeMic)
		return eDSPReturnFailure;
	CLog::Write(1, "Mode %d\n", mode);
	return mSelectMode(mode, mode == kModeMic ? 0 : 1);
}

uint8_t MixerInputChannel::mSetMode(std::string mode)
{
	CLog::Write(1, "Mode %s\n", mode.c_str());
	if (mode == "LINE")
		return mSetMode(kModeLine);
	if (mode == "MIC")
		return mSetMode(kModeMic);
	return eDSPReturnFailure;
}

uint8_t MixerInputChannel::mGetMode()
{
	return _InputMode;
}

std::string MixerInputChannel::mGetModeString()
{
	return _Mode;
}

uint8_t MixerInputChannel::mEnablePhantom(bool on)
{
	// Outside microphone mode even a request to switch off returns failure, but the pin is still
	// forced to 0 and the pre-gain to the line value.
	if (_InputMode != kModeMic) {
		_PhantomEnabled = false;
		_PhantomLine->mSetValue(0);
		_PreGain->mSetVoume(kLinePreGainDB);
		return eDSPReturnFailure;
	}
	// The switch-on/off thump must not reach the output.
	const bool wasMuted = _Mute->mGetMute();
	_Mute->mSetMute(true);
	_PhantomLine->mSetValue(on ? 1 : 0);
	// The gain goes opposite to the power: 0 dB with phantom on, 24 dB with it off.
	_PreGain->mSetVoume(on ? kLinePreGainDB : kMicPreGainDB);
	_Mute->mSetMute(wasMuted);
	const uint8_t result = on == _PhantomEnabled ? eDSPReturnNoUpdate : eDSPReturnSuccess;
	_PhantomEnabled = on;
	return result;
}
