#include "ApplianceFactory.h"

// The device types the system knows. A personality's creator is registered
// by the program's table of personalities; a type without one behaves as
// not part of this build.
static constexpr const char* kDeviceTypes[] = {
	"kr-voip",     "kr-m730v2",   "kr-m730v3",   "kr-hbx",      "kr-zr12p",    "kr-zr12pv",
	"KR-TW050",    "KR-TW100",    "KR-TW250",    "KR-TW050-G2", "KR-TW100-G2", "KR-TW250-G2",
	"KR-QD050",    "KR-QD100",    "KR-QD250",    "KR-QD050-G2", "KR-QD100-G2", "KR-QD250-G2",
	"kr-zr25p2",   "KR-PW100",    "KR-PW200",    "KR-PW500",    "kr-mix",      "kr-obx07",
	"kr-zr450p",   "kr-zr45p3",   "kr-io",       "kr-lnk25p2",  "kr-rkt07",
};

ApplianceFactory::ApplianceFactory()
{
	for (const char* type : kDeviceTypes)
		Register(type, nullptr);
}

ApplianceFactory::~ApplianceFactory()
{
	m_FactoryMap.clear();
}

ApplianceFactory* ApplianceFactory::Get()
{
	static ApplianceFactory factory;
	return &factory;
}

void ApplianceFactory::Register(const std::string& type, CreateApplianceFn creator)
{
	m_FactoryMap[type] = creator;
}

KorvaneAppliance* ApplianceFactory::CreateAppliance(const std::string& type)
{
	auto it = m_FactoryMap.find(type);
	if (it == m_FactoryMap.end() || !it->second)
		return nullptr;
	return it->second();
}

bool ApplianceFactory::IsKnown(const std::string& type) const
{
	return m_FactoryMap.count(type) != 0;
}
