// Output gains, line-input supervision, the ambient-noise boost and the
// scheduled backup tones. All of it runs on the run loop except SetVolume,
// which the page and call hooks call too.
#include "TwinAmp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "ANSListener.h"
#include "ChannelController.h"
#include "GainController.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "LineInput.h"
#include "PersonalityCalls.h"
#include "PortController.h"
#include "ToneScheduler.h"
#include "zeltadsp/AmpRouterSense.h"

namespace {

// The port priority of a backup tone.
constexpr unsigned kBackupTonePriority = 2;
// The port priority of an intercom call.
constexpr unsigned kIntercomPriority = 3;

}  // namespace

unsigned TwinAmp::ServedPorts() const
{
	return traits_.slots == 4 ? traits_.slots : GetNumberOfChannels();
}

void TwinAmp::SetVolume(int volume, unsigned port, unsigned fadeMs, bool)
{
	if (port < 1 || port > ServedPorts() || port > traits_.slots)
		return;
	// The network mix leaves the router unscaled; the level is the volume's.
	router_->mSetOutputGain(static_cast<uint8_t>(port), 0);
	gainController_->Adjust(volume, port, fadeMs);
}

std::vector<unsigned> TwinAmp::LineInputOutputs(unsigned input) const
{
	// The first-generation four-channel unit feeds each line input to
	// every output.
	return lineinput::Outputs(input, traits_.slots, traits_.slots == 4 && FirstGeneration());
}

void TwinAmp::OpenLinePath(unsigned output)
{
	SetRouterOutput(output, eAmpNetSwDefault, false);
	// Asked again every second while the signal lasts: only a change is
	// written (and logged).
	if (gainController_->CurrentGain(output) != 0)
		SetVolume(0, output, 0, false);
}

bool TwinAmp::ReleaseLinePath(unsigned output)
{
	if (!pages_->SoundPath(output - 1))
		return false;
	// One step: a call that holds the output keeps it.
	if (!pages_->IdlePortUnless(output, kIntercomPriority)) {
		SetRouterOutput(output, eAmpNetSwNetwork, false);
		SetVolume(std::atoi(IntercomVolumeText(output).c_str()), output, 0, false);
		return false;
	}
	Mute(output);
	return true;
}

void TwinAmp::MonitorLineIn()
{
	if (!(standaloneMode_ && lineInPriority_)) {
		CheckLineSignals();
		return;
	}
	std::vector<unsigned> held, stopped;
	for (unsigned i = 1; i <= numLineInputs_ && i <= kMaxSlots; ++i) {
		if (traits_.slots != 4 && PortType(i) == PORT_TYPE_SOUND_MASKING)
			continue;
		const bool present = IsLineSignalPresentChannel(i);
		const bool was = lineInSignalValue_[i - 1].exchange(present);
		const std::vector<unsigned> outputs = LineInputOutputs(i);
		if (present)
			held.insert(held.end(), outputs.begin(), outputs.end());
		else if (was)
			stopped.insert(stopped.end(), outputs.begin(), outputs.end());
	}
	// The line outranks the network: whatever plays there.
	for (unsigned o : held)
		OpenLinePath(o);
	bool reconnect = false;
	if (!stopped.empty())
		pages_->RestartOnNextPacket();
	for (unsigned o : stopped)
		if (std::find(held.begin(), held.end(), o) == held.end())
			reconnect = ReleaseLinePath(o) || reconnect;
	// The next packet of each page playing connects it again.
	if (reconnect)
		pages_->ReprocessAll();
}

void TwinAmp::CheckLineSignals()
{
	for (unsigned i = 1; i <= numLineInputs_ && i <= kMaxSlots; ++i) {
		const bool present = IsLineSignalPresentChannel(i);
		lineInSignalValue_[i - 1] = present;
		if (!present)
			continue;
		// Network audio routed to an output keeps it.
		for (unsigned o : LineInputOutputs(i))
			if (RouterMode(o) != eAmpNetSwNetwork)
				OpenLinePath(o);
	}
}

bool TwinAmp::IsLineSignalPresent()
{
	for (unsigned i = 1; i <= numLineInputs_; ++i)
		if (IsLineSignalPresentChannel(i))
			return true;
	return false;
}

bool TwinAmp::IsLineSignalPresentChannel(unsigned input)
{
	if (input < 1 || input > numLineInputs_)
		return false;
	return router_->mGetSignalPresent(static_cast<uint8_t>(input));
}

void TwinAmp::HandleANSAdjustment()
{
	if (!ansListener_ || standaloneMode_ || ansListener_->GetNumListeners() == 0)
		return;
	personality::AmbientBoostSteps steps;
	steps.baseVolume = [this](unsigned port) { return GetBaseVolume(port); };
	// Each noise reading belongs to its own port, also one left alone.
	steps.passOver = [this](unsigned port) {
		return (traits_.slots != 4 && PortType(port) == PORT_TYPE_SOUND_MASKING) || GetBaseVolume(port) == 0;
	};
	steps.apply = [this](int level, unsigned port) { gainController_->Adjust(level, port, 50); };
	steps.logCapped = [](const std::string& text) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
	};
	personality::AdjustForAmbientNoise(*ansListener_, steps);
}

void TwinAmp::HandleScheduledTones()
{
	if (standaloneMode_)
		return;
	if (toneScheduler_->IsScheduledToneFinished()) {
		for (unsigned k = 1; k <= GetNumberOfChannels() && k <= traits_.slots; ++k)
			pages_->Finished(k);
		// The tone's outputs go back to their line inputs, as after a page.
		const std::vector<unsigned> priorities = PortPriorities();
		for (unsigned p : tonePorts_)
			if (p <= priorities.size() && priorities[p - 1] == kBackupTonePriority) {
				SetRouterOutput(p, eAmpNetSwDefault, true);
				Mute(p);
			}
		tonePorts_.clear();
		for (unsigned k = 1; k <= GetNumberOfChannels() && k <= traits_.slots; ++k)
			pages_->EndTone(k);
	}
	personality::PlayDueBackupTone(standaloneMode_, *toneScheduler_, ua_.regStatus_,
				       [this](int gain, std::vector<unsigned> ports) { PlayBackupTone(gain, ports); });
}

void TwinAmp::PlayBackupTone(int gain, std::vector<unsigned> ports)
{
	std::vector<unsigned> taken;
	for (unsigned p : ports)
		if (p >= 1 && p <= traits_.slots)
			taken.push_back(p);
	for (unsigned p : taken)
		SetRouterOutput(p, eAmpNetSwNetwork, true);
	for (unsigned p : taken) {
		MapRouterInput(1, p);
		pages_->SetPortPriority(p, kBackupTonePriority);
		SetVolume(gain, p, 100, false);
		SetBaseVolume(gain, p);
	}
	tonePorts_ = taken;
	personality::StartBackupTone(*toneScheduler_);
}

std::vector<unsigned> TwinAmp::RemoveLineInPriorityPorts(const std::vector<unsigned>& ports)
{
	if (!lineInPriority_)
		return ports;
	std::vector<bool> signalled;
	for (unsigned i = 1; i <= numLineInputs_ && i <= kMaxSlots; ++i)
		signalled.push_back(lineInSignalValue_[i - 1]);
	return lineinput::PortsWithoutLineSignal(ports, signalled, traits_.slots,
						 traits_.slots == 4 && FirstGeneration());
}
