#pragma once
// A bus manager stand-in that records what ports ask of it and keeps a
// switch registry by serial text.
#include "InterfacePortHost.h"
#include "KorvaneDigitalSwitch.h"
#include "KorvaneMsgFrame.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

class RecordingPortHost : public InterfacePortHost {
public:
	void RegistrationChange(uint8_t port, bool registered) override { registrations.emplace_back(port, registered); }
	int SendCANmessage(KorvaneMsgFrame& frame) override
	{
		sent.push_back(frame);
		return 0;
	}
	void RemovePort(uint8_t port) override { removed.push_back(port); }
	KorvaneDigitalSwitch* UpdateSwitchEntry(KorvaneDigitalSwitch& ds, bool assign) override
	{
		KorvaneDigitalSwitch* known = &ds;
		auto it = registry.find(ds.m_SerialNumber.value());
		if (it != registry.end())
			known = it->second.get();
		else if (!owned(ds))
			known = registry
					.emplace(ds.m_SerialNumber.value(),
						 std::make_unique<KorvaneDigitalSwitch>(ds.m_SerialNumber.value(),
											ds.m_DeviceNumber.value()))
					.first->second.get();
		if (assign)
			unassigned.insert(known);
		else
			unassigned.erase(known);
		return known;
	}

	// The wire bytes of every frame sent, as "<id>#<hex bytes>".
	std::vector<std::string> wire() const
	{
		std::vector<std::string> out;
		for (const auto& f : sent) {
			can_frame cf{};
			if (!f.Unparse(cf)) {
				out.push_back("unsendable");
				continue;
			}
			char buf[64];
			int n = std::snprintf(buf, sizeof buf, "%08X#", cf.can_id & CAN_EFF_MASK);
			for (unsigned i = 0; i < cf.len; ++i)
				n += std::snprintf(buf + n, sizeof buf - n, "%02X", cf.data[i]);
			out.emplace_back(buf);
		}
		return out;
	}

	std::vector<KorvaneMsgFrame> sent;
	std::vector<std::pair<int, bool>> registrations;
	std::vector<int> removed;
	std::set<KorvaneDigitalSwitch*> unassigned;
	std::map<std::string, std::unique_ptr<KorvaneDigitalSwitch>> registry;

private:
	bool owned(const KorvaneDigitalSwitch& ds) const
	{
		for (const auto& [_, p] : registry)
			if (p.get() == &ds)
				return true;
		return false;
	}
};
