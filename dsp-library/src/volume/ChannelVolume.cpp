/*
 * Base for channel volumes: it keeps gain and impedance, and runs fades on background threads
 * through the virtual mFade. Every fade carries a generation number, and raising the shared
 * counter makes older fades obsolete. Setters and open or close calls that need hardware return
 * failure until a derived class overrides them.
 */
#include "zeltadsp/ChannelVolume.h"

#include <cstdint>
#include <system_error>

ChannelVolume::ChannelVolume(platform::Clock& clock) : _clock(&clock) {}

ChannelVolume::~ChannelVolume()
{
	// By now the derived part is gone, so a derived class with its own mFade must call stopFades
	// in its own destructor.
	stopFades();
}

uint8_t ChannelVolume::mSetGain(int16_t g)
{
	_iGain = g;
	return eDSPReturnSuccess;
}

int16_t ChannelVolume::mGetGain()
{
	return _iGain;
}

int8_t ChannelVolume::mGetGainEnum()
{
	return static_cast<int8_t>(_uGainEnum);
}

uint8_t ChannelVolume::mSetGainWatt(eWatts)
{
	return eDSPReturnFailure;
}

uint8_t ChannelVolume::mSetGainDB(eDB)
{
	return eDSPReturnFailure;
}

uint8_t ChannelVolume::mSetGainVolt(eLine)
{
	return eDSPReturnFailure;
}

uint8_t ChannelVolume::mSetImpedance(eImpedance e)
{
	_eImp = e;
	return eDSPReturnSuccess;
}

eImpedance ChannelVolume::mGetImpedance()
{
	return _eImp;
}

uint8_t ChannelVolume::mOpenChannel(int, unsigned int)
{
	return eDSPReturnFailure;
}

uint8_t ChannelVolume::mOpenChannelAsync(int, unsigned int)
{
	return eDSPReturnFailure;
}

uint8_t ChannelVolume::mCloseChannel()
{
	return eDSPReturnFailure;
}

bool ChannelVolume::mIsChannelOpen()
{
	return _bIsOpen;
}

// The gain in dB is stored either way; the step number changes only if the step was accepted.
uint8_t ChannelVolume::mApplyStep(int16_t dB, bool accepted, uint8_t step)
{
	if (accepted)
		_uGainEnum = step;
	mSetGain(dB);
	return accepted ? eDSPReturnSuccess : eDSPReturnFailure;
}

// Clamps instead of wrapping: 40000 becomes 32767.
int16_t ChannelVolume::mLevel(long dB)
{
	if (dB < INT16_MIN)
		return INT16_MIN;
	if (dB > INT16_MAX)
		return INT16_MAX;
	return static_cast<int16_t>(dB);
}

// Call with fadesLock_ held. done is set as the thread's last act, so join hardly waits.
void ChannelVolume::reapFinished()
{
	for (auto it = fades_.begin(); it != fades_.end();) {
		if (it->done->load()) {
			it->thread.join();
			it = fades_.erase(it);
		} else {
			++it;
		}
	}
}

uint8_t ChannelVolume::mFade(int, unsigned int, uint32_t)
{
	return eDSPReturnFailure;
}

void ChannelVolume::startFade(int cut, unsigned int ms)
{
	// From here on, older fades no longer match the counter and end at their next check.
	const uint32_t generation = ++_gate->_vol_epoch;
	std::lock_guard lock(fadesLock_);
	reapFinished();
	auto done = std::make_shared<std::atomic<bool>>(false);
	try {
		std::thread t([this, cut, ms, generation, done] {
			mFade(cut, ms, generation);
			done->store(true);
		});
		fades_.push_back({std::move(t), done});
	} catch (const std::system_error&) {
		// No thread to fade on: open at once rather than stay silent.
		mFade(cut, 0, generation);
	}
}

void ChannelVolume::mWaitForFades()
{
	// Taking the list out under the lock lets the joins run without holding it. This waits for
	// fades to end; it does not cancel them.
	std::vector<Fade> running;
	{
		std::lock_guard lock(fadesLock_);
		running.swap(fades_);
	}
	for (auto& f : running)
		f.thread.join();
}

void ChannelVolume::stopFades()
{
	{
		// Under the step lock no fade can be between its check and its write, so none writes a
		// level after this block.
		std::lock_guard lock(_gate->_stepLock);
		++_gate->_vol_epoch;
	}
	mWaitForFades();
}
