#pragma once
// The speaker's station inputs over the CAN bus manager (its event handler),
// and station port 1 that they serve.
#include <deque>
#include <memory>
#include <string>

#include "VoIP.h"

class CanFactory;
class VoIPeventHandler;

class VoIPCanStation : public VoIPStationBus {
public:
	static constexpr uint8_t kStationPort = 1;

	// Opens the bus and makes the bus manager with the stored configuration
	// `xml`; `modified` is set when that configuration should be written
	// back. Null, with the reason logged, when the bus cannot be opened or
	// another bus manager exists.
	static std::unique_ptr<VoIPCanStation> Open(const std::string& xml, bool& modified);

	explicit VoIPCanStation(std::unique_ptr<VoIPeventHandler> handler);
	~VoIPCanStation() override;
	VoIPCanStation(const VoIPCanStation&) = delete;
	VoIPCanStation& operator=(const VoIPCanStation&) = delete;

	std::deque<EventInfo> Process(int ms) override;
	void SendVolumeFrame(uint8_t position) override;
	void SetDcsEnabled(bool enabled) override;
	std::string ConfigXml() override;

	CanFactory& Manager();
	// Station port 1 as the manager holds it now; the object stays alive
	// while this adapter lives, even when the manager replaces it.
	KorvanePort& StationPort();

private:
	std::unique_ptr<VoIPeventHandler> handler_;
	// Every port object handed out: SIP threads may still hold one.
	std::vector<std::shared_ptr<KorvanePort>> ports_;
};
