/*
 * Loads shared settings in a fixed order, and for standalone units the SIP switch and the number
 * that RequestStandaloneCall later hands to the run loop.
 */
#include "SingleOutputPersonality.h"

#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"

void SingleOutputPersonality::ReadSharedSettings()
{
	configuration_->ReadCommonConfigurationItems();
	EnsureMqttStarted();
	configuration_->ReadNTPConfigurationItems();
	configuration_->ReadAccountConfigurationItems();
}

void SingleOutputPersonality::ReadSipEnabled(HD::ConfigFile& device)
{
	std::string sip = "1";
	device.getValue("SIP_ENABLED", sip);
	// The match is exact: "true" or "01" turns SIP off.
	sipEnabled_ = sip == "1";
}

void SingleOutputPersonality::ReadStandaloneDialing(HD::ConfigFile& device)
{
	auto* logger = LoggerManager::getInstance();
	ReadSipEnabled(device);
	std::string dial;
	if (!device.getValue("DIAL_EXTENSION", dial))
		logger->log(KorvaneLogLevel::WARNING, "DIAL_EXTENSION key not found, button press will not make a call");
	// Assigned even when the key is missing, so a number from an earlier read is not kept.
	dialExtension_ = dial;
	logger->log(KorvaneLogLevel::INFO, "  Dial Extension: " + dial);
}
