#pragma once
// Where the unit takes its time from: "korvane", "ntpserver" or "dhcp".
#include <string>

class KorvaneNTPConfiguration {
public:
	virtual ~KorvaneNTPConfiguration() = default;

	std::string serverSource_ = "korvane";
	std::string address_ = "UNKNOWN";
};
