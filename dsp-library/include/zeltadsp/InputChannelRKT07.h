#pragma once
// Input strip of the desk station: volume, a second volume, the talkback
// threshold, mute, meters and four peak meters. The chip type is chosen by
// the model.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zeltadsp/Mute.h"
#include "zeltadsp/PeakEnvelope.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/Volume.h"

class InputChannelRKT07 {
public:
	InputChannelRKT07(uint16_t volume, uint16_t volume2, uint16_t mute, uint16_t levelIn,
			  uint16_t levelOut, uint16_t peak1, uint16_t peak2, uint16_t peak3,
			  uint16_t peak4, uint16_t talkbackThreshold, bool is1701);
	virtual ~InputChannelRKT07();
	InputChannelRKT07(const InputChannelRKT07&) = delete;
	InputChannelRKT07& operator=(const InputChannelRKT07&) = delete;

	// The peak meters share one hold time and one decay rate: sets go to
	// every meter and return the last one's result (2 for none), gets
	// report the first meter.
	uint8_t mPeakEnvelopeArraySetHoldMS(uint16_t ms);
	uint16_t mPeakEnvelopeArrayGetHoldMS();
	uint8_t mPeakEnvelopeArraySetDecayKPS(uint16_t rate);
	uint16_t mPeakEnvelopeArrayGetDecayKPS();

	Volume* mVolume() { return _Volume.get(); }
	Volume* mTalkbackThreshold() { return _TalkbackThreshold.get(); }
	Mute* mMute() { return _Mute.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevelOut() { return _LevelOut.get(); }

	std::string mGetName() { return _Name; }
	uint8_t mSetName(std::string name);
	std::string mGetColor() { return _Color; }
	uint8_t mSetColor(std::string color);

private:
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<Volume> _Volume2;
	std::unique_ptr<Volume> _TalkbackThreshold;
	std::unique_ptr<Mute> _Mute;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _LevelOut;
	std::vector<std::unique_ptr<PeakEnvelope>> _PeakEnvelopes;
	std::string _Name;
	std::string _Color;
};
