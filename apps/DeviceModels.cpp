/*
 * Turns the family and generation of a type's row into yes-or-no tests, so a new row in the facts
 * table is picked up here without a change.
 */
#include "DeviceModels.h"

#include "DeviceFacts.h"

namespace {

// A type without a row has family None, so the tests below answer false for it.
bool is(const std::string& type, DeviceFamily family)
{
	return DeviceFacts::Of(type).family == family;
}

bool is(const std::string& type, DeviceFamily family, DeviceGeneration generation)
{
	const DeviceFacts& f = DeviceFacts::Of(type);
	return f.family == family && f.generation == generation;
}

}  // namespace

// "KR-TW050-G2" fails this test and passes the two below.
bool IsDeviceTWXXX(std::string type) { return is(type, DeviceFamily::TW, DeviceGeneration::First); }
bool IsDeviceTWXXX_G2(std::string type) { return is(type, DeviceFamily::TW, DeviceGeneration::Second); }
bool IsDeviceTWXXX_Any(std::string type) { return is(type, DeviceFamily::TW); }
bool IsDeviceQDXXX(std::string type) { return is(type, DeviceFamily::QD, DeviceGeneration::First); }
bool IsDeviceQDXXX_G2(std::string type) { return is(type, DeviceFamily::QD, DeviceGeneration::Second); }
bool IsDeviceQDXXX_Any(std::string type) { return is(type, DeviceFamily::QD); }
bool IsDeviceZR12PX(std::string type) { return is(type, DeviceFamily::ZR12PX); }
bool IsDeviceVoIPSpeaker(std::string type) { return is(type, DeviceFamily::VoIPSpeaker); }
bool IsDevicePWXXX(std::string type) { return is(type, DeviceFamily::PW); }
