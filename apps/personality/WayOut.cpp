#include "WayOut.h"

#include <optional>

#include "FirmwareUpdates.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "MulticastCheckTimer.h"
#include "OrderMarks.h"
#include "PageGate.h"
#include "RunLoopWake.h"
#include "ServiceWatchdog.h"
#include "SipLayer.h"
#include "SipLoop.h"
#include "ToolWorker.h"
#include "platform/Clock.h"

WayOut::WayOut(Unit unit) : unit_(std::move(unit)) {}

void WayOut::SetIdleOutputs(std::function<void()> setIdle)
{
	idleOutputs_.push_back(std::move(setIdle));
}

void WayOut::StopKeptProcesses(std::function<void()> stop)
{
	keptProcesses_.push_back(std::move(stop));
}

void WayOut::Leave()
{
	if (left_.exchange(true))
		return;
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Hanging up calls and unregistering before the exit");
	OrderMarks::Reached(OrderMark::ExitBegins);
	// No page gets a port from here on.
	PageGate::Paging().Close();
	step([this] { endCommands(); });
	step([this] { hangUpCalls(); });
	step([this] { endPlayingPages(); });
	const bool registered = sua_is_created() && sua_acc_get_count() > 0;
	step([this] { unregisterAccounts(); });
	if (registered && unit_.reportUnregistered)
		step(unit_.reportUnregistered);
	step([this] { stopWorkers(); });
	step([this] { stopKeptProcesses(); });
	step([this] { EndFirmwareUpdates(); });
	step([this] { setOutputsIdle(); });
	if (unit_.tearDownSipSide)
		step(unit_.tearDownSipSide);
	KorvaneLeft();
}

void WayOut::LeaveAfterUnwinding() noexcept
{
	try {
		MarkRunLoopThread();
		unwound_ = true;
		Leave();
	} catch (...) {
		// A second fault on the way out: what is done is done.
		KorvaneErrorLine("Leaving after a fault: " + CurrentExceptionText());
		KorvaneLeft();
	}
}

int WayOut::EndStatus(int asked)
{
	const std::optional<int> handedOver = TakeHandedOverExit();
	if (asked == 0 && handedOver)
		asked = *handedOver;
	if (asked == 0 && fault_)
		asked = 1;
	return asked;
}

void WayOut::step(const std::function<void()>& work)
{
	try {
		work();
	} catch (const KorvaneExitRequested& request) {
		fault_ = fault_ || request.status != 0;
	} catch (...) {
		KorvaneErrorLine("On the way out: " + CurrentExceptionText());
		fault_ = true;
	}
}

void WayOut::waitFor(std::chrono::milliseconds bound, const std::function<bool()>& done)
{
	// Real time: a stuck far end must not hold the exit, whatever clock the
	// run loop paces itself on.
	const auto end = std::chrono::steady_clock::now() + bound;
	while (!done() && std::chrono::steady_clock::now() < end) {
		UpdateWatchdogTimer();
		RunLoopWake::Sleep(platform::clock(), kPoll);
	}
	UpdateWatchdogTimer();
}

void WayOut::endCommands()
{
	// What a command in hand posts is yet to come; after a fault nothing
	// is carried out, so nothing is waited for, nor from a SIP thread
	// found not answering: it will not finish the command in time.
	if (!unwound_ && unit_.commandsInHand && unit_.commandsInHand()) {
		if (SipLoop::answering())
			waitFor(kCommandsBound, [this] { return !unit_.commandsInHand() || !SipLoop::answering(); });
		else
			LoggerManager::getInstance()->log(
				KorvaneLogLevel::WARNING,
				"A NOTIFY command the SIP thread holds is not waited for: the SIP thread does not answer");
	}
	if (unit_.endCommands)
		unit_.endCommands(!unwound_);
}

void WayOut::hangUpCalls()
{
	if (!sua_is_created())
		return;
	// BYEs before anything else: no far end waits on a registrar.
	sua_call_hangup_all();
	waitFor(kHangUpBound, [] { return sua_call_get_count() == 0; });
	// What the calls' ends posted (their status reports) goes out now.
	if (unit_.servePostedWork)
		unit_.servePostedWork();
}

void WayOut::endPlayingPages()
{
	// Each page ends as if its packets had stopped: its TERMINATED report,
	// its sound port let go.
	KrvUtils::FinishWatchedPages();
	if (unit_.servePostedWork)
		unit_.servePostedWork();
}

void WayOut::unregisterAccounts()
{
	if (!sua_is_created())
		return;
	if (sua_unregister_all() == 0)
		return;
	waitFor(kUnregisterBound, [] { return sua_unregister_pending() == 0; });
}

void WayOut::stopWorkers()
{
	// A running tool is killed and reaped rather than waited for.
	ToolWorker::StopAll();
	if (unit_.stopLinks)
		unit_.stopLinks();
}

void WayOut::EndFirmwareUpdates()
{
	// The peripheral is left in its bootloader: its next report after the
	// next start begins the update again.
	FirmwareUpdates::BeginStopEverywhere();
	waitFor(kFirmwareBound, [] { return !FirmwareUpdates::AnyRunning(); });
}

void WayOut::LetFirmwareUpdatesFinish()
{
	// A peripheral cut off in its bootloader would wait for the next start
	// to send its whole image again.
	FirmwareUpdates::StartNoMoreEverywhere();
}

void WayOut::stopKeptProcesses()
{
	for (const auto& stop : keptProcesses_) {
		step(stop);
		UpdateWatchdogTimer();
	}
}

void WayOut::setOutputsIdle()
{
	// Each in its own step: one output bank's fault leaves the others.
	for (const auto& setIdle : idleOutputs_)
		step(setIdle);
}
