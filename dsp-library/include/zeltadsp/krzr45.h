#pragma once
// DSP model of the network amplifier with a local line input: one output
// strip, one input strip, the speaker and line outputs, the source switch
// and a speaker power limit chosen by the PoE class the supply granted.
//
// Built on the first mGetInstance (or by its constructor): downloads the
// program, builds the blocks, sets the source switch to its default
// position, reads the PoE class once and sets the speaker limiter and
// attenuation from it (never from the settings file), then loads and
// rewrites the settings file (top node "krzr45"; see SettingsModel).
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/FirstInstance.h"
#include "zeltadsp/GPIO.h"
#include "zeltadsp/InputChannelZR.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/OutputChannelZR.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/Switch.h"
#include "zeltadsp/Volume.h"

class krzr45 : public zeltadsp::SettingsModel {
public:
	// The process-wide object; the first call decides the settings file
	// ("krzr45.json" in the working folder unless given).
	static krzr45* mGetInstance();
	static krzr45* mGetInstance(std::string settingsPath);

	explicit krzr45(std::string settingsPath);
	~krzr45() override;

	Mute* mSpkMute() { return _SpkMute.get(); }
	Mute* mLineMute() { return _LineMute.get(); }
	Volume* mSpkVolume() { return _SpkVol.get(); }
	Volume* mLineVolume() { return _LineVol.get(); }
	OutputChannelZR* mChannel1() { return _Channel.get(); }
	InputChannelZR* mInput1() { return _Input.get(); }

	// Reads the class lines and stores the class; the limits set at
	// construction are not changed by a later call.
	uint8_t mGetPOEMode();
	// True while the chip's source switch is at its default position 0 (or
	// at none); false at the network position.
	bool mGetSWPosNet();

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	std::unique_ptr<Mute> _SpkMute;
	std::unique_ptr<Mute> _LineMute;
	std::unique_ptr<OutputChannelZR> _Channel;
	std::unique_ptr<InputChannelZR> _Input;
	std::unique_ptr<GPIOIN> _T0;
	std::unique_ptr<GPIOIN> _T1;
	std::unique_ptr<GPIOIN> _T2;
	std::unique_ptr<Limiter> _SpkLimiter;
	std::unique_ptr<Volume> _SpkVol;
	std::unique_ptr<Volume> _LineVol;
	std::unique_ptr<Volume> _SpkNegVol;
	uint8_t _POEMode = 0;
	std::unique_ptr<Switch> _InSw;

	static zeltadsp::FirstInstance<krzr45> _kr;
};
