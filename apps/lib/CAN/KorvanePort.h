#pragma once
// One numbered call station of the appliance: its registration, modes,
// class of service and call, and the peripherals attached to it. Answers the
// station's call and mode requests and refreshes the call state on the bus
// while a call is active. Also the "PortConfiguration" record of
// canconfig.xml.
#include "CanConfigModel.h"
#include "InterfacePortHost.h"
#include "KorvaneDigitalSwitch.h"
#include "platform/Clock.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class AnalogSwitchInput;
class KorvaneMsgFrame;

struct port_modes_t {
	bool bModePrivacy = false;
	bool bModePageExcl = false;
	bool bModeCRI = false;
};

struct port_call_t {
	int iCallState = 0;
	int iCallLevel = 0;
	bool bEscallated = false;
};

struct port_cos_level_t {
	bool bNormal = false;
	bool bUrgent = false;
	bool bEmergency = false;
};

struct port_cos_t {
	port_cos_level_t day;
	port_cos_level_t night;
};

class KorvanePort : public CanConfigPortT<KorvaneDigitalSwitch>, public std::enable_shared_from_this<KorvanePort> {
public:
	enum PORT_CALL_LEVEL_T { CALL_LVL_NORMAL = 0, CALL_LVL_URGENT = 1, CALL_LVL_EMERGENCY = 2, CALL_END_LVL_T = 3 };
	enum PORT_CALL_STATE_T {
		CALL_STATE_IDLE = 0,
		CALL_STATE_INITIATED = 1,
		CALL_STATE_RINGING = 2,
		CALL_STATE_CONNECTED = 3,
		CALL_END_STATE_T = 4
	};
	enum PORT_MSG_TYPE_T { MSG_TYPE_NACK = 0, MSG_TYPE_ACK = 1, MSG_TYPE_UPDATE = 1, MSG_END_TYPE_T = 2 };
	enum PORT_MSG_ACK_TYPERC_T { MSG_ACK_TYPERC_RINGING = 2, MSG_ACK_TYPERC_CONNECTED = 3, MSG_ACK_END_TYPERC_T = 4 };
	enum PORT_MSG_NACK_TYPERC_T {
		MSG_NACK_TYPERC_CONFIG = 0,
		MSG_NACK_TYPERC_BUSY = 1,
		MSG_NACK_TYPERC_OTHER = 2,
		MSG_NACK_END_TYPERC_T = 3
	};

	// Displays answer on the bus as this port.
	static constexpr uint8_t kDisplayPort = 25;
	static constexpr auto kCallUpdatePeriod = std::chrono::milliseconds(700);

	KorvanePort();
	explicit KorvanePort(uint8_t port);
	KorvanePort(uint8_t port, InterfacePortHost& host);
	// Turns the source's file entries into attachments through the host and
	// empties them in the source.
	KorvanePort(const KorvanePort& other);
	KorvanePort& operator=(const KorvanePort&) = delete;
	~KorvanePort() override;

	bool operator==(const KorvanePort& other) const { return m_PortNum.value() == other.m_PortNum.value(); }
	bool operator<(const KorvanePort& other) const { return m_PortNum.value() < other.m_PortNum.value(); }

	int GetPortNumber() const { return m_u8PortNum; }
	bool GetRegistered() const;
	bool GetDisabled() const;
	void SetDisabled(bool disabled);
	void SetHost(InterfacePortHost& host);
	// Copies of the call and class-of-service records: they change on other
	// threads.
	// A reference: SetModes(GetModeInfo()) resends the modes unchanged.
	const port_modes_t& GetModeInfo() const;
	port_call_t GetCallInfo() const;
	port_cos_t GetCoSInfo() const;
	uint8_t GetVolumeLevel() const;
	std::vector<KorvaneDigitalSwitch*> GetSwitches() const;

	// Call switches and volume controllers one station port holds: its call
	// switch and volume controller, doubled for a two-sided station. More
	// are not attached.
	static constexpr std::size_t kMaxSwitches = 4;

	void AddSwitch(KorvaneDigitalSwitch& ds, bool bExclusive);
	void AddSwitch(AnalogSwitchInput& as, bool& bUpdateConfig, bool bExclusive);
	void RemoveSwitch(KorvaneDigitalSwitch& ds, bool rehost);
	// Once a shared_ptr owns a port made by copy, its switches hold it by
	// that owner, as those attached later do.
	void ShareWithSwitches();
	// This port's record as the file holds it, copied under the ports' lock.
	void SnapshotInto(CanConfigPort& out) const;

	// True when the request starts (or escalates) a call.
	bool ProcessNonExclusiveMessage(KorvaneMsgFrame& frame);
	bool ProcessExclusiveMessage(KorvaneMsgFrame& frame, KorvaneDigitalSwitch& ds);
	bool AnalogCallRequest(int iButtonPresses);

	void CallConnected(PORT_CALL_LEVEL_T lvl, PORT_CALL_STATE_T state);
	void CallDisconnected();
	void SetModes(const port_modes_t& modes);
	// Lights or clears the call-request indicator; true when it changed.
	bool SetCallRequestIndicator(bool on);
	void SetCoS(const port_cos_t& cos);
	void SetRegistered(bool active);
	void SetRegisteredWithDisplay(bool active);
	int SendCANmessage(KorvaneMsgFrame& frame);

	// Milliseconds until the next call-status refresh of any port;
	// 0x7FFFFFFF when no call is active.
	static time_t GetNextExpiryMsec();
	// Refreshes the earliest due port, if any.
	static void ProcessPortUpdates();

	static uint8_t CoSBits(const port_cos_t& cos);

private:
	using TimePoint = platform::Clock::TimePoint;
	struct KorvanePortExpiryCompare {
		bool operator()(const KorvanePort* a, const KorvanePort* b) const
		{
			return a->m_tsNextCallUpdate < b->m_tsNextCallUpdate;
		}
	};

	bool ProcessCallMessage(KorvaneMsgFrame& frame);
	bool ProcessModeMessage(KorvaneMsgFrame& frame);
	bool ProcessDiscoveryMessage(KorvaneMsgFrame& frame, KorvaneDigitalSwitch& ds);
	// The callers hold s_mutex.
	void InitCallUpdate();
	void leaveRefreshList();
	KorvaneMsgFrame outgoing(uint8_t msgId) const;
	KorvaneMsgFrame callStatus() const;
	KorvaneMsgFrame modeUpdate() const;
	void storePrivacy(bool privacy);
	static void send(KorvaneMsgFrame& frame, InterfacePortHost* host);
	void setRegistered(bool active, bool withDisplay);

	// Port state of every port and the refresh list; never held while
	// calling the host.
	static std::mutex s_mutex;
	static std::multiset<KorvanePort*, KorvanePortExpiryCompare> m_krvExpirationList;

	uint8_t m_currentVolumelevel = 0;
	uint8_t m_u8PortNum = 0;
	bool m_bRegistered = false;
	bool m_bDisabled = false;
	port_modes_t m_sPortModes;
	port_call_t m_sPortCall;
	port_cos_t m_sPortCoS;
	std::set<KorvaneDigitalSwitch*> m_DigitalSwitchPtrs;
	AnalogSwitchInput* m_AnalogSwitchPtr = nullptr;
	InterfacePortHost* m_pHostInterface = nullptr;
	TimePoint m_tsNextCallUpdate{};
};
