#pragma once
// Ambient-noise reports: a sensor sends its measured level to a multicast
// group, listeners raise their outputs when the noise passes a threshold.
// This base holds the group both use.
#include "ConfigFile.h"

#include <string>

class ANS {
public:
	explicit ANS(const HD::ConfigFile& cfg);

	void GetConfig(const HD::ConfigFile& cfg);
	void SetMulticastIPAddress(const std::string& addr);
	void SetMulticastPort(const std::string& port);
	std::string GetMulticastIPAddress() const { return m_ip_addr; }

protected:
	// Reports are off without a group or a port.
	bool Configured() const { return m_ip_addr != "0.0.0.0" && m_port != 0; }

	std::string m_ip_addr = "0.0.0.0";
	unsigned m_port = 0;
};

// A decimal integer of a configuration value or a datagram: the whole text
// must be a number (leading blanks allowed); false otherwise.
bool ParseAnsNumber(const std::string& text, long& value);
