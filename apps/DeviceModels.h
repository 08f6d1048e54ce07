#pragma once
// Model tests on the device type text (exact, case-sensitive): views of the
// device facts table. Callers pass g_device_type.
#include "DeviceFacts.h"

#include <string>

bool IsDeviceTWXXX(std::string type);
bool IsDeviceTWXXX_G2(std::string type);
bool IsDeviceTWXXX_Any(std::string type);
bool IsDeviceQDXXX(std::string type);
bool IsDeviceQDXXX_G2(std::string type);
bool IsDeviceQDXXX_Any(std::string type);
bool IsDeviceZR12PX(std::string type);
bool IsDeviceVoIPSpeaker(std::string type);
bool IsDevicePWXXX(std::string type);
