#include "ApplianceFactory.h"

#include "DeviceFacts.h"

// The device types the system knows are those of the device facts. A
// personality's creator is registered by the program's table of
// personalities; a type without one behaves as not part of this build.
ApplianceFactory::ApplianceFactory()
{
	for (const DeviceFacts& row : DeviceFacts::All())
		Register(row.type, nullptr);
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
