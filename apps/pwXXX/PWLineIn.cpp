// Line inputs: a signal that takes both outputs from network audio
// (standalone, with line-input priority), and the return of an idle port
// to its local input.
#include "PW.h"

#include <chrono>

#include "ChannelController.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LogSink.h"
#include "PTTController.h"
#include "PWOutputPorts.h"
#include "PortController.h"

namespace {

constexpr uint64_t kIdleReturnNs = 1500ull * 1000 * 1000;

const ModuleLog kLog{"pwXXX"};

}  // namespace

bool PW::IsLineSignalPresent()
{
	// The fourth input is the microphone's: a signal there is a line
	// signal only while push-to-talk speaks or has no output of its own.
	const bool micCounts = pttController_->IsActive() || pttController_->GetPTTOutput() == PTT_OUTPUT_NONE;
	for (unsigned input = 1; input <= numLineInputs_; ++input) {
		if (input == 4 && !micCounts)
			continue;
		if (ports_->SignalPresent(input)) {
			lastLineInSignalValue_ = true;
			return true;
		}
	}
	lastLineInSignalValue_ = false;
	return false;
}

void PW::CheckForPriorityLineIn()
{
	if (!standaloneMode_ || !lineInPriority_ || pttController_->IsActive())
		return;
	const bool before = lastLineInSignalValue_;
	const bool now = IsLineSignalPresent();
	if (now && !before) {
		kLog.info("CheckForPriorityLineIn:  Signal detected, setting to speaker and line out to DEFAULT");
		SetLineOutMode(KRPWNetSw_DEFAULT);
		SetSpeakerMode(KRPWNetSw_DEFAULT);
		for (unsigned p = 1; p <= kChannels; ++p)
			SetVolume(0, p, 0);
	} else if (!now && before) {
		pages_->RestartOnNextPacket();
		kLog.info("CheckForPriorityLineIn:  Signal finished, resume network input if in progress");
		for (unsigned p = 1; p <= kChannels; ++p)
			SetVolume(-144, p, 0);
		pages_->ReprocessAll();
		for (unsigned p = 1; p <= kChannels; ++p)
			pages_->SetPortPriority(p, LOWEST_PRIORITY);
	}
}

void PW::MonitorLineIn()
{
	// Disabled audio keeps both ports on the network (only pages are
	// heard): an idle port does not go back to its local input until
	// audio is enabled again.
	if (AudioDisabled())
		return;
	const uint64_t nowNs = static_cast<uint64_t>(
		std::chrono::duration_cast<std::chrono::nanoseconds>(clock().now().time_since_epoch()).count());
	for (unsigned p = 1; p <= kChannels; ++p) {
		const MultiChannelPageOutput::PortState state = pages_->PortStateOf(p);
		if (state.priority != LOWEST_PRIORITY)
			continue;
		const uint64_t changed = state.changedNs;
		// Once per fall to idle, however long the pass that sees it: a
		// pass that steps over a narrow window would leave the port silent.
		if (nowNs - changed <= kIdleReturnNs || idleReturned_[p - 1] == changed)
			continue;
		idleReturned_[p - 1] = changed;
		SetPortMode(p, KRPWNetSw_DEFAULT);
		SetVolume(0, p, 0);
		kLog.info(std::string(p == 1 ? "Set volume to 0dB cut for LINE OUT " : "Set volume to 0dB cut for SPEAKER ") +
		     std::to_string(p));
		SetBaseVolume(0, p);
	}
}
