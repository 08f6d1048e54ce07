#pragma once
// Input strip of the desk station: volume, a second volume, the talkback
// threshold, mute, meters and four peak meters. The chip type is chosen by
// the model.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zeltadsp/ChannelLabel.h"
#include "zeltadsp/RecordArchives.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/PeakEnvelopeArray.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/Volume.h"

class InputChannelRKT07 : public ChannelLabel, public PeakEnvelopeArray {
public:
	// Settings-file record; raises no error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	InputChannelRKT07(uint16_t volume, uint16_t volume2, uint16_t mute, uint16_t levelIn,
			  uint16_t levelOut, uint16_t peak1, uint16_t peak2, uint16_t peak3,
			  uint16_t peak4, uint16_t talkbackThreshold, bool is1701);
	virtual ~InputChannelRKT07();
	InputChannelRKT07(const InputChannelRKT07&) = delete;
	InputChannelRKT07& operator=(const InputChannelRKT07&) = delete;

	Volume* mVolume() { return _Volume.get(); }
	Volume* mTalkbackThreshold() { return _TalkbackThreshold.get(); }
	Mute* mMute() { return _Mute.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevelOut() { return _LevelOut.get(); }

private:
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<Volume> _Volume2;
	std::unique_ptr<Volume> _TalkbackThreshold;
	std::unique_ptr<Mute> _Mute;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _LevelOut;
};
