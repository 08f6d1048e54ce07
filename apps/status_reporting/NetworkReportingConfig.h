#pragma once
// Reader of /etc/korvane/network_reporting.config. The file has its own
// rules: keys are matched in upper case, values are taken exactly as written.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct NetworkReportingSettings {
	bool reportingOn = false;     // NETWORK_STATUS_REPORTING=ON
	std::string ip;               // NETWORK_STATUS_IP_ADDR
	long port = 0;                // NETWORK_STATUS_PORT as atoi would read it
	uint32_t eventMask = 0;       // selected event bits
	std::vector<std::string> problems;  // values that cannot be used

	// Reports go out only when switched on, fully addressed, with at least
	// one event selected and nothing malformed.
	bool enabled() const;
};

// The text written when the file is missing.
extern const char kDefaultNetworkReportingConfig[];

NetworkReportingSettings ParseNetworkReportingConfig(std::string_view text);
