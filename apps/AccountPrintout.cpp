/*
 * Writes one port's account settings to the log as an aligned block, reading each value from the
 * configuration at the time of the call.
 */
#include "AccountPrintout.h"

#include <cstdio>
#include <string>

#include "KorvaneConfiguration.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"sip"};
}  // namespace

void PrintAccountParameters(KorvaneConfiguration& configuration, unsigned port, bool talkbackGain)
{
	// The mask has eight characters whatever the password's length, so the log does not give the
	// length away; an empty password prints as nothing, which shows that none is set.
	const std::string password = configuration.GetAccountPassword(port).empty() ? "" : "********";
	kLog.printf("Account Parameters (Port %u):\n", port);
	kLog.printf("  Account ID:        %s   Internal ID:   %d\n", configuration.GetAccountID(port).c_str(),
		    configuration.GetAccountInternalID(port));
	kLog.printf("  Local Port:        %s\n", configuration.GetAccountLocalPort(port).c_str());
	kLog.printf("  Account Username:  %s\n", configuration.GetAccountUsername(port).c_str());
	kLog.printf("  Account Password:  %s\n", password.c_str());
	kLog.printf("  Account Extension: %s\n", configuration.GetAccountExtension(port).c_str());
	kLog.printf("  Intercom Volume:   %s\n", configuration.GetIntercomVolume(port).c_str());
	if (talkbackGain)
		kLog.printf("  Talkback Gain:     %s\n", configuration.GetTalkbackGain(port).c_str());
	kLog.printf("  Port Type:         %s\n", configuration.GetPortType(port).c_str());
}
