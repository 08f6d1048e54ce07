#pragma once
// Blocks that both call-box strips carry (1701 chip type): volume, a
// high-pass and a low-pass four-stage crossover (both starting disabled)
// and the meters.
#include <cstdint>
#include <memory>

#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/SimpleCrossover.h"
#include "zeltadsp/Volume.h"

class CallBoxStrip {
public:
	Volume* mVolume() { return _Volume.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevelOut() { return _LevelOut.get(); }

protected:
	CallBoxStrip(uint16_t volume, uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4,
		     uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4, uint16_t levelIn,
		     uint16_t levelOut);
	~CallBoxStrip();
	CallBoxStrip(const CallBoxStrip&) = delete;
	CallBoxStrip& operator=(const CallBoxStrip&) = delete;

	SimpleCrossover* mHP() { return _HP.get(); }
	SimpleCrossover* mLP() { return _LP.get(); }

private:
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<SimpleCrossover> _HP;
	std::unique_ptr<SimpleCrossover> _LP;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _LevelOut;
};
