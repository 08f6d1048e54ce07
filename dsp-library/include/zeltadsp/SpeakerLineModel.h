#pragma once
// What the one-channel network amplifiers (krzr25, krzr45) have in common:
// one output strip and the speaker and line outputs with their mutes,
// volumes, speaker limiter and speaker attenuation, and the PoE mode the
// last start measured.
//
// Threads: none of its own and no locks; one caller thread at a time.
#include <cstdint>
#include <memory>

#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/OutputChannelZR.h"
#include "zeltadsp/SettingsModel.h"
#include "zeltadsp/Volume.h"

class SpeakerLineModel : public zeltadsp::SettingsModel {
public:
	Mute* mSpkMute() { return _SpkMute.get(); }
	Mute* mLineMute() { return _LineMute.get(); }
	Volume* mSpkVolume() { return _SpkVol.get(); }
	Volume* mLineVolume() { return _LineVol.get(); }
	OutputChannelZR* mChannel1() { return _Channel.get(); }

protected:
	using zeltadsp::SettingsModel::SettingsModel;

	std::unique_ptr<Mute> _SpkMute;
	std::unique_ptr<Mute> _LineMute;
	std::unique_ptr<OutputChannelZR> _Channel;
	std::unique_ptr<Limiter> _SpkLimiter;
	std::unique_ptr<Volume> _SpkVol;
	std::unique_ptr<Volume> _LineVol;
	std::unique_ptr<Volume> _SpkNegVol;
	uint8_t _POEMode = 0;
};
