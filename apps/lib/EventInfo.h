#pragma once
// One item of station input for a personality: a port asked for a call or
// changed its mode, a peripheral was discovered, a volume position came in.
#include <memory>
#include <string>
#include <vector>

class KorvanePort;
class KorvaneDigitalSwitch;
class AnalogSwitchInput;
class KorvaneVolumeController;

class EventInfo {
public:
	enum EVENT {
		EVENT_PORT_CALL = 0,
		EVENT_PORT_MODE = 1,
		EVENT_DCS_DISCOVERED = 2,
		EVENT_VLCTRL_DISCOVERED = 3,
		EVENT_VOLUME_CHANGED = 4,
		EVENT_END = 5,
	};
	enum SOURCE { SOURCE_PORT = 0, SOURCE_DCS = 1, SOURCE_ACS = 2, SOURCE_VLCTRL = 3, SOURCE_END = 4 };

	static const std::string strEventType[EVENT_END];
	static const std::string strEventSource[SOURCE_END];

	EventInfo(EVENT event, const std::shared_ptr<KorvanePort>& src);
	EventInfo(EVENT event, const std::shared_ptr<KorvaneDigitalSwitch>& src);
	EventInfo(EVENT event, const std::shared_ptr<AnalogSwitchInput>& src);
	EventInfo(EVENT event, const std::shared_ptr<KorvaneVolumeController>& src);
	virtual ~EventInfo() = default;
	EventInfo(const EventInfo&) = default;
	EventInfo& operator=(const EventInfo&) = default;

	const std::string& Type() const;
	const std::string& Source() const;

	// The source object, typed by tSource; null for another kind.
	KorvanePort* port() const { return tSource == SOURCE_PORT ? static_cast<KorvanePort*>(obj) : nullptr; }
	KorvaneDigitalSwitch* dcs() const { return tSource == SOURCE_DCS ? static_cast<KorvaneDigitalSwitch*>(obj) : nullptr; }
	AnalogSwitchInput* acs() const { return tSource == SOURCE_ACS ? static_cast<AnalogSwitchInput*>(obj) : nullptr; }
	KorvaneVolumeController* vlctrl() const { return tSource == SOURCE_VLCTRL ? static_cast<KorvaneVolumeController*>(obj) : nullptr; }

	int callLevelSnapshot = -1;
	int callStateSnapshot = -1;
	EVENT tEvent;
	SOURCE tSource;
	void* obj = nullptr;
	std::shared_ptr<void> keep;
};

// Records without an owner of their source: the object lives elsewhere.
template <typename T>
std::shared_ptr<T> NonOwning(T* object)
{
	return std::shared_ptr<T>(object, [](T*) {});
}
