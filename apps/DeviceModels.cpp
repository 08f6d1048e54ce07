#include "DeviceModels.h"

#include <algorithm>
#include <array>

namespace {

template <size_t N>
bool oneOf(const std::string& type, const std::array<const char*, N>& names)
{
	return std::any_of(names.begin(), names.end(), [&](const char* n) { return type == n; });
}

}  // namespace

bool IsDeviceTWXXX(std::string type)
{
	return oneOf(type, std::array{"KR-TW250", "KR-TW050", "KR-TW100"});
}

bool IsDeviceTWXXX_G2(std::string type)
{
	return oneOf(type, std::array{"KR-TW250-G2", "KR-TW050-G2", "KR-TW100-G2"});
}

bool IsDeviceTWXXX_Any(std::string type)
{
	return IsDeviceTWXXX(type) || IsDeviceTWXXX_G2(type);
}

bool IsDeviceQDXXX(std::string type)
{
	return oneOf(type, std::array{"KR-QD250", "KR-QD050", "KR-QD100"});
}

bool IsDeviceQDXXX_G2(std::string type)
{
	return oneOf(type, std::array{"KR-QD250-G2", "KR-QD050-G2", "KR-QD100-G2"});
}

bool IsDeviceQDXXX_Any(std::string type)
{
	return IsDeviceQDXXX(type) || IsDeviceQDXXX_G2(type);
}

bool IsDeviceZR12PX(std::string type)
{
	return oneOf(type, std::array{"kr-zr12p", "kr-zr12pv"});
}

bool IsDeviceVoIPSpeaker(std::string type)
{
	return oneOf(type, std::array{"kr-voip", "kr-m730v2", "kr-m730v3"});
}

bool IsDevicePWXXX(std::string type)
{
	return oneOf(type, std::array{"KR-PW100", "KR-PW200", "KR-PW500"});
}
