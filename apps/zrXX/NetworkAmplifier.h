#pragma once
// What the network amplifiers share (kr-zr12p/pv, kr-zr25p2, kr-zr45p3):
// the one output's volume control and tone schedule, the server's message
// module, the settings steps, the registration check and the end of a
// call. Each model adds its own pages, calls and board parts through the
// hooks below.
//
// Threads: the run loop owns the object and calls everything but the SIP
// callbacks (OnCallState, OnDTMFdigit, OnRegState and the call ends they
// lead to), which only touch the call controller, the page output, the
// shared page globals and the atomics below.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "HookRouter.h"
#include "SingleOutputPersonality.h"

namespace HD {
class ConfigFile;
}
class KorvanePort;
class ModuleHandler;
class ToneScheduler;
class VCtrl;
struct sua_call_info;

class NetworkAmplifier : public SingleOutputPersonality {
public:
	// The pages of the amplifier with a microphone port; the other models
	// start from these.
	static const PagePolicy kPagePolicy;

	~NetworkAmplifier() override;

	void Startup() override;
	void InitializeDevice() override;
	void RegisterDevice() override;
	void ReadDeviceType() override;
	sm_status_t InitializeApp() override;
	void CheckRegistrationStatus(bool writeSipState) override;
	int GetBaseVolume(unsigned port) override;
	void SetBaseVolume(int volume, unsigned port) override;
	void CheckForSIPNotifyTimeout() override;
	void GetConfig() override;

	void OnSoundReset() override;
	// An extension that is not the unit's own mutes nothing.
	void MutePagesForExtension(const std::string& extension) override;
	void UpdateVolume(int volume, int fadetime_ms);
	void Mute(unsigned channel);

	// SIP callbacks (SIP threads).
	void OnRegState(int accId) override;
	void OnCallState(int callId, SipEvent* event) override;
	void OnDTMFdigit(int callId, int digit) override;
	// A call's DISCONNECTED state: the current call (or the model's own
	// page call) has ended; the end of any other call is only logged.
	void CallDisconnected(int callId, const sua_call_info& info);
	// The end of the current call `callId`: when it held the output, the
	// output quiet, the pages it paused resumed, the one it interrupted
	// back once the call lets go; when an all-call took the output and
	// hung it up, only the call's own records end. `pageCall`: the model's
	// page call, which holds the output outside the page output's record.
	void CallEnded(const sua_call_info& info, int callId, bool pageCall = false);

protected:
	// `hooks`: the SIP hooks the model takes and its message module name.
	NetworkAmplifier(const PagePolicy& pages, const HookRouter::Options& hooks);

	void LoadScheduledTones() override;
	void RenewConfiguration() override;

	// The intercom volume and extension of port 1 as last read; the SIP
	// threads read these, never the configuration object the run loop
	// may replace.
	virtual void RememberAccountFacts();
	int IntercomVolume() const { return intercomVolume_.load(); }
	std::string OwnExtension() const;
	// Reads the call's state and logs it; false when it cannot be read.
	bool LogCallState(int callId, sua_call_info& info);
	// The controller's side of a confirmed call, and the decode watch.
	void ConfirmCall();

	// The model's steps, in the order they run.
	// Before the SIP side starts (a soft reset too), and once it has.
	virtual void QuietOutputAtStart() {}
	virtual void SipSideStarted() = 0;
	// Settings read after the common items, before NTP and the accounts.
	virtual void ReadPortConfigurationItems() {}
	virtual void PrintAccount(unsigned port);
	// After the accounts' facts are remembered.
	virtual void AccountsRead() {}
	// The board's settings beyond the accounts and the output power.
	virtual void ReadBoardSettings(HD::ConfigFile& device) = 0;
	// The call-switch station whose port follows account 1; null without.
	virtual KorvanePort* StationPort() const { return nullptr; }
	// Each account's state as the registration check reads it.
	virtual void AccountChecked(int, bool) {}
	// A good check that writes the SIP state, before it is written.
	virtual void RegistrationGood() {}
	// A confirmed call: ConfirmCall and what the model adds around it.
	virtual void CallConfirmed(const sua_call_info&) { ConfirmCall(); }
	// True when `callId` is the model's own page call, which then ends.
	virtual bool EndsPageCall(int) { return false; }
	// The output as a call ends, at the priority the call held it.
	virtual void EndCallOutput(const sua_call_info& info, unsigned priority) = 0;
	// After the call's end: what lets the interrupted page come back. Its
	// device work is that of the call's give-back `turn` (0: the page
	// call's, outside the record).
	virtual void ResumeAfterCall(uint64_t turn) = 0;

	std::unique_ptr<ToneScheduler> toneScheduler_;
	std::unique_ptr<ModuleHandler> moduleHandler_;
	std::unique_ptr<VCtrl> vctrl;
	std::atomic<bool> callEstablished_{false};
	// The give-back of the last call that held the output (0: the page
	// call's, outside the record), set before its end's output work.
	std::atomic<uint64_t> callEndTurn_{0};

private:
	const HookRouter::Options hooks_;
	std::atomic<int> intercomVolume_{0};
	mutable std::mutex extensionMutex_;
	std::string ownExtension_;
};
