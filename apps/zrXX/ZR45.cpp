/*
 * Shares the single output between the local line input and network audio. A page's start moves
 * the router to network; its end, or the close of a call's sound device, moves it back to default.
 * MonitorLineIn decides when the line is heard and keeps lineInSignalValue_, which OnPagePacket
 * reads on the media thread to hold pages back. That hold also needs lineInPriority_, which is set
 * only in standalone mode.
 */
#include "ZR45.h"

#include <cstdio>

#include "ConfigFile.h"
#include "GainController.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "media/KorvaneMedia.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"zrXX"};
}  // namespace

namespace {

constexpr int kSilent = -144;
// The line input fades in over this.
constexpr unsigned kLineFadeMs = 250;

}  // namespace

const PagePolicy ZR45::kPagePolicy = PolicyFor("apps/zrXX/zr45", true);

ZR45::ZR45() : SpeakerAmplifier(kPagePolicy), router_(std::make_unique<KRZR45PRouter>())
{
	// Registration is skipped only when the standalone settings turn SIP off.
	sipEnabled_ = false;
	// No device until SipSideStarted looks both up by name.
	captureDevice_ = -1;
	playbackDevice_ = -1;
	logsNoMicrophone_ = true;
	Publish(this);
}

ZR45::~ZR45()
{
	Withdraw(this);
}

void ZR45::QuietOutputAtStart()
{
	gainController_->Mute(1);
}

void ZR45::SipSideStarted()
{
	// The output starts closed on the line input; a supervision pass opens it once the router
	// reports a signal.
	lineInSignalValue_ = false;
	SetRouterOutput(eKRZR45RouterSW_Default);
	gainController_->Adjust(kSilent, 1, 0);
	captureDevice_ = LookupSoundDevice("record_ch1");
	playbackDevice_ = LookupSoundDevice("play_ch1");
	kLog.info("Capture device: " + std::to_string(captureDevice_));
	kLog.info("Playback device: " + std::to_string(playbackDevice_));
	kLog.info("Intercom device (not used): " + std::to_string(intercomDevice_));
}

void ZR45::ReadBoardSettings(HD::ConfigFile& device)
{
	SpeakerAmplifier::ReadBoardSettings(device);
	if (!standaloneMode_) {
		// Cleared here so that an earlier standalone setting cannot go on holding pages.
		lineInPriority_ = false;
		return;
	}
	std::string priority = "0";
	device.getValue("LINE_IN_PRIORITY", priority);
	lineInPriority_ = priority == "1";
	kLog.info(lineInPriority_ ? "Line priority is ON" : "Line priority is OFF");
}

uint8_t ZR45::SetRouterOutput(eKRZR45RouterSW mode)
{
	if (mode == routerMode_ && !routerStartup_)
		return 0;
	routerStartup_ = false;
	kLog.printf(mode == eKRZR45RouterSW_NETWORK ? "Setting Router Output to Network\n"
						    : "Setting Router Output to Default\n");
	std::fflush(stdout);
	const uint8_t result = router_->mSetMode(static_cast<uint8_t>(mode));
	// After a failed write from Default to Network the record still says Default, so the next
	// Network request is not skipped as already done.
	if (result != 2)
		routerMode_ = mode;
	return result;
}

void ZR45::OpenLinePath()
{
	SetRouterOutput(eKRZR45RouterSW_Default);
	// Asked every pass while the signal lasts: only a change is written.
	if (gainController_->CurrentGain(1) != 0)
		gainController_->Adjust(0, 1, kLineFadeMs);
}

void ZR45::MonitorLineIn()
{
	if (!standaloneMode_ || !lineInPriority_) {
		CheckLineSignals();
		return;
	}
	if (router_->mGetSignalPresent()) {
		lineInSignalValue_ = true;
		OpenLinePath();
		return;
	}
	// Acts once, on the pass where the signal goes: for readings 1, 1, 0, 0 the third pass closes
	// the output and the fourth does nothing. The flag falls last, so page packets stay held until
	// the old page is cleared and the gain is down.
	if (lineInSignalValue_) {
		// The line has stopped: the page it held back comes in again at
		// its next packet.
		g_comms_ended = 1;
		pages_->ClearPage();
		gainController_->Adjust(kSilent, 1, 0);
	}
	lineInSignalValue_ = false;
}

void ZR45::CheckLineSignals()
{
	// A signal seen during network audio is recorded but opens nothing until the router is back at
	// Default.
	lineInSignalValue_ = router_->mGetSignalPresent();
	// Network audio that plays keeps the output.
	if (lineInSignalValue_ && routerMode_ != eKRZR45RouterSW_NETWORK)
		OpenLinePath();
}

int ZR45::OnPagePacket(MediaStream* stream)
{
	if (lineInPriority_ && lineInSignalValue_)
		return 0;
	return SpeakerAmplifier::OnPagePacket(stream);
}

void ZR45::PageStarted(int volume)
{
	// The switch moves before the base class handles the volume, so the page's gain is not first
	// applied to line audio.
	SetRouterOutput(eKRZR45RouterSW_NETWORK);
	SpeakerAmplifier::PageStarted(volume);
}

void ZR45::PageEnded()
{
	SetRouterOutput(eKRZR45RouterSW_Default);
}

void ZR45::CallSoundClosed()
{
	SetRouterOutput(eKRZR45RouterSW_Default);
}

namespace {

const AmplifierStreamTexts kStreamTexts = {
	.startOpus = "Starting an OPUS stream, streaming input from channel ",
	.startG722 = "Starting a G722 stream, streaming input from channel ",
	.stop = "Stopping a stream",
	.pause = "Pausing stream",
};

}  // namespace

NotifyDispatch::Outcome ZR45::NotifyCommand(ModuleHandler::sip_event_type type, SipRxData* rdata)
{
	using M = ModuleHandler;
	switch (type) {
	case M::SIP_EVENT_START_OPUS_STREAM:
	case M::SIP_EVENT_START_G722_STREAM:
	case M::SIP_EVENT_STOP_STREAM:
	case M::SIP_EVENT_RESUME_STREAM:
	case M::SIP_EVENT_PAUSE_STREAM:
		// The one line input streams from output 1's unit.
		return NotifyDispatch::AmplifierCommands(type, rdata, *moduleHandler_, lineInputActive_,
							 [](const std::string&) { return 1u; }, kStreamTexts);
	default:
		return SpeakerAmplifier::NotifyCommand(type, rdata);
	}
}
