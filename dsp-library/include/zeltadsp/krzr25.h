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
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/SpeakerLineModel.h"

class krzr25 : public SpeakerLineModel {
public:
	// The process-wide object; the first call decides the settings file
	// ("krzr25.json" in the working folder unless given).
	static krzr25* mGetInstance();
	static krzr25* mGetInstance(std::string settingsPath);

	explicit krzr25(std::string settingsPath);
	~krzr25() override;


protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	std::unique_ptr<GPIOIN> _AT;

	static zeltadsp::FirstInstance<krzr25> _kr;
};
