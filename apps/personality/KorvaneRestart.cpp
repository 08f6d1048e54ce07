// The configuration restart path of the personality base: the SIGHUP
// handler that raises the request, the guarded exit and the SIP teardown.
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
	if (gSigInt)
		return;
	gSigInt = 1;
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
	// Bounded: the user agent's teardown waits at most 2 s for the
	// registrar, and hangs up every call.
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Hanging up calls and unregistering before the exit");
	Restart();
}

bool KorvaneAppliance::StopOnRequest()
{
	const std::optional<int> fault = TakeHandedOverExit();
	if (!gSigTerm && !fault)
		return false;
	LeaveSipSide();
	EndRun(fault ? *fault : 0);
}

void KorvaneAppliance::EndRun(int status)
{
	KorvaneExit(status);
	// Only a test's exit hook comes back here.
	throw KorvaneExitRequested{status};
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
			clock().sleepFor(std::chrono::seconds(1));
		}
	}
	// The far ends and the registrar must not keep a dead call or contact.
	LeaveSipSide();
	EndRun(1);
}

void KorvaneAppliance::Restart()
{
	ReleasePageSoundPorts();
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
