#pragma once
// The one configuration of the process: the request tree of the device
// type and its DSP model. Created while the command line is read, never
// freed. Instance() of a second configuration class throws.
//
// One thread: the server's loop.
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "DSPconfigNode.h"

namespace dspconfd {
class Loop;
}

class BaseConfig {
public:
	enum DEVICE_T {
		APPLIANCE_TYPE_UNINITIALZED = 0,
		APPLIANCE_TYPE_MIXER = 1,
		APPLIANCE_TYPE_AMP2CG1 = 2,
		APPLIANCE_TYPE_AMP4CG1 = 3,
		APPLIANCE_TYPE_ZR25P = 4,
		APPLIANCE_TYPE_ZR45P = 5,
		APPLIANCE_TYPE_M730V2 = 6,
		APPLIANCE_TYPE_M730V3 = 7,
		APPLIANCE_TYPE_PWA = 8,
		APPLIANCE_TYPE_AMP4CG2 = 9,
		APPLIANCE_TYPE_AMP2CG2 = 10,
		APPLIANCE_TYPE_OBX07 = 11,
		APPLIANCE_TYPE_ZR450P = 12,
		APPLIANCE_TYPE_LNK25P2 = 13,
		APPLIANCE_TYPE_RKT07 = 14,
	};

	explicit BaseConfig(const DSPconfigNode& root) : rootNode(root) {}
	virtual void Deserialize() {}
	virtual void ReloadPresets() {}
	virtual ~BaseConfig() = default;

	const DSPconfigNode& GetRoot() const { return rootNode; }
	void Updated(bool on) { bUpdated = on; }
	bool IsUpdated() const { return bUpdated; }
	static DEVICE_T GetTypeID() { return typeID; }
	static const std::string& GetTypeName() { return typeName; }

	// Tests only: forgets the singleton (the object itself is leaked, as
	// bindings may still point at its model).
	static void ResetForTest() { sp_Instance = nullptr; typeID = APPLIANCE_TYPE_UNINITIALZED; typeName.clear(); }
	// Tests only: makes an existing configuration the current one again.
	static void UseForTest(BaseConfig* config, const char* name, DEVICE_T id)
	{
		sp_Instance = config;
		typeName = name;
		typeID = id;
	}

protected:
	template <class T>
	static T& InstanceOf(const char* name, DEVICE_T id)
	{
		if (!sp_Instance) {
			typeName = name;
			typeID = id;
			sp_Instance = new T();
		}
		if (typeid(*sp_Instance) == typeid(T))
			return static_cast<T&>(*sp_Instance);
		throw std::runtime_error(std::string("Can not create an instance of ") + name + " " +
					 " while an instance of " + typeName + " exists!");
	}
	// Group www-data (when the group exists) and mode 0664 on a file the
	// web front end edits; failures keep what the file had.
	static void ShareWithWebFrontEnd(const std::string& systemPath);

	const DSPconfigNode rootNode;
	bool bUpdated = false;

	static BaseConfig* sp_Instance;
	static std::string typeName;
	static DEVICE_T typeID;
};
