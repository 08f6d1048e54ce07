// How the personality base ends: the SIGHUP and SIGTERM handlers that
// raise the requests, the stop and the guarded configuration restart (both
// leave through the way out, WayOut.h) and the SIP teardown.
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
#include "OrderMarks.h"
#include "PageGate.h"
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

bool KorvaneAppliance::StopOnRequest()
{
	// A fault handed over stays in place until the way out has begun and
	// takes it up for the status: the command gate (StopAsked) sees one or
	// the other all along.
	if (!gSigTerm && !ExitHandedOver())
		return false;
	OrderMarks::Reached(OrderMark::StopSeen);
	wayOut_.Leave();
	EndRun(wayOut_.EndStatus(0));
}

void KorvaneAppliance::EndRun(int status)
{
	KorvaneExit(status);
	// Only a test's exit hook comes back here.
	throw KorvaneExitRequested{status, true};
}

void KorvaneAppliance::ExitForConfigurationRestart()
{
	// The update that runs in this process holds the lock until its end:
	// the wait below lets it finish, as it lets canflash's. None starts
	// after it.
	wayOut_.LetFirmwareUpdatesFinish();
	// Whatever this waits for, the unit leaves after it: a server command
	// that came now would be answered and never carried out.
	restartStep_ = RestartStep::Decided;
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
			if (!waited) {
				log->log(KorvaneLogLevel::INFO, "Deferring appliance restart until CAN firmware update completes");
				restartStep_ = RestartStep::WaitsForUpdate;
			}
			waited = true;
			UpdateWatchdogTimer();
			// A stop or a fault does not wait for the update: the way
			// out ends this process's at its next page.
			if (gSigTerm || ExitHandedOver())
				break;
			clock().sleepFor(std::chrono::seconds(1));
		}
	}
	// The far ends and the registrar must not keep a dead call or contact.
	wayOut_.Leave();
	EndRun(wayOut_.EndStatus(gSigTerm ? 0 : 1));
}

void KorvaneAppliance::TearDownSipSide()
{
	// Before the page sound ports go: no page gets one again until the
	// streams are set up anew.
	PageGate::Paging().Close();
	ReleasePageSoundPorts();
	OrderMarks::Reached(OrderMark::PagePortsReleased);
	MulticastEndAllSessions();
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "-- Destroy PJSUA instance");
	// Nothing is left to do when it fails.
	(void)sua_destroy();
	// No command comes before the SIP side starts again.
	NotifyRunLoop::EndRefusals();
	// After the calls are gone: they hold ports of the bridge.
	sm_media_shutdown();
	registrar_.accountVector.clear();
	// Nothing is left to do when it fails.
	(void)close_socket();
	configuration_.reset();
	softReset_ = false;
}
