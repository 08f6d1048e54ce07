#pragma once
// The records of /etc/korvane/canconfig.xml: which call switches and volume
// controllers sit on which station port, and which discovered ones are still
// unassigned. Classes that add runtime state to a record (the bus manager,
// its ports, its switches) derive from these templates with their own port
// and entry classes, so the file's names are registered in one place.
#include "xmls.h"

namespace canconfig {

inline constexpr const char* kFile = "/etc/korvane/canconfig.xml";

inline constexpr const char* kRootType = "CANconfiguration";
inline constexpr const char* kPortType = "PortConfiguration";
inline constexpr const char* kSwitchType = "DCSentry";
inline constexpr const char* kVolumeControllerType = "VLCTRLentry";
inline constexpr const char* kVersion = "0.1";
// An entry under a port with this version is an assignment the
// configuration side made and the bus manager has not carried out yet.
inline constexpr const char* kPendingVersion = "0.0";

inline constexpr const char* kPorts = "PortsConfiguration";
inline constexpr const char* kEntries = "DCSentries";
inline constexpr const char* kPort = "Port";
inline constexpr const char* kPrivacy = "Privacy";
inline constexpr const char* kSerialNumber = "SerialNumber";
inline constexpr const char* kDeviceNumber = "DeviceNumber";

}  // namespace canconfig

// One call switch or volume controller.
class CanConfigEntry : public xmls::Serializable {
public:
	CanConfigEntry()
	{
		setClassName(canconfig::kSwitchType);
		setVersion(canconfig::kVersion);
		Register(canconfig::kSerialNumber, &m_SerialNumber, "");
		Register(canconfig::kDeviceNumber, &m_DeviceNumber, "");
	}

	xmls::xString m_SerialNumber;
	xmls::xString m_DeviceNumber;
};

// The file's fields of one entry, for a snapshot.
inline void CopyConfigEntry(const CanConfigEntry& from, CanConfigEntry& to)
{
	to.setClassName(from.getClassName());
	to.setVersion(from.getVersion());
	to.m_SerialNumber = from.m_SerialNumber;
	to.m_DeviceNumber = from.m_DeviceNumber;
}

// One station port with the entries attached to it, in attach order.
template <class Entry>
class CanConfigPortT : public xmls::Serializable {
public:
	CanConfigPortT()
	{
		setClassName(canconfig::kPortType);
		setVersion(canconfig::kVersion);
		Register(canconfig::kPort, &m_PortNum, "");
		Register(canconfig::kPrivacy, &m_Privacy, "");
		Register(canconfig::kEntries, &m_KrvDSwitchesConfig);
	}

	xmls::xInt m_PortNum;
	// Empty until the port's privacy mode is first set.
	xmls::xBool m_Privacy;
	xmls::Collection<Entry> m_KrvDSwitchesConfig;
};

// The whole file: the ports in creation order, then the discovered entries
// that no port holds.
template <class Port, class Entry>
class CanConfigurationT : public xmls::Serializable {
public:
	CanConfigurationT()
	{
		setClassName(canconfig::kRootType);
		setVersion(canconfig::kVersion);
		Register(canconfig::kPorts, &m_KrvPortsConfig);
		Register(canconfig::kEntries, &m_KrvDSwitchesConfig);
	}

	xmls::Collection<Port> m_KrvPortsConfig;
	xmls::Collection<Entry> m_KrvDSwitchesConfig;
};

using CanConfigPort = CanConfigPortT<CanConfigEntry>;
using CanConfiguration = CanConfigurationT<CanConfigPort, CanConfigEntry>;
