#pragma once
// The M730 network speaker's DSP model, shared by its two DSP variants
// (m730v2, m730v3): input and output strips, speaker threshold, preamp,
// three notches and two named tunings of the output equaliser. The
// selected tuning is kept in the settings file and applied after every
// load, so it wins over the equaliser values stored there.
//
// One thread at a time (see SettingsModel).
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/EQChannel.h"
#include "zeltadsp/M730V2Channels.h"
#include "zeltadsp/Preset.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/Volume.h"

class M730Speaker : public zeltadsp::SettingsModel {
public:
	~M730Speaker() override;

	// Selects the tuning of that name (exact) and applies it: 0 a new
	// selection, 1 already selected (applied again all the same), 2 no such
	// name (nothing changes).
	uint8_t mSetPreset(std::string name);
	std::string mGetPreset() const { return _Preset->mGetPresetString(); }

	InputChannelM730V2* mIn1() { return _In1.get(); }
	Volume* mSpeakerThreshold() { return _SPThreshold.get(); }
	// For the configuration server's views and the tests.
	OutputChannelM730V2* mOut1() { return _Out1.get(); }

	// The words that differ between the variants.
	struct Addresses {
		uint16_t in1[8];   // volume, talkback threshold, two meters, four peak meters
		uint16_t out1[5];  // volume, first equaliser stage, two meters, high shelf
		uint16_t speakerThreshold;
	};

protected:
	M730Speaker(std::string topNode, int (*download)(), const Addresses& addresses, std::string settingsPath);

	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	void mApplyTuning();

	std::unique_ptr<InputChannelM730V2> _In1;
	std::unique_ptr<OutputChannelM730V2> _Out1;
	std::unique_ptr<Volume> _SPThreshold;
	std::unique_ptr<Preset> _Preset;
	std::unique_ptr<Volume> _Preamp;
	std::unique_ptr<EQNotch> _vNotch[3];
};
