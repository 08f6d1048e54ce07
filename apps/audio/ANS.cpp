#include "ANS.h"
#include "LogSink.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {
const ModuleLog kLog{"audio"};
}  // namespace

bool ParseAnsNumber(const std::string& text, long& value)
{
	// The whole text must be one decimal number, though blanks may surround it: "5004 " gives
	// 5004, while "5004x" and "" fail and leave value untouched. errno is cleared first because
	// strtol sets it on overflow but never resets it.
	const char* s = text.c_str();
	char* end = nullptr;
	errno = 0;
	long v = std::strtol(s, &end, 10);
	if (end == s || errno == ERANGE)
		return false;
	while (*end == ' ' || *end == '\t')
		++end;
	if (*end != '\0')
		return false;
	value = v;
	return true;
}

ANS::ANS(const HD::ConfigFile& cfg)
{
	GetConfig(cfg);
}

void ANS::GetConfig(const HD::ConfigFile& cfg)
{
	std::string addr = "0.0.0.0";
	std::string port = "0";
	if (!cfg.getValue("ANS_MULTICAST_IP", addr))
		kLog.eprintf("HD_ASSERT: %s",
			     "ANS_MULTICAST_IP key not found...ANS multicast data will be ignored\n");
	if (!cfg.getValue("ANS_MULTICAST_PORT", port))
		kLog.eprintf("HD_ASSERT: %s",
			     "ANS_MULTICAST_PORT key not found...ANS multicast data will be ignored\n");
	m_ip_addr = addr.empty() ? "0.0.0.0" : addr;
	long p = 0;
	if (port.empty()) {
		m_port = 0;
	} else if (ParseAnsNumber(port, p) && p >= 0 && p <= 65535) {
		m_port = static_cast<unsigned>(p);
	} else {
		kLog.out() << "ANS_MULTICAST_PORT " << port << " is not a port number: reports are off" << std::endl;
		m_port = 0;
	}
	kLog.out() << "ANS multicast messages will use address " << m_ip_addr << ":" << m_port << std::endl;
}

void ANS::SetMulticastIPAddress(const std::string& addr)
{
	m_ip_addr = addr.empty() ? "0.0.0.0" : addr;
	kLog.out() << "SetMulticastIPAddress" << ": Address(" << m_ip_addr << ")" << std::endl;
}

void ANS::SetMulticastPort(const std::string& port)
{
	long p = 0;
	// A rejected text sets port 0; the earlier port is not kept.
	m_port = !port.empty() && ParseAnsNumber(port, p) && p >= 0 && p <= 65535 ? static_cast<unsigned>(p) : 0;
	kLog.out() << "SetMulticastPort" << ": Port(" << m_port << ")" << std::endl;
}
