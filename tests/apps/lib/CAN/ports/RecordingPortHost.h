#pragma once
// A bus manager stand-in that records what ports ask of it and keeps a
// switch registry by serial text.
#include "InterfacePortHost.h"
#include "KorvaneDigitalSwitch.h"
#include "KorvaneMsgFrame.h"

#include <cstdio>
#include <map>
#include <mutex>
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
		std::lock_guard lock(mutex);
		sent.push_back(frame);
		return 0;
	}
	void RemovePort(uint8_t port) override { removed.push_back(port); }
	// A switch a port just attached is registered as it is; one that is only
	// a description (a file entry) gets a registry object of its own.
	KorvaneDigitalSwitch* UpdateSwitchEntry(KorvaneDigitalSwitch& ds, bool assign) override
	{
		const std::string serial = ds.m_SerialNumber.value();
		auto it = registry.find(serial);
		if (it == registry.end()) {
			KorvaneDigitalSwitch* known = &ds;
			if (!ds.host()) {
				owned.push_back(std::make_unique<KorvaneDigitalSwitch>(serial, ds.m_DeviceNumber.value()));
				known = owned.back().get();
			}
			it = registry.emplace(serial, known).first;
		}
		if (assign)
			unassigned.insert(it->second);
		else
			unassigned.erase(it->second);
		return it->second;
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

	// Ports send from several threads in the concurrency tests.
	std::mutex mutex;
	std::vector<KorvaneMsgFrame> sent;
	std::vector<std::pair<int, bool>> registrations;
	std::vector<int> removed;
	std::set<KorvaneDigitalSwitch*> unassigned;
	std::map<std::string, KorvaneDigitalSwitch*> registry;
	std::vector<std::unique_ptr<KorvaneDigitalSwitch>> owned;
};
