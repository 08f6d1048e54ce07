#pragma once
// One call switch or volume controller on the bus, and its entry in
// canconfig.xml.
#include "CanConfigModel.h"
#include "FirmwareData.h"
#include "SerialNo.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

class KorvaneMsgFrame;
class KorvanePort;

class KorvaneDigitalSwitch : public CanConfigEntry {
public:
	using serialno_t = ::serialno_t;

	KorvaneDigitalSwitch();
	explicit KorvaneDigitalSwitch(const serialno_t& sn);
	explicit KorvaneDigitalSwitch(const KorvaneMsgFrame& discovery);
	explicit KorvaneDigitalSwitch(const std::string& serial);
	KorvaneDigitalSwitch(const std::string& serial, const std::string& deviceNumber);
	KorvaneDigitalSwitch(const serialno_t& sn, KorvanePort& port);
	KorvaneDigitalSwitch(const std::string& serial, KorvanePort& port);
	KorvaneDigitalSwitch(const KorvaneDigitalSwitch& other);
	KorvaneDigitalSwitch& operator=(const KorvaneDigitalSwitch&) = delete;
	~KorvaneDigitalSwitch() override;

	bool operator<(const KorvaneDigitalSwitch& other) const;

	uint16_t getHID() const { return m_u16HID; }
	const serialno_t& serial() const { return m_snDS; }
	bool IsVolumeController() const;
	// False when the serial text could not be read (it may come from a
	// hand-edited file): the record and HID are then 0.
	bool HasValidSerial() const { return m_validSerial; }
	KorvanePort* host() const;
	// Kept by the port when it attaches or detaches the switch; `shared` is
	// the port's weak reference to itself when a shared_ptr owns it.
	void setHost(KorvanePort* port, std::weak_ptr<KorvanePort> shared = {});

	bool ProcessExclusiveMessage(KorvaneMsgFrame& frame);
	bool ProcessDiscoveryMessage(KorvaneMsgFrame& frame);
	bool ProcessDiscoveryMessageV2(KorvaneMsgFrame& frame);
	bool PrepareResponseMessage(KorvaneMsgFrame& frame);
	bool PrepareResponseMessageV2(KorvaneMsgFrame& frame);

	static void initializeFWinfo(sFirmwareData dspic, sFirmwareData stm);
	static void initializeVolFWinfo(sFirmwareData vol);

private:
	void setFromText(const std::string& serial, const std::string& deviceNumber, bool v2);
	void setFromRecord(const serialno_t& sn, const std::string& deviceNumber, bool v2);
	bool answerDiscovery(KorvaneMsgFrame& frame, bool v2);
	// The port and, for a shared one, an owner that keeps it alive while
	// it is used: a port removed or reloaded meanwhile is never reached.
	// Null when there is none or it is gone.
	std::pair<KorvanePort*, std::shared_ptr<KorvanePort>> usableHost() const;

	// Set by the port on its threads, read on the receive thread.
	mutable std::mutex m_hostMx;
	KorvanePort* m_pHostInterface = nullptr;
	std::weak_ptr<KorvanePort> m_hostRef;
	bool m_hostShared = false;
	serialno_t m_snDS{};
	uint16_t m_u16HID = 0;
	bool m_validSerial = true;
};
