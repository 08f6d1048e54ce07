#pragma once
// Device type text -> the personality that runs the device.
#include <map>
#include <string>

class KorvaneAppliance;

class ApplianceFactory {
public:
	using CreateApplianceFn = KorvaneAppliance* (*)();
	using FactoryMap = std::map<std::string, CreateApplianceFn>;

	static ApplianceFactory* Get();

	void Register(const std::string& type, CreateApplianceFn creator);
	// The personality for a known type, owned by the caller (the program
	// destroys it before it ends); null for any other text, and for a known
	// type whose personality is not part of this build.
	KorvaneAppliance* CreateAppliance(const std::string& type);
	// Whether the text is one of the device types of the table.
	bool IsKnown(const std::string& type) const;

	ApplianceFactory(const ApplianceFactory&) = delete;
	ApplianceFactory& operator=(const ApplianceFactory&) = delete;

private:
	ApplianceFactory();
	~ApplianceFactory();

	FactoryMap m_FactoryMap;
};
