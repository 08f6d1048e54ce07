#pragma once
// Bringing up the SIP user agent: creation, initialisation and start, codec
// priorities, the one signalling transport of the process, the NTP set-up
// and the SIP-state report to the platform.
//
// The personality owns one UserAgentSetup and calls its steps in this order:
// CreateUserAgent, its own settings in ua_cfg_/log_cfg_/media_cfg_,
// InitializeUserAgent, SetCodecPriority, later StartUserAgent; when
// INITIALIZED: SetupTransport and, unless standalone, ConfigureNTP.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "KeptProcesses.h"
#include "SipLayer.h"
#include "platform/Clock.h"

class KorvaneConfiguration;

inline const std::string caListFilename = "/opt/marlo/certs/marloCA.pem";
inline const std::string ntpConfigTool = "/usr/local/bin/ntp_config";
// The NTP set-up's pid while it runs.
inline const std::string ntpPidFile = "/run/korvane-ntp-config.pid";
inline const std::string writeSipStateTool = "/usr/local/bin/write_sip_state";

class UserAgentSetup {
public:
	// `petWatchdog` is called where the set-up may take long; the kept
	// processes and the clock serve the NTP set-up (defaults: the
	// system's and the platform clock).
	explicit UserAgentSetup(std::function<void()> petWatchdog = {}, KeptProcesses* kept = nullptr,
				platform::Clock* clock = nullptr);

	// The ring time-out of the incoming calls of every user agent made
	// from here on; zero: the stack's. The shipped program keeps the
	// stack's; its test build shortens it, as a test cannot wait a minute
	// for a 480.
	static void SetRingTimeout(std::chrono::milliseconds timeout);

	[[nodiscard]] sm_status_t CreateUserAgent();
	[[nodiscard]] sm_status_t InitializeUserAgent();
	[[nodiscard]] sm_status_t StartUserAgent();
	void SetCodecPriority();
	[[nodiscard]] sm_status_t SetupTransport(const KorvaneConfiguration& configuration);
	void ConfigureNTP(const KorvaneConfiguration& configuration);
	// Ends the processes the unit keeps (the NTP set-up past its second,
	// the voice switches): the way out.
	void StopKeptProcesses() { kept_->stopAll(); }
	// write: reports "0" (good) or "1" through the SIP-state tool and clears
	// updateSIPState_; otherwise nothing.
	void WriteSIPState(bool write, bool goodRegistration, const KorvaneConfiguration& configuration);
	void SystemSIPUpdateCommand(const std::string& status, const KorvaneConfiguration& configuration);

	sua_config ua_cfg_;
	sua_logging_config log_cfg_;
	sua_media_config media_cfg_;
	sua_transport_config transportCfg_;
	sua_transport_id transportId_ = SUA_INVALID_ID;
	std::string regStatus_;
	// May be raised from SIP callbacks; read by the run loop.
	std::atomic<bool> updateSIPState_{false};

private:
	void pet() const;
	platform::Clock& clock() const;

	std::function<void()> petWatchdog_;
	KeptProcesses* kept_;
	platform::Clock* clock_;
};
