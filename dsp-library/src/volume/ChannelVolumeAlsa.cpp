/*
 * Sets a channel's volume through an ALSA mixer element, starting at 0 and rising in steps when
 * opened. Opening, closing and background fades share a generation counter and a step lock, so the
 * latest request wins.
 */
#include "zeltadsp/ChannelVolumeAlsa.h"
#include "zeltadsp/AlsaMixer.h"
#include "zeltadsp/CLog.h"

#include <chrono>

ChannelVolumeAlsa::ChannelVolumeAlsa(std::string sAlsaCard, std::string sAlsaParam,
				     snd_mixer_selem_channel_id_t iAlsaCh, int16_t iGain, platform::Clock& clock)
	: ChannelVolume(clock), _sElement(std::move(sAlsaParam)), _sCard(std::move(sAlsaCard)), _eChannel(iAlsaCh)
{
	_iGain = iGain;
	CLog::Write(1, "Card: %s PCM: %s\n", _sCard.c_str(), _sCard.c_str());
	SetElemVolume(0);
}

ChannelVolumeAlsa::~ChannelVolumeAlsa()
{
	// Must happen here, while the members that mFade uses still exist.
	stopFades();
}

uint8_t ChannelVolumeAlsa::SetElemVolume(long value)
{
	auto r = AlsaMixer::inForce().setPlaybackVolume(_sCard, _sElement, static_cast<int>(_eChannel), value);
	return r == platform::MixerResult::Done ? eDSPReturnSuccess : eDSPReturnFailure;
}

// Blocks the caller for the whole fade and overrides any fade already running.
uint8_t ChannelVolumeAlsa::mOpenChannel(int cut, unsigned int ms)
{
	return mFade(cut, ms, ++_gate->_vol_epoch);
}

uint8_t ChannelVolumeAlsa::mFade(int cut, unsigned int ms, uint32_t generation)
{
	CLog::Write(1, "Card: %s PCM: %s CH: %i\n", _sCard.c_str(), _sCard.c_str(), static_cast<int>(_eChannel));
	// Two element units per dB.
	const long target = static_cast<long>(_iGain) + 2L * cut;
	// Shorter times jump straight to the target; longer ones give a step of at least 1 ms.
	if (ms > kFadeSteps) {
		const auto step = std::chrono::milliseconds(ms / kFadeSteps);
		for (int i = 0; i < kFadeSteps; ++i) {
			{
				std::lock_guard lock(_gate->_stepLock);
				// A newer request has taken over, which is not an error.
				if (_gate->_vol_epoch.load() != generation)
					return eDSPReturnSuccess;
				// Rises two units per step and ends just below the target: for 88 the last step
				// writes 86.
				const long value = target - 2L * kFadeSteps + 2L * i;
				CLog::Write(1, "Level: %i i: %i\n", static_cast<int>(value), i);
				SetElemVolume(value);
			}
			// Sleeping without the lock lets a close get in between steps.
			_clock->sleepFor(step);
		}
	}
	std::lock_guard lock(_gate->_stepLock);
	if (_gate->_vol_epoch.load() != generation)
		return eDSPReturnSuccess;
	SetElemVolume(target);
	_bIsOpen = true;
	return eDSPReturnSuccess;
}

uint8_t ChannelVolumeAlsa::mOpenChannelAsync(int cut, unsigned int ms)
{
	startFade(cut, ms);
	return eDSPReturnSuccess;
}

uint8_t ChannelVolumeAlsa::mCloseChannel()
{
	std::lock_guard lock(_gate->_stepLock);
	// Keeps a running fade from raising the level again after the channel is closed.
	++_gate->_vol_epoch;
	SetElemVolume(0);
	_bIsOpen = false;
	return eDSPReturnSuccess;
}

void AlsaSetLine()
{
	AlsaMixer::inForce().setPlaybackVolume("default", "LO Driver Gain", platform::Mixer::AllChannels, 6);
}
