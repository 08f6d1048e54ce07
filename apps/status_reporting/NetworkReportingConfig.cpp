/*
 * Turns the text of the reporting configuration into settings, collecting unusable values as
 * messages instead of stopping at them. Lines are read one by one, and the port and address are
 * judged only after the last, so a repeated key counts with its final value. The enabled method
 * then decides whether the result may be used.
 */
#include "NetworkReportingConfig.h"

#include <arpa/inet.h>
#include <cctype>

const char kDefaultNetworkReportingConfig[] =
	"# Korvane Network Status Reporting (default)\n"
	"NETWORK_STATUS_REPORTING=OFF\n"
	"NETWORK_STATUS_IP_ADDR=\n"
	"NETWORK_STATUS_PORT=0\n"
	"NETWORK_STATUS_INTERCOM=OFF\n"
	"NETWORK_STATUS_PAGING=OFF\n"
	"NETWORK_STATUS_CHECKIN=OFF\n";

namespace {

struct PortValue {
	bool number = false;  // digits were found
	long value = 0;       // clamped, so huge texts cannot overflow
};

// Leading blanks, a sign and digits up to the first non-digit, as atoi.
PortValue readPort(std::string_view v)
{
	PortValue p;
	size_t i = 0;
	while (i < v.size() && std::isspace(static_cast<unsigned char>(v[i])))
		i++;
	bool negative = false;
	if (i < v.size() && (v[i] == '+' || v[i] == '-')) {
		negative = v[i] == '-';
		i++;
	}
	for (; i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])); i++) {
		p.number = true;
		// The value stops growing once past 1000000, so it peaks at 10000009: no overflow, and
		// still far outside the port range.
		if (p.value <= 1000000)
			p.value = p.value * 10 + (v[i] - '0');
	}
	if (negative)
		p.value = -p.value;
	return p;
}

// A value as it may appear in a message: short and printable.
std::string shown(std::string_view v)
{
	std::string r;
	// Unprintable characters become '?' so a bad value cannot break up the log line; 70 characters
	// come out as 64 plus three dots.
	for (char c : v.substr(0, 64))
		r += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
	if (v.size() > 64)
		r += "...";
	return r;
}

std::string upper(std::string_view s)
{
	std::string r(s);
	for (auto& c : r)
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	return r;
}

// Only the exact text ON sets the bit; anything else, such as on or ON with a trailing blank,
// clears it, even if an earlier line had set it.
void setBit(uint32_t& mask, uint32_t bit, std::string_view value)
{
	if (value == "ON")
		mask |= bit;
	else
		mask &= ~bit;
}

}  // namespace

bool NetworkReportingSettings::enabled() const
{
	// Port 0 is not listed as a problem by the parser, but keeps reports off here.
	return reportingOn && !ip.empty() && port != 0 && eventMask != 0 && problems.empty();
}

NetworkReportingSettings ParseNetworkReportingConfig(std::string_view text)
{
	NetworkReportingSettings s;
	std::string portText;
	bool portGiven = false;
	while (!text.empty()) {
		size_t nl = text.find('\n');
		std::string_view line = text.substr(0, nl);
		text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
		if (line.empty() || line.front() == '#')
			continue;
		size_t eq = line.find('=');
		if (eq == std::string_view::npos)
			continue;
		std::string key = upper(line.substr(0, eq));
		// Splits at the first equals sign; blanks around it are kept, so a key followed by a blank
		// is not recognised.
		std::string_view value = line.substr(eq + 1);
		if (key == "NETWORK_STATUS_REPORTING") {
			s.reportingOn = value == "ON";
		} else if (key == "NETWORK_STATUS_IP_ADDR") {
			s.ip = std::string(value);
		} else if (key == "NETWORK_STATUS_PORT") {
			portText = std::string(value);
			portGiven = true;
		} else if (key == "NETWORK_STATUS_INTERCOM") {
			setBit(s.eventMask, 0x1, value);
		} else if (key == "NETWORK_STATUS_PAGING") {
			setBit(s.eventMask, 0x2, value);
		} else if (key == "NETWORK_STATUS_CHECKIN") {
			setBit(s.eventMask, 0x4, value);
		}
	}

	if (portGiven) {
		PortValue p = readPort(portText);
		s.port = p.value;
		if (!p.number && !portText.empty())
			s.problems.push_back("NETWORK_STATUS_PORT '" + shown(portText) + "' is not a number");
		else if (p.value < 0 || p.value > 65535)
			s.problems.push_back("NETWORK_STATUS_PORT '" + shown(portText) + "' is not a UDP port");
	}
	if (!s.ip.empty()) {
		in_addr a{};
		if (s.ip.size() > 63 || inet_pton(AF_INET, s.ip.c_str(), &a) != 1)
			s.problems.push_back("NETWORK_STATUS_IP_ADDR '" + shown(s.ip) + "' is not an IPv4 address");
	}
	return s;
}
