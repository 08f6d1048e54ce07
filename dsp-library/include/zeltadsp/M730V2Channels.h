#pragma once
// Input and output strips of the network speakers (1701 chip type).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zeltadsp/ChannelLabel.h"
#include "zeltadsp/EQChannel.h"
#include "zeltadsp/EQVector.h"
#include "zeltadsp/PeakEnvelopeArray.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/RecordArchives.h"
#include "zeltadsp/Volume.h"

class InputChannelM730V2 : public ChannelLabel, public PeakEnvelopeArray {
public:
	InputChannelM730V2(uint16_t volume, uint16_t talkbackThreshold, uint16_t levelIn,
			   uint16_t levelOut, uint16_t peak1, uint16_t peak2, uint16_t peak3,
			   uint16_t peak4);
	virtual ~InputChannelM730V2();
	InputChannelM730V2(const InputChannelM730V2&) = delete;
	InputChannelM730V2& operator=(const InputChannelM730V2&) = delete;

	// Settings-file record: name, colour, both volumes and the first peak
	// meter, which a load copies into all four ("JSON Error Input" at
	// level 1).
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);

	Volume* mVolume() { return _Volume.get(); }
	Volume* mTalkbackThreshold() { return _TalkbackThreshold.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevelOut() { return _LevelOut.get(); }

private:
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<Volume> _TalkbackThreshold;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _LevelOut;
};

class OutputChannelM730V2 : public ChannelLabel {
public:
	// Four parametric stages from eqStages on; the high shelf starts flat
	// and disabled.
	OutputChannelM730V2(uint16_t volume, uint16_t eqStages, uint16_t levelIn, uint16_t levelOut,
			    uint16_t highShelf);
	virtual ~OutputChannelM730V2();
	OutputChannelM730V2(const OutputChannelM730V2&) = delete;
	OutputChannelM730V2& operator=(const OutputChannelM730V2&) = delete;

	// Settings-file record: name, colour, the four stages and the high
	// shelf; the volume and meters are not kept ("JSON Error Input" at
	// level 4).
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);

	Volume* mVolume() { return _Volume.get(); }
	EQVector* mEqVector() { return _EQStages.get(); }
	EQHighShelf* mHighShelf() { return _HighShelf.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevelOut() { return _LevelOut.get(); }

private:
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<EQVector> _EQStages;
	std::unique_ptr<EQHighShelf> _HighShelf;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _LevelOut;
};
