#pragma once
// DSP model of the one-channel network amplifier: one output strip, the
// speaker and line outputs and a speaker power limit chosen by the AT line.
//
// Built on the first mGetInstance (or by its constructor): downloads the
// program, builds the blocks, reads the AT line once and sets the speaker
// limiter, the speaker attenuation and the PoE mode from it (never from the
// settings file), then loads and rewrites the settings file (top node
// "krzr25"; see SettingsModel for results and file handling).
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/OutputChannelZR.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/Volume.h"

class krzr25 : public zeltadsp::SettingsModel {
public:
	// The process-wide object; the first call decides the settings file
	// ("krzr25.json" in the working folder unless given).
	static krzr25* mGetInstance();
	static krzr25* mGetInstance(std::string settingsPath);

	explicit krzr25(std::string settingsPath);
	~krzr25() override;

	Mute* mSpkMute() { return _SpkMute.get(); }
	Mute* mLineMute() { return _LineMute.get(); }
	Volume* mSpkVolume() { return _SpkVol.get(); }
	Volume* mLineVolume() { return _LineVol.get(); }
	OutputChannelZR* mChannel1() { return _Channel.get(); }

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	std::unique_ptr<Mute> _SpkMute;
	std::unique_ptr<Mute> _LineMute;
	std::unique_ptr<OutputChannelZR> _Channel;
	std::unique_ptr<GPIOIN> _AT;
	std::unique_ptr<Limiter> _SpkLimiter;
	std::unique_ptr<Volume> _SpkVol;
	std::unique_ptr<Volume> _LineVol;
	std::unique_ptr<Volume> _SpkNegVol;
	uint8_t _POEMode = 0;

	static zeltadsp::FirstInstance<krzr25> _kr;
};
