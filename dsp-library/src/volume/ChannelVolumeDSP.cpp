/*
 * Drives one channel through two DSP blocks: the gain block holds its level, the cut block mutes,
 * opens and fades it. Opening and closing raise the epoch in the gate. A fade carries the epoch it
 * was started with and gives up once the two differ, so the latest request wins.
 */
#include "zeltadsp/ChannelVolumeDSP.h"
#include "zeltadsp/CLog.h"
#include "zeltadsp/Volume.h"

#include "ModelSteps.h"

#include <chrono>

namespace {
constexpr int16_t kMuted = -144;
}

ChannelVolumeDSP::ChannelVolumeDSP(uint16_t uAddress, uint16_t uAddressCut, int16_t iGain, bool is1701,
				   platform::Clock& clock)
	: ChannelVolume(clock)
{
	CLog::Write(1, "DSP Volume Init\n");
	_cut = std::make_shared<Volume>(uAddressCut, kMuted, is1701, false);
	_gain = std::make_unique<Volume>(uAddress, iGain, is1701, false);
	_iGain = iGain;
}

ChannelVolumeDSP::~ChannelVolumeDSP()
{
	// A fade runs this class's mFade, so it must end before this part of the object goes.
	stopFades();
}

uint8_t ChannelVolumeDSP::mSetGain(int16_t dB)
{
	_iGain = dB;
	_gain->mSetVoume(dB);
	return eDSPReturnSuccess;
}

uint8_t ChannelVolumeDSP::mOpenChannel(int cut, unsigned int ms)
{
	return mFade(cut, ms, ++_gate->_vol_epoch);
}

uint8_t ChannelVolumeDSP::mFade(int cut, unsigned int ms, uint32_t generation)
{
	CLog::Write(1, "Gain: %i \n", static_cast<int>(_iGain));
	CLog::Write(1, "Cut: %i \n", cut);
	if (ms > kFadeSteps) {
		const auto step = std::chrono::milliseconds(ms / kFadeSteps);
		for (int i = 0; i < kFadeSteps; ++i) {
			{
				// Test and write share one lock, which is free during the sleep: a close either
				// ends the fade at this test or mutes after this write.
				std::lock_guard lock(_gate->_stepLock);
				if (_gate->_vol_epoch.load() != generation)
					return eDSPReturnSuccess;
				// Climbs by one from cut - kFadeSteps to cut - 1; the write after the loop sets
				// cut itself.
				const long level = static_cast<long>(cut) - kFadeSteps + i;
				CLog::Write(1, "Level: %i i: %i\n", static_cast<int>(level), i);
				// Levels below the block's range write silence.
				_cut->mSetVoume(mLevel(level));
			}
			_clock->sleepFor(step);
		}
	}
	CLog::Write(1, "Level: %i \n", cut);
	std::lock_guard lock(_gate->_stepLock);
	if (_gate->_vol_epoch.load() != generation)
		return eDSPReturnSuccess;
	_cut->mSetVoume(mLevel(cut));
	_bIsOpen = true;
	CLog::Write(1, "Open Done\n");
	return eDSPReturnSuccess;
}

uint8_t ChannelVolumeDSP::mOpenChannelAsync(int cut, unsigned int ms)
{
	CLog::Write(1, "Open Async\n");
	startFade(cut, ms);
	return eDSPReturnSuccess;
}

uint8_t ChannelVolumeDSP::mCloseChannel()
{
	std::lock_guard lock(_gate->_stepLock);
	++_gate->_vol_epoch;
	_cut->mSetVoume(kMuted);
	_bIsOpen = false;
	return eDSPReturnSuccess;
}

void ChannelVolumeDSP::mShareCutBlock(ChannelVolumeDSP& owner)
{
	// The gate must go with the block, or a close here would not stop the owner's fade. No lock
	// covers the swap, so do it before any fade starts.
	_cut = owner._cut;
	_gate = owner._gate;
}

uint8_t ChannelVolumeDSP::mSetLineLevel(eLine step)
{
	if (_eChType != eCHTypeVolt)
		return eDSPReturnFailure;
	auto s = modelsteps::lineLevel(static_cast<unsigned>(step));
	return mApplyStep(s.dB, s.accepted, s.recorded);
}
