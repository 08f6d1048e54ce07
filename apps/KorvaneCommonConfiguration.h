#pragma once
// Settings of SIP.config that hold for the whole unit.
#include <string>

class KorvaneCommonConfiguration {
public:
	virtual ~KorvaneCommonConfiguration() = default;

	std::string registrationURI_ = "UNKNOWN";
	std::string accountURI_;
	std::string fw_filename_;
	std::string current_fw_ver_;
	std::string server_fw_ver_;
	std::string dayStart_ = "08:00:00";
	std::string nightStart_ = "17:00:00";
	std::string talkbackThreshold_ = "-40";
	// The missing-key message and the talkback controller both say 50 ms.
	std::string talkbackHoldTime_ = "50";
	std::string tls_enabled_ = "0";
	std::string srtp_enabled_ = "0";
	std::string lldp_enabled_ = "1";
};
