/*
 * Base part of an input strip: it owns one control or meter object per DSP function and lends them
 * out as raw pointers, while derived strips supply the addresses.
 */
#pragma once
// Blocks that both network-amplifier inputs carry (1701 chip type):
// volume, limiter, signal detection, meters, analog input gain and mute.
#include <cstdint>
#include <memory>

#include "zeltadsp/Limiter.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/ReadbackBool.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/SignalDetect.h"
#include "zeltadsp/SignalGain.h"
#include "zeltadsp/Volume.h"

class NetworkAmpInput {
public:
	// Stays owned by the strip: callers must not delete it or keep it past the strip's life.
	Volume* mVolume() { return _Volume.get(); }
	Limiter* mLimiter() { return _Limiter.get(); }
	ReadbackBool* mSignalPresent() { return _SignalPresent.get(); }
	SignalDetect* mSignalDetect() { return _SignalDetect.get(); }
	ReadbackLevel* mLevelIn() { return _LevelIn.get(); }
	ReadbackLevel* mLevelOut() { return _LevelOut.get(); }
	SignalGain* mSignalGain1() { return _SignalGain.get(); }
	Mute* mMute() { return _Mute.get(); }

protected:
	// The first nine arguments run in the order of the InputChannelZR450P tables; all are
	// uint16_t, so a swapped pair still compiles.
	NetworkAmpInput(uint16_t volume, uint16_t signalPresent, uint16_t signalDetect,
			uint16_t limiting, uint16_t limiter, uint16_t limiterSecond,
			uint16_t levelIn, uint16_t levelOut, uint16_t mute, uint8_t gainDevice);
	// Protected and non-virtual, so outside code cannot delete a strip through this base.
	~NetworkAmpInput();
	NetworkAmpInput(const NetworkAmpInput&) = delete;
	NetworkAmpInput& operator=(const NetworkAmpInput&) = delete;

private:
	// Members are built in this order, not the constructor's argument order, and destroyed in
	// reverse.
	std::unique_ptr<Volume> _Volume;
	std::unique_ptr<Limiter> _Limiter;
	std::unique_ptr<ReadbackBool> _SignalPresent;
	std::unique_ptr<SignalDetect> _SignalDetect;
	std::unique_ptr<ReadbackLevel> _LevelIn;
	std::unique_ptr<ReadbackLevel> _LevelOut;
	std::unique_ptr<SignalGain> _SignalGain;
	std::unique_ptr<Mute> _Mute;
};
