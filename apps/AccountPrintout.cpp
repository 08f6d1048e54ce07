#include "AccountPrintout.h"

#include <cstdio>
#include <string>

#include "KorvaneConfiguration.h"

void PrintAccountParameters(KorvaneConfiguration& configuration, unsigned port, bool talkbackGain)
{
	const std::string password = configuration.GetAccountPassword(port).empty() ? "" : "********";
	std::printf("Account Parameters (Port %u):\n", port);
	std::printf("  Account ID:        %s   Internal ID:   %d\n", configuration.GetAccountID(port).c_str(),
		    configuration.GetAccountInternalID(port));
	std::printf("  Local Port:        %s\n", configuration.GetAccountLocalPort(port).c_str());
	std::printf("  Account Username:  %s\n", configuration.GetAccountUsername(port).c_str());
	std::printf("  Account Password:  %s\n", password.c_str());
	std::printf("  Account Extension: %s\n", configuration.GetAccountExtension(port).c_str());
	std::printf("  Intercom Volume:   %s\n", configuration.GetIntercomVolume(port).c_str());
	if (talkbackGain)
		std::printf("  Talkback Gain:     %s\n", configuration.GetTalkbackGain(port).c_str());
	std::printf("  Port Type:         %s\n", configuration.GetPortType(port).c_str());
}
