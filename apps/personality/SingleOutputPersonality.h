#pragma once
// What the one-output personalities (network speaker, call box, link
// speaker) share: the output's call controller and gain controller and the
// page output that plays pages on it, with the hooks that feed it.
//
// Threads: the page hooks run on the media thread and the page-end timer
// (see PageOutput); the members are made once, in the constructor, and
// live as long as the personality.
#include <functional>
#include <memory>

#include "CallController.h"
#include "GainController.h"
#include "HookRouter.h"
#include "KorvaneAppliance.h"
#include "KorvaneShared.h"
#include "NotifyDispatch.h"
#include "PageOutput.h"
#include "PersonalityCalls.h"
#include "StatusReport.h"

class SingleOutputPersonality : public KorvaneAppliance,
				public ApplianceHooks,
				public PageOutputOwner,
				public NotifyDispatch::AudioCommands {
public:
	int OnPagePacket(MediaStream* stream) override { return pages_->OnPacket(stream); }
	int OnPageFinished(unsigned channel) override { return pages_->Finished(channel); }
	void PostPageWork(std::function<void()> work) override { PostToRunLoop(std::move(work)); }
	void SetupMulticastTimer() override { SetupSingleOutputCheckTimer(policy_.checkTimerFailText); }

	// The server's audio commands act on the page output.
	void DisableAudio() override { pages_->DisableAudio(); }
	void EnableAudio() override { pages_->EnableAudio(); }
	void MutePagesForExtension(const std::string& extension) override { pages_->MutePages(extension); }
	void UnmutePagesForExtension(const std::string& extension) override { pages_->UnmutePages(extension); }

	// Reads the unit's settings of the mode it is in.
	virtual void GetConfig() = 0;

	// A standalone press: the run loop dials DIAL_EXTENSION, asked for as
	// a NOTIFY's intercom call is.
	void RequestStandaloneCall() { NotifyRunLoop::RequestIntercomCall({dialExtension_, ""}); }

protected:
	// `policy` names what the personality's pages do differently.
	explicit SingleOutputPersonality(const PagePolicy& policy)
		: policy_(policy),
		  callController_(std::make_unique<CallController>()),
		  gainController_(std::make_unique<GainController>(g_device_type)),
		  pages_(std::make_unique<PageOutput>(policy, *this, *callController_))
	{
		numChannels_ = 1;
		callController_->SetReports([this](unsigned port, sr_state_t state) {
			PostToRunLoop([port, state] { sr_report(port, SR_EVENT_INTERCOM, state); });
		});
	}

	// Any thread: the intercom status report of port 1 goes out from the
	// run loop, in the one queue of the calls' reports: in the order the
	// calls' states come, a placement's "pending" first (it is queued
	// before the stack reports anything of its call).
	void ReportCall(sr_state_t state) { callController_->Report(1, state); }

	// The settings are read whole: the step never waits for a better one.
	bool ReadConfiguration() override
	{
		GetConfig();
		return true;
	}

	// The call's sound devices by their names in the board's audio
	// configuration (`intercomName`: the one of full-duplex calls); -1
	// where the board has none.
	void LookUpCallSoundDevices(const char* intercomName)
	{
		const personality::CallSoundDevices devices = personality::LookUpCallSoundDevices(intercomName);
		captureDevice_ = devices.capture;
		playbackDevice_ = devices.playback;
		intercomDevice_ = devices.intercom;
	}

	// The common, NTP and account items read; MQTT started once the
	// common items name its broker.
	void ReadSharedSettings();

	// The standalone unit's SIP_ENABLED: SIP stays on unless it says other
	// than "1".
	void ReadSipEnabled(HD::ConfigFile& device);
	// The standalone unit's SIP_ENABLED and the number its button dials
	// (DIAL_EXTENSION, a WARNING line without it), logged and kept for a
	// press.
	void ReadStandaloneDialing(HD::ConfigFile& device);

	const PagePolicy& policy_;
	int captureDevice_ = -1;
	int playbackDevice_ = -1;
	int intercomDevice_ = -1;
	std::string dialExtension_;

	std::unique_ptr<CallController> callController_;
	std::unique_ptr<GainController> gainController_;
	std::unique_ptr<PageOutput> pages_;
};
