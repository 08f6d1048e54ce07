#pragma once
// DSP model of the link speaker: one network-amplifier output strip, the
// speaker path (mute, limiter, volume, attenuation with slew, detector,
// mute read-back), the line output, a driver mute line and a mixer-point
// ducker. Built with its constructor by the program that needs it: it
// downloads the program, builds the blocks, then loads and rewrites the
// settings file (top node "krlnk25p2"; see SettingsModel).
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/CompressorRMS.h"
#include "zeltadsp/GPIODriver.h"
#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/OutputChannelZR.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Volume.h"
#include "zeltadsp/VolumeSlew.h"

class ZeltaDSPIOCTRL;

// Four mixer points with a side-chain compressor. The levels live only
// here: they are not saved and start at initial_vol at every start.
class MixerDucker {
public:
	struct NxMMixer {
		uint8_t addr;
		int16_t db;
	};
	static constexpr int16_t initial_vol = -20;

	MixerDucker();
	~MixerDucker();
	MixerDucker(const MixerDucker&) = delete;
	MixerDucker& operator=(const MixerDucker&) = delete;

	// Point index 0 to 3 (else 2, nothing changes). A level outside
	// min_input_db to max_input_db is replaced by initial_vol, with
	// "db out of range" on standard error; the word written is also shown
	// there (in hexadecimal, the stream's format left as it was). 2 when
	// the write failed, else 0.
	uint8_t set_in_mixer_db(int16_t db, uint8_t index);
	// The level of point index; 2 for an index above 3.
	int16_t get_in_mixer_db(uint8_t index);

private:
	std::unique_ptr<CompressorRMS> _comp;
	ZeltaDSPIOCTRL* _DSP;
	std::array<NxMMixer, 4> inputs;
	int8_t max_input_db = 6;
	int8_t min_input_db = -30;
};

class krlnk25p2 : public zeltadsp::SettingsModel {
public:
	explicit krlnk25p2(std::string settingsPath);
	~krlnk25p2() override;

	Mute* mSpkMute() { return _SpkMute.get(); }
	VolumeSlew* mSpkNegVol() { return _SpkNegVol.get(); }
	Volume* mSpkVol() { return _SpkVol.get(); }
	Limiter* mSpkLimiter() { return _SpkLimiter.get(); }
	SignalDetect* mSpkSD() { return _SpkSD.get(); }
	ReadbackBool* mMuteRB() { return _MuteRB.get(); }
	Mute* mLineMute() { return _LineMute.get(); }
	Volume* mLineVol() { return _LineVol.get(); }
	OutputChannelZR* mChannel() { return _Channel.get(); }
	MixerDucker* mMixerDucker() { return _MixerDucker.get(); }

protected:
	void mSaveRecord(zeltadsp::record::Out& ar) override;
	void mLoadRecord(zeltadsp::record::In& ar) override;

private:
	std::unique_ptr<MixerDucker> _MixerDucker;
	std::unique_ptr<OutputChannelZR> _Channel;
	std::unique_ptr<Mute> _SpkMute;
	std::unique_ptr<Limiter> _SpkLimiter;
	std::unique_ptr<Volume> _SpkVol;
	std::unique_ptr<VolumeSlew> _SpkNegVol;
	std::unique_ptr<SignalDetect> _SpkSD;
	std::unique_ptr<ReadbackBool> _MuteRB;
	std::unique_ptr<GPIODriver> _MuteGPIO;
	std::unique_ptr<Mute> _LineMute;
	std::unique_ptr<Volume> _LineVol;
};
