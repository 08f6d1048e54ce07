#pragma once
// The one-channel network amplifier with a local line input (kr-zr45p3):
// the speaker amplifier of the kr-zr25p2 with a DSP switch that gives the
// output to the line input (Default) or to network audio (Network),
// line-input supervision, the line input's priority over pages in
// standalone mode, and line-input streams on the server's commands.
//
// Threads: as SpeakerAmplifier. The switch is written on the run loop only
// (page start and end, supervision, the call's sound-device close); the
// media thread reads the two line flags.
#include <atomic>
#include <cstdint>
#include <memory>

#include "PersonalityCalls.h"
#include "SpeakerAmplifier.h"
#include "zeltadsp/krzr45Router.h"

class ZR45 : public SpeakerAmplifier, public PersonalityInstance<ZR45> {
	friend class PersonalityInstance<ZR45>;

public:
	static const PagePolicy kPagePolicy;

	~ZR45() override;

	// 0 changed, 1 already there, 2 failed (the position is then not
	// recorded, so the next request writes again); 0 when nothing was
	// written because the position is already set.
	uint8_t SetRouterOutput(eKRZR45RouterSW mode);
	eKRZR45RouterSW RouterMode() const { return routerMode_; }

	// Line-input supervision, once per RUNNING pass.
	void MonitorLineIn();
	void CheckLineSignals();

	// While the line input holds the output, pages wait.
	int OnPagePacket(MediaStream* stream) override;
	void PageStarted(int volume) override;
	void PageEnded() override;

protected:
	ZR45();

	void QuietOutputAtStart() override;
	void SipSideStarted() override;
	void ReadBoardSettings(HD::ConfigFile& device) override;
	void SuperviseLineInput() override { MonitorLineIn(); }
	void CallSoundClosed() override;
	bool TonesWhenStandalone() const override { return true; }
	unsigned VolumeChangeFadeMs() const override { return 50; }
	NotifyDispatch::Outcome NotifyCommand(ModuleHandler::sip_event_type type, SipRxData* rdata) override;

private:
	// The output plays the line input at 0 dB.
	void OpenLinePath();

	std::unique_ptr<KRZR45PRouter> router_;
	eKRZR45RouterSW routerMode_ = eKRZR45RouterSW_Default;
	// The first write is made whatever the recorded position.
	bool routerStartup_ = true;
	std::atomic<bool> lineInPriority_{false};
	std::atomic<bool> lineInSignalValue_{false};
	// Follows the line-input Opus stream the server started.
	std::atomic<bool> lineInputActive_{false};
};
