#pragma once
// Configuration file tools: the CAN configuration file and the checksum of
// the SIP configuration (KorvaneConfiguration::ComputeConfigChecksum).
#include <string>

namespace HD {
class ConfigFile;
}
class CallInLevelTarget;

// Replaces /etc/korvane/canconfig.xml with `xml` (temporary file + rename,
// so a reader never sees half a file): owner kept, group www-data when that
// group exists, mode 0664. False, with an ERROR line, when nothing was written.
bool UpdateApplianceConfig(const std::string& xml);

// A port's call-in levels, read from an already read SIP.config, to the
// port's station peripherals. Missing keys and invalid levels count as 1.
void SetDCScosFromConfig(CallInLevelTarget& factory, HD::ConfigFile& sipConfig, int port);
