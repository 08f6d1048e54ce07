// The way out of the personality base: the SIGHUP and SIGTERM handlers
// that raise the requests, the one exit sequence every way out takes (a
// stop, a restarting configuration change, a fault on any thread), the
// guarded configuration restart and the SIP teardown.
#include "KorvaneAppliance.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneMulticast.h"
#include "KorvaneShared.h"
#include "MQTTManager.h"
#include "MulticastCheckTimer.h"
#include "PageGate.h"
#include "RunLoopWake.h"
#include "ToolWorker.h"
#include "platform/Command.h"
#include "media/MediaStack.h"
#include "media/StreamSetup.h"
#include "platform/Paths.h"

namespace {

const char* kCanFirmwareLock = "/run/lock/korvane-can-fw.lock";

void AppSighupHandler(int);

struct sigaction makeAction()
{
	struct sigaction a {};
	a.sa_handler = AppSighupHandler;
	sigemptyset(&a.sa_mask);
	a.sa_flags = 0;
	return a;
}

struct sigaction gAppSighupAction = makeAction();

void AppSighupHandler(int)
{
	if (gSigHup)
		return;
	gSigHup = 1;
	sigaction(SIGHUP, &gAppSighupAction, nullptr);
}

void AppTermHandler(int)
{
	gSigTerm = 1;
}

}  // namespace

void KorvaneAppliance::RegisterSignalHandler()
{
	sigaction(SIGHUP, &gAppSighupAction, nullptr);
	// The service manager's stop (and Ctrl-C) leave through the run loop,
	// so that calls are hung up and accounts unregistered first.
	struct sigaction term {};
	term.sa_handler = AppTermHandler;
	sigemptyset(&term.sa_mask);
	sigaction(SIGTERM, &term, nullptr);
	sigaction(SIGINT, &term, nullptr);
}

void KorvaneAppliance::LeaveSipSide()
{
	if (left_)
		return;
	left_ = true;
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Hanging up calls and unregistering before the exit");
	PageGate::Paging().ExitBegins();
	// No page gets a port from here on.
	PageGate::Paging().Close();
	WayOutStep(&KorvaneAppliance::HangUpCalls);
	WayOutStep(&KorvaneAppliance::EndPlayingPages);
	const bool registered = sua_is_created() && sua_acc_get_count() > 0;
	WayOutStep(&KorvaneAppliance::UnregisterAccounts);
	if (registered)
		WayOutStep(&KorvaneAppliance::ReportLeaving);
	WayOutStep(&KorvaneAppliance::StopWorkers);
	WayOutStep(&KorvaneAppliance::Restart);
	KorvaneLeft();
}

void KorvaneAppliance::WayOutStep(void (KorvaneAppliance::*step)())
{
	try {
		(this->*step)();
	} catch (const KorvaneExitRequested& request) {
		wayOutFault_ = wayOutFault_ || request.status != 0;
	} catch (...) {
		KorvaneErrorLine("On the way out: " + CurrentExceptionText());
		wayOutFault_ = true;
	}
}

int KorvaneAppliance::LeftWith(int asked)
{
	const std::optional<int> handedOver = TakeHandedOverExit();
	if (asked == 0 && handedOver)
		asked = *handedOver;
	if (asked == 0 && wayOutFault_)
		asked = 1;
	return asked;
}

void KorvaneAppliance::LeaveAfterUnwinding() noexcept
{
	try {
		MarkRunLoopThread();
		LeaveSipSide();
	} catch (...) {
		// A second fault on the way out: what is done is done.
		KorvaneErrorLine("Leaving after a fault: " + CurrentExceptionText());
		KorvaneLeft();
	}
}

void KorvaneAppliance::WaitOnTheWayOut(std::chrono::milliseconds bound, const std::function<bool()>& done)
{
	// Real time: a stuck far end must not hold the exit, whatever clock the
	// run loop paces itself on.
	const auto end = std::chrono::steady_clock::now() + bound;
	while (!done() && std::chrono::steady_clock::now() < end) {
		UpdateWatchdogTimer();
		RunLoopWake::Sleep(platform::clock(), kWayOutPoll);
	}
	UpdateWatchdogTimer();
}

void KorvaneAppliance::HangUpCalls()
{
	if (!sua_is_created())
		return;
	// BYEs before anything else: no far end waits on a registrar.
	sua_call_hangup_all();
	WaitOnTheWayOut(kHangUpBound, [] { return sua_call_get_count() == 0; });
	// What the calls' ends posted (their status reports) goes out now.
	RunPostedWork();
}

void KorvaneAppliance::EndPlayingPages()
{
	// Each page ends as if its packets had stopped: its TERMINATED report,
	// its sound port let go.
	KrvUtils::FinishWatchedPages();
	RunPostedWork();
}

void KorvaneAppliance::UnregisterAccounts()
{
	if (!sua_is_created())
		return;
	if (sua_unregister_all() == 0)
		return;
	WaitOnTheWayOut(kUnregisterBound, [] { return sua_unregister_pending() == 0; });
}

void KorvaneAppliance::ReportLeaving()
{
	// The registration state the front end shows: no longer registered.
	if (configuration_)
		WriteSIPState(true, false);
}

void KorvaneAppliance::StopWorkers()
{
	// A running tool is killed and reaped rather than waited for.
	ToolWorker::StopAll();
	// Queued sound-masking work may still hold the link: it goes with the
	// base, after the personality.
	if (mqtt)
		mqtt->stop();
}

bool KorvaneAppliance::StopOnRequest()
{
	const std::optional<int> fault = TakeHandedOverExit();
	if (!gSigTerm && !fault)
		return false;
	LeaveSipSide();
	EndRun(LeftWith(fault ? *fault : 0));
}

void KorvaneAppliance::EndRun(int status)
{
	KorvaneExit(status);
	// Only a test's exit hook comes back here.
	throw KorvaneExitRequested{status, true};
}

void KorvaneAppliance::ExitForConfigurationRestart()
{
	auto* log = LoggerManager::getInstance();
	// A shared folder: never follow a planted link.
	int fd = open(platform::path(kCanFirmwareLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd < 0) {
		log->log(KorvaneLogLevel::ERROR, std::string("Unable to open CAN firmware lock: ") + std::strerror(errno));
	} else {
		bool waited = false;
		for (;;) {
			if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
				if (waited)
					log->log(KorvaneLogLevel::INFO,
						 "CAN firmware update complete; proceeding with appliance restart");
				break;
			}
			if (errno != EWOULDBLOCK) {
				log->log(KorvaneLogLevel::ERROR,
					 std::string("Unable to acquire CAN firmware lock: ") + std::strerror(errno));
				close(fd);
				break;
			}
			if (!waited)
				log->log(KorvaneLogLevel::INFO, "Deferring appliance restart until CAN firmware update completes");
			waited = true;
			UpdateWatchdogTimer();
			// A stop or a fault does not wait for the update.
			if (gSigTerm || ExitHandedOver())
				break;
			clock().sleepFor(std::chrono::seconds(1));
		}
	}
	// The far ends and the registrar must not keep a dead call or contact.
	LeaveSipSide();
	EndRun(LeftWith(gSigTerm ? 0 : 1));
}

void KorvaneAppliance::Restart()
{
	// Before the page sound ports go: no page gets one again until the
	// streams are set up anew.
	PageGate::Paging().Close();
	ReleasePageSoundPorts();
	PageGate::Paging().PortsReleased();
	MulticastEndAllSessions();
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "-- Destroy PJSUA instance");
	// Nothing is left to do when it fails.
	(void)sua_destroy();
	// After the calls are gone: they hold ports of the bridge.
	sm_media_shutdown();
	registrar_.accountVector.clear();
	// Nothing is left to do when it fails.
	(void)close_socket();
	configuration_.reset();
	softReset_ = false;
	runAppliance_ = true;
}
