#include "KorvaneEntry.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

#include "ApplianceFactory.h"
#include "BootLog.h"
#include "ConfigFile.h"
#include "KorvaneAppliance.h"
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "zeltadsp/CLog.h"

namespace {

void app_sighup_handler(int signum);

struct sigaction makeStartupAction()
{
	struct sigaction a {};
	a.sa_handler = app_sighup_handler;
	sigemptyset(&a.sa_mask);
	a.sa_flags = 0;
	return a;
}

struct sigaction g_app_sighup_action = makeStartupAction();

// Only async-signal-safe calls here.
void app_sighup_handler(int signum)
{
	char line[64] = "app_sighup_handler signum = ";
	size_t n = std::strlen(line);
	char digits[12];
	int d = 0;
	unsigned v = static_cast<unsigned>(signum);
	do {
		digits[d++] = static_cast<char>('0' + v % 10);
		v /= 10;
	} while (v && d < 11);
	while (d)
		line[n++] = digits[--d];
	line[n++] = '\n';
	ssize_t ignored = write(STDOUT_FILENO, line, n);
	(void)ignored;
	sigaction(SIGHUP, &g_app_sighup_action, nullptr);
}

constexpr size_t kArgumentBuffer = 32;

const ModuleLog kLog{"main"};

void writeDspLog(int, const char* text, size_t size)
{
	LogSink::Write("dsp", LogStream::Out, std::string_view(text, size));
}

void writeBootLog(const char* text, size_t size)
{
	LogSink::Write("CAN", LogStream::Out, std::string_view(text, size));
}

void writeConfigLine(HD::ConfigLineStream stream, std::string_view line)
{
	LogSink::Write("config", stream == HD::ConfigLineStream::Err ? LogStream::Err : LogStream::Out, line);
}

}  // namespace

void RouteLogsIntoSink()
{
	LogSink::RouteSipLog();
	CLog::SetWriter(writeDspLog);
	BootLog::SetWriter(writeBootLog);
	HD::SetConfigLineWriter(writeConfigLine);
}

int KorvaneMain(int argc, char** argv)
{
	// Lines reach the service manager's log as they are printed.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	RouteLogsIntoSink();
	kLog.printf("Starting Korvane Appliance Main Application (with SIGHUP)\n");
	UpdateWatchdogTimer();
	sigaction(SIGHUP, &g_app_sighup_action, nullptr);

	if (argc != 2) {
		kLog.printf("Only 1 argument expected - terminating appliance application\n");
		return 1;
	}
	kLog.printf("The argument supplied is %s\n", argv[1]);
	// The argument buffer holds 31 characters; a longer one is refused
	// rather than cut to a different device type.
	if (std::strlen(argv[1]) >= kArgumentBuffer) {
		kLog.printf("The argument is longer than %zu characters - terminating appliance application\n",
			    kArgumentBuffer - 1);
		return 1;
	}
	char buffer[kArgumentBuffer] = {};
	std::strncpy(buffer, argv[1], kArgumentBuffer - 1);
	RemoveSubstring(buffer, "device_id=");
	RemoveSubstring(buffer, "\"\"");
	std::string type = buffer;
	g_device_type = type;

	// A board file that is missing or unreadable ends the unit with one
	// ERROR line naming it, wherever it is found.
	InstallFatalHandler();
	// Destroyed on the way out, the exits of the run loop included, so that
	// its threads are joined before static destructors run; it outlives the
	// run, so that an exit the run did not leave through still leaves in
	// order.
	std::unique_ptr<KorvaneAppliance> appliance;
	try {
		appliance.reset(ApplianceFactory::Get()->CreateAppliance(type));
		KorvaneAppliance::RegisterSignalHandler();
		if (!appliance) {
			if (ApplianceFactory::Get()->IsKnown(type))
				kLog.printf("The personality of device type %s is not part of this build.\n", type.c_str());
			kLog.printf("Device type %s is unknown....exiting.\n", type.c_str());
			return -1;
		}
		kLog.printf("Appliance %s has been created.\n", type.c_str());
		kLog.printf("   Number of Channels:    %u\n", appliance->GetNumberOfChannels());
		write_to_pipe("send_ip");
		appliance->Run();
	} catch (const KorvaneExitRequested& request) {
		if (!request.left && appliance)
			appliance->wayOut().LeaveAfterUnwinding();
		return request.status;
	} catch (...) {
		const std::string what = CurrentExceptionText();
		if (!appliance) {
			KorvaneFatal(what);
			return 1;
		}
		// A fault on the run loop leaves the way a stop does, with status 1.
		KorvaneErrorLine(what + " ...terminating");
		appliance->wayOut().LeaveAfterUnwinding();
		return 1;
	}
	return 0;
}
