#pragma once
class InterfacePortHost;

namespace KrvUtils {

// Tells the call switches of station port 1 to take calls (enable) or not,
// through the bus manager. Always true: the bus manager reports a failed send.
bool send_dcs_enable_message(bool enable, InterfacePortHost& bus);

}  // namespace KrvUtils
