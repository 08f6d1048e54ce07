#pragma once
// DSP model of the desk station: one network-amplifier output strip, an
// input strip with the talkback threshold and peak meters, the speaker path
// (mute, limiter, volume, attenuation with slew, detector, mute read-back),
// the line output, a speaker threshold and a driver mute line.
//
// Built with its constructor by the program that needs it: downloads the
// program, builds the blocks, reads the AT line and sets the speaker
// limiter, attenuation and PoE mode from it, loads and rewrites the
// settings file (top node "krrkt07"; see SettingsModel), and then puts the
// station's fixed loudspeaker tuning on the output strip. The tuning is not
// saved until the next mSerialize; mDeserialize does not apply it again.
//
// "POEMode" is read from a file that holds it but never written. A speaker
// limit read from the file (at construction or by mDeserialize) never rises
// above the one this start's AT line allows.
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/GPIO.h"
#include "zeltadsp/GPIODriver.h"
#include "zeltadsp/InputChannelRKT07.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/OutputChannelZR.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Volume.h"
#include "zeltadsp/VolumeSlew.h"

class krrkt07 : public zeltadsp::SettingsModel {
public:
	explicit krrkt07(std::string settingsPath);
	~krrkt07() override;

	OutputChannelZR* mChannel() { return _Channel.get(); }
	Mute* mSpkMute() { return _SpkMute.get(); }
	Limiter* mSpkLimiter() { return _SpkLimiter.get(); }
	Volume* mSpkVol() { return _SpkVol.get(); }
	VolumeSlew* mSpkNegVol() { return _SpkNegVol.get(); }
	SignalDetect* mSpkSD() { return _SpkSD.get(); }
	ReadbackBool* mMuteRB() { return _MuteRB.get(); }
	Mute* mLineMute() { return _LineMute.get(); }
	Volume* mLineVol() { return _LineVol.get(); }
	InputChannelRKT07* mInputChannel() { return _InputChannel.get(); }
	Volume* mSpeakerThreshold() { return _SPThreshold.get(); }
	uint8_t mGetPOEMode() const { return _POEMode; }

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;
	void mAfterLoad() override;

private:
	void mApplyTuning();

	std::unique_ptr<OutputChannelZR> _Channel;
	std::unique_ptr<Mute> _SpkMute;
	std::unique_ptr<Limiter> _SpkLimiter;
	std::unique_ptr<Volume> _SpkVol;
	std::unique_ptr<VolumeSlew> _SpkNegVol;
	std::unique_ptr<GPIOIN> _AT;
	std::unique_ptr<SignalDetect> _SpkSD;
	std::unique_ptr<ReadbackBool> _MuteRB;
	std::unique_ptr<GPIODriver> _MuteGPIO;
	std::unique_ptr<Mute> _LineMute;
	std::unique_ptr<Volume> _LineVol;
	std::unique_ptr<InputChannelRKT07> _InputChannel;
	std::unique_ptr<Volume> _SPThreshold;
	uint8_t _POEMode = 0;
	// The speaker limit the AT line of this start allows.
	int8_t _SpkLimitCap = 0;
};
