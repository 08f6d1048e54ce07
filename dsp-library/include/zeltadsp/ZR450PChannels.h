/*
 * Builds each strip from a list of DSP addresses and ties its blocks to the strip's lifetime. The
 * output strip owns its blocks and hands out plain pointers to them; the input strip declares no
 * blocks itself and combines a label with the NetworkAmpInput base. Both can be saved to and
 * loaded from the settings file.
 */
#pragma once
// Input and output strips of the two-port network amplifier (1701 chip
// type).
#include <cstdint>
#include <memory>
#include <string>

#include "zeltadsp/ChannelLabel.h"
#include "zeltadsp/RecordArchives.h"
#include "zeltadsp/Crossover.h"
#include "zeltadsp/EQParametric5.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/NetworkAmpInput.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/Volume.h"

class InputChannelZR450P : public ChannelLabel, public NetworkAmpInput {
public:
	// Settings-file record ("JSON Error Input", level 1); raises no error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// Nine uint16_t values in a row: two swapped addresses still compile, so check the order at
	// each call.
	InputChannelZR450P(uint16_t volume, uint16_t signalPresent, uint16_t signalDetect,
			   uint16_t limiting, uint16_t limiter, uint16_t limiterSecond,
			   uint16_t levelIn, uint16_t levelOut, uint16_t mute, uint8_t gainDevice);
	virtual ~InputChannelZR450P();
	// Deleting the copies also suppresses the implicit moves, so containers have to hold strips by
	// pointer.
	InputChannelZR450P(const InputChannelZR450P&) = delete;
	InputChannelZR450P& operator=(const InputChannelZR450P&) = delete;
};

class OutputChannelZR450P : public ChannelLabel {
public:
	// Settings-file record ("JSON Error Input", level 4); raises no error.
	void save(cereal::JSONOutputArchive& ar);
	void load(cereal::JSONInputArchive& ar);
	// Here mute comes before levelIn and levelOut, while the input strip takes it after them.
	OutputChannelZR450P(uint16_t volume, uint16_t signalPresent, uint16_t signalDetect,
			    uint16_t hp1, uint16_t hp2, uint16_t hp3, uint16_t hp4, uint16_t hp5,
			    uint16_t hp6, uint16_t lp1, uint16_t lp2, uint16_t lp3, uint16_t lp4,
			    uint16_t lp5, uint16_t lp6, uint16_t parametricEQ, uint16_t mute,
			    uint16_t levelIn, uint16_t levelOut);
	virtual ~OutputChannelZR450P();
	OutputChannelZR450P(const OutputChannelZR450P&) = delete;
	OutputChannelZR450P& operator=(const OutputChannelZR450P&) = delete;

	// The accessors lend pointers: the strip keeps ownership, so callers must not delete them or
	// use them after the strip is gone.
	Volume* mVolume() { return _Volume.get(); }
	ReadbackBool* mSignalPresent() { return _SignalPresent.get(); }
	SignalDetect* mSignalDetect() { return _SignalDetect.get(); }
	CrossoverHP* mHP() { return _HP.get(); }
	CrossoverLP* mLP() { return _LP.get(); }
	EQParametric5* mEqParametric() { return _EqParametric.get(); }
	Mute* mMute() { return _Mute.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevelOut() { return _LevelOut.get(); }

private:
	// Members are constructed in this order, whatever the initializer list says, and destroyed in
	// reverse.
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<ReadbackBool> _SignalPresent;
	std::unique_ptr<SignalDetect> _SignalDetect;
	std::unique_ptr<CrossoverHP> _HP;
	std::unique_ptr<CrossoverLP> _LP;
	std::unique_ptr<EQParametric5> _EqParametric;
	std::unique_ptr<Mute> _Mute;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _LevelOut;
};
