#pragma once
// A peripheral known by its HID, with the handler of each exclusive message
// its kind sends.
#include <cstdint>
#include <functional>
#include <unordered_map>

class KorvaneMsgFrame;

using DeviceId = uint16_t;

class IDevice {
public:
	using Handler = std::function<void(KorvaneMsgFrame&)>;

	virtual ~IDevice() = default;
	virtual DeviceId id() const = 0;
	// Runs the message's rule on a copy of the frame; no rule, nothing.
	virtual void onExclusive(const KorvaneMsgFrame& frame);

	void bindExclusive(uint16_t msg_id, Handler handler);

protected:
	std::unordered_map<uint16_t, Handler> exclusive_rules_;
	std::unordered_map<uint16_t, Handler> non_exclusive_rules_;
};
