#include "UserAgentSetup.h"
#include "media/CallMediaSession.h"

#include "KorvaneConfiguration.h"
#include "KorvaneExit.h"
#include "KorvaneLogger.h"
#include "KorvaneShared.h"
#include "ServiceWatchdog.h"
#include "platform/Command.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace {
const ModuleLog kLog{"sip"};
}  // namespace

namespace {

const char* const kSender = "appliance";

// The decimal port of the shared record; 0 (any free port) when it is empty
// or not a number in range.
unsigned localPortFrom(const std::string& text)
{
	if (text.empty() || text.size() > 5)
		return 0;
	unsigned v = 0;
	for (char c : text) {
		if (c < '0' || c > '9')
			return 0;
		v = v * 10 + static_cast<unsigned>(c - '0');
	}
	return v <= 65535 ? v : 0;
}

// 0: the stack's.
std::atomic<unsigned> g_ringTimeoutMs{0};

}  // namespace

void UserAgentSetup::SetRingTimeout(std::chrono::milliseconds timeout)
{
	g_ringTimeoutMs.store(static_cast<unsigned>(timeout.count()));
}

UserAgentSetup::UserAgentSetup(std::function<void()> petWatchdog, KeptProcesses* kept, platform::Clock* clock)
	: petWatchdog_(std::move(petWatchdog)), kept_(kept ? kept : &keptProcesses()), clock_(clock)
{
}

void UserAgentSetup::pet() const
{
	if (petWatchdog_)
		petWatchdog_();
}

platform::Clock& UserAgentSetup::clock() const
{
	return clock_ ? *clock_ : platform::clock();
}

sm_status_t UserAgentSetup::CreateUserAgent()
{
	// Every wait for the SIP thread keeps the watchdog fed, as long as
	// the thread answers: one stuck in its work is the service manager's
	// to restart.
	SipLoop::get().setWaitHook(petWatchdog_);
	SetWatchdogCondition([] { return SipLoop::answering(); }, "The SIP thread does not answer");
	sm_status_t status = sua_create();
	if (status != SM_SUCCESS) {
		kLog.error("KorvaneAppliance::CreateUserAgent: Error creating PJSUA");
		return status;
	}
	sua_config_default(&ua_cfg_);
	if (const unsigned ms = g_ringTimeoutMs.load())
		ua_cfg_.ring_timeout_ms = ms;
	sua_logging_config_default(&log_cfg_);
	sua_media_config_default(&media_cfg_);
	return status;
}

sm_status_t UserAgentSetup::InitializeUserAgent()
{
	sm_status_t status = sua_init(&ua_cfg_, &log_cfg_, &media_cfg_);
	if (status != SM_SUCCESS)
		kLog.error("KorvaneAppliance::InitializeUserAgent: Error initializing PJSUA");
	else
		media_install_call_media();  // calls carry their audio through the bridge
	return status;
}

sm_status_t UserAgentSetup::StartUserAgent()
{
	sm_status_t status = sua_start();
	if (status != SM_SUCCESS) {
		// Nothing is left to do when it fails.
		(void)sua_destroy();
		kLog.error("KorvaneAppliance::StartUserAgent: Error starting PJSUA");
	}
	return status;
}

void UserAgentSetup::SetCodecPriority()
{
	sm_status_t status = sua_codec_set_priority("opus/48000", 255);
	if (status != SM_SUCCESS)
		sm_perror(kSender, "Warning: Failed to set opus/48000 codec at highest priority", status);
	status = sua_codec_set_priority("g722", 254);
	if (status != SM_SUCCESS)
		sm_perror(kSender, "Warning: Failed to set g722 codec at highest priority", status);
}

sm_status_t UserAgentSetup::SetupTransport(const KorvaneConfiguration& configuration)
{
	sua_transport_config_default(&transportCfg_);
	sm_status_t status;
	if (configuration.GetTLSEnabled()) {
		transportCfg_.port = 5061;
		sua_tls_setting_default(&transportCfg_.tls_setting);
		transportCfg_.tls_setting.method = SUA_TLSV1_2_METHOD;
		transportCfg_.tls_setting.verify_server = true;
		transportCfg_.tls_setting.verify_client = false;
		transportCfg_.tls_setting.ca_list_file = platform::path(caListFilename);
		status = sua_transport_create(SUA_TRANSPORT_TLS, &transportCfg_, &transportId_);
		kLog.info("SetupTransport: Signaling secured using TLS");
	} else {
		transportCfg_.port = localPortFrom(g_krv_sip_cfg.local_port);
		status = sua_transport_create(SUA_TRANSPORT_UDP, &transportCfg_, &transportId_);
		kLog.info("SetupTransport: Unsecured signaling");
	}
	// A SIP thread that does not answer leaves the unit unable to do
	// anything: a fault, the way out.
	if (status == SM_ETIMEDOUT)
		throw std::runtime_error("SetupTransport: the SIP thread did not answer within " +
					 std::to_string(SipLoop::kAnswerBound.count() / 1000) + " s");
	if (status != SM_SUCCESS)
		kLog.error("SetupTransport: Error Setting up PJSUA Transport with status " + std::to_string(status));
	return status;
}

void UserAgentSetup::ConfigureNTP(const KorvaneConfiguration& configuration)
{
	pet();
	kLog.info("Configuring NTP");

	std::vector<std::string> argv{ntpConfigTool};
	if (configuration.GetServerSource() == "dhcp") {
		argv.push_back("dhcp");
		kLog.info("Configuring NTP with command /usr/local/bin/ntp_config dhcp");
	} else {
		std::string address = configuration.GetServerAddress();
		if (address.size() > 255) {
			kLog.error("ConfigureNTP: NTP server address longer than 255 characters, NTP not configured");
			return;
		}
		argv.push_back("ntp");
		argv.push_back(address);
		kLog.info("Configuring NTP with command /usr/local/bin/ntp_config ntp ");
	}

	// One that an earlier start left running (a crash) is ended first; one
	// that needs more than its second runs on, a process the unit keeps.
	pid_t pid = kept_->start(argv, ntpPidFile);
	if (pid < 0) {
		kLog.perror("fork");
		// The service manager restarts the program after status 1.
		KorvaneExit(1);
		return;
	}
	clock().sleepFor(std::chrono::seconds(1));
	int exitStatus = 0;
	if (!kept_->ended(pid, exitStatus))
		exitStatus = 0;
	kLog.printf("   Child exit code: %d\n", exitStatus);
	std::fflush(stdout);
}

void UserAgentSetup::WriteSIPState(bool write, bool goodRegistration, const KorvaneConfiguration& configuration)
{
	if (!write)
		return;
	SystemSIPUpdateCommand(goodRegistration ? "0" : "1", configuration);
	updateSIPState_ = false;
}

void UserAgentSetup::SystemSIPUpdateCommand(const std::string& status, const KorvaneConfiguration& configuration)
{
	regStatus_ = status;
	std::string checksum = configuration.GetChecksum();
	// The tool's line has always been bounded to 255 characters.
	if (writeSipStateTool.size() + 1 + checksum.size() + 1 + status.size() > 255) {
		kLog.error("SystemSIPUpdateCommand: Error constructing command. Aborting update.");
		return;
	}
	// Bounded: the way out reports the state too, and waits for nothing long.
	platform::CommandResult r =
		platform::commands().runWithin({writeSipStateTool, checksum, status}, std::chrono::seconds(5));
	if (!r.ok())
		kLog.error("SystemSIPUpdateCommand: Command execution failed with status code " +
							 std::to_string(r.started ? r.status : -1));
}
