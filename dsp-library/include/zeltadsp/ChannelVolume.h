#pragma once
// The output level stage of one audio output. The hardware level (gain) is
// chosen by a step setter; opening plays the channel at a volume, with a
// fade that may run on a thread of its own; closing mutes at once.
//
// Fades and the owner meet on the channel's gate: every open and close
// takes a new generation when it is asked for (an asynchronous open on the
// caller's thread, not when its fade thread starts), and a fade writes a
// step only while its generation is still the newest, checked and written
// under the gate's step lock. So the newest request wins, and after a close
// no older fade writes again.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "zeltadsp/VolumeTypes.h"
#include "zeltadsp/eDSPReturn.h"

class ChannelVolume {
public:
	explicit ChannelVolume(platform::Clock& clock = platform::clock());
	virtual ~ChannelVolume();
	ChannelVolume(const ChannelVolume&) = delete;
	ChannelVolume& operator=(const ChannelVolume&) = delete;

	virtual uint8_t mSetGain(int16_t g);
	virtual int16_t mGetGain();
	virtual int8_t mGetGainEnum();
	virtual uint8_t mSetGainWatt(eWatts step);
	virtual uint8_t mSetGainDB(eDB step);
	virtual uint8_t mSetGainVolt(eLine step);
	virtual uint8_t mSetImpedance(eImpedance e);
	virtual eImpedance mGetImpedance();
	virtual uint8_t mOpenChannel(int cut, unsigned int ms);
	virtual uint8_t mOpenChannelAsync(int cut, unsigned int ms);
	virtual uint8_t mCloseChannel();
	virtual bool mIsChannelOpen();
	eCHType mGetCHType() const { return _eChType; }

	// Waits until the fades started so far have ended.
	void mWaitForFades();

protected:
	// Fades last 23 steps of 1 dB up to the volume asked for.
	static constexpr int kFadeSteps = 23;

	// The open of generation `generation`: a fade of ms milliseconds up to
	// cut, given up as soon as a newer open or close is asked for.
	virtual uint8_t mFade(int cut, unsigned int ms, uint32_t generation);
	// Takes a generation now and runs its mFade on a thread of its own.
	void startFade(int cut, unsigned int ms);
	// Makes every running fade stop at its next step and waits for them;
	// a kind with fades calls it first in its destructor, while the blocks
	// its fades write still exist.
	void stopFades();
	// The step kind and starting step of a model's channel.
	void mSetStepKind(eCHType type, uint8_t step)
	{
		_eChType = type;
		_uGainEnum = step;
	}
	// Ends a step setter: records the step when it was accepted and sets
	// the gain (also the fallback gain of a refused step); 0 or 2.
	uint8_t mApplyStep(int16_t dB, bool accepted, uint8_t step);
	// A level as a block takes it; levels beyond int16 stay out of the
	// block's range, so they still write silence.
	static int16_t mLevel(long dB);

	std::atomic<bool> _bIsOpen{false};
	std::atomic<int16_t> _iGain{0};  // dB on a DSP channel, raw value on an ALSA one
	eImpedance _eImp = eImpedanceHIZ;
	eCHType _eChType = eCHTypeWatt;
	uint8_t _uGainEnum = 0;  // the step last accepted
	// Generation and step lock of the output the channel fades. Channels
	// that share one cut block share one gate, so an open or close of
	// either abandons a fade of the other.
	struct FadeGate {
		std::atomic<uint32_t> _vol_epoch{0};
		// Held while a generation is checked and its step written, and
		// by a close while it takes its generation and mutes.
		std::mutex _stepLock;
	};
	std::shared_ptr<FadeGate> _gate = std::make_shared<FadeGate>();
	platform::Clock* _clock;

private:
	struct Fade {
		std::thread thread;
		std::shared_ptr<std::atomic<bool>> done;
	};
	void reapFinished();

	std::mutex fadesLock_;
	std::vector<Fade> fades_;
};
