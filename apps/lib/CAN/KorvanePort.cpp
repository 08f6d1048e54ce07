/*
 * Runs one call station: it answers bus requests, tracks the call, modes and class of service, and
 * keeps the attached switches. Requests enter through the two dispatch methods, which rewrite the
 * received frame into its reply and send it through the host. One mutex guards the state of all
 * ports together with a shared list of active calls ordered by refresh time. Methods change state
 * and pick up the host under that lock, then release it before sending or notifying.
 * GetNextExpiryMsec tells a caller how long to wait until ProcessPortUpdates has a status to
 * resend.
 */
#include "KorvanePort.h"

#include "AnalogSwitchInput.h"
#include "KorvaneLogger.h"
#include "KorvaneMsgFrame.h"
#include "LogSink.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

// Not recursive: code that holds it must not call the locking methods, such as GetCoSInfo or
// RemoveSwitch, on any port.
std::mutex KorvanePort::s_mutex;
// A multiset, because two ports can fall due at the same instant and the comparison looks at the
// time alone; a plain set would drop the second.
std::multiset<KorvanePort*, KorvanePort::KorvanePortExpiryCompare> KorvanePort::m_krvExpirationList;

namespace {

bool callActive(int state)
{
	return state == KorvanePort::CALL_STATE_RINGING || state == KorvanePort::CALL_STATE_CONNECTED;
}

// Packs the reply into byte 0. With bit-fields laid out from the low bit, level 1, type 1, typerc
// 3 and srefresh 1 give 1 + 4 + 24 + 32 = 61.
void setCallResponse(KorvaneMsgFrame& frame, int level, int type, int typerc, int srefresh)
{
	auto& res = frame.m_msgData.msg_call.res;
	// Request and response share the union, so this wipes the request as well; callers must read
	// its level first.
	frame.m_msgData.can_data = 0;
	res.level = static_cast<uint8_t>(level);
	res.type = static_cast<uint8_t>(type);
	res.typerc = static_cast<uint8_t>(typerc);
	res.srefresh = static_cast<uint8_t>(srefresh);
}

bool operator!=(const port_cos_level_t& a, const port_cos_level_t& b)
{
	return a.bNormal != b.bNormal || a.bUrgent != b.bUrgent || a.bEmergency != b.bEmergency;
}

}  // namespace

KorvanePort::KorvanePort() = default;

KorvanePort::KorvanePort(uint8_t port) : m_u8PortNum(port)
{
	m_PortNum = port;
}

KorvanePort::KorvanePort(uint8_t port, InterfacePortHost& host) : KorvanePort(port)
{
	m_pHostInterface = &host;
}

// Carries over the number, privacy, host and switches. Registration, call, class of service and
// the other modes start at their defaults.
KorvanePort::KorvanePort(const KorvanePort& other)
	: CanConfigPortT<KorvaneDigitalSwitch>(), std::enable_shared_from_this<KorvanePort>()
{
	m_PortNum = other.m_PortNum.value();
	m_u8PortNum = static_cast<uint8_t>(other.m_PortNum.value());
	// A privacy field without text leaves the default, off, and the new field unset.
	if (!other.m_Privacy.text().empty()) {
		m_sPortModes.bModePrivacy = other.m_Privacy.value();
		m_Privacy = m_sPortModes.bModePrivacy;
	}
	m_pHostInterface = other.m_pHostInterface;
	// Attaching needs the host's records, so without a host the entries stay in the source.
	if (!m_pHostInterface)
		return;
	auto& entries = const_cast<KorvanePort&>(other).m_KrvDSwitchesConfig;
	for (size_t i = 0; i < entries.size(); ++i) {
		const KorvaneDigitalSwitch* entry = entries.getItem(static_cast<int>(i));
		KorvaneDigitalSwitch ds(entry->m_SerialNumber.value(), entry->m_DeviceNumber.value());
		// An entry without a valid serial is not attached, and the Clear below removes it from the
		// source too.
		if (!ds.HasValidSerial())
			continue;
		if (KorvaneDigitalSwitch* known = m_pHostInterface->UpdateSwitchEntry(ds, false))
			AddSwitch(*known, false);
	}
	entries.Clear();
}

KorvanePort::~KorvanePort()
{
	std::vector<KorvaneDigitalSwitch*> switches;
	AnalogSwitchInput* analog;
	{
		// Leaving the refresh list here keeps ProcessPortUpdates from reaching a destroyed port.
		// The switches are copied out because RemoveSwitch takes the same lock and erases from the
		// set.
		std::lock_guard lock(s_mutex);
		leaveRefreshList();
		switches.assign(m_DigitalSwitchPtrs.begin(), m_DigitalSwitchPtrs.end());
		analog = m_AnalogSwitchPtr;
	}
	for (KorvaneDigitalSwitch* ds : switches)
		RemoveSwitch(*ds, true);
	if (analog)
		analog->SetDisabled();
}

bool KorvanePort::GetRegistered() const
{
	std::lock_guard lock(s_mutex);
	return m_bRegistered;
}

bool KorvanePort::GetDisabled() const
{
	std::lock_guard lock(s_mutex);
	return m_bDisabled;
}

void KorvanePort::SetDisabled(bool disabled)
{
	std::lock_guard lock(s_mutex);
	m_bDisabled = disabled;
}

void KorvanePort::SetHost(InterfacePortHost& host)
{
	std::lock_guard lock(s_mutex);
	m_pHostInterface = &host;
}

const port_modes_t& KorvanePort::GetModeInfo() const
{
	return m_sPortModes;
}

port_call_t KorvanePort::GetCallInfo() const
{
	std::lock_guard lock(s_mutex);
	return m_sPortCall;
}

port_cos_t KorvanePort::GetCoSInfo() const
{
	std::lock_guard lock(s_mutex);
	return m_sPortCoS;
}

uint8_t KorvanePort::GetVolumeLevel() const
{
	std::lock_guard lock(s_mutex);
	return m_currentVolumelevel;
}

std::vector<KorvaneDigitalSwitch*> KorvanePort::GetSwitches() const
{
	std::lock_guard lock(s_mutex);
	return {m_DigitalSwitchPtrs.begin(), m_DigitalSwitchPtrs.end()};
}

// ---------------------------------------------------------------------------
// Peripherals

void KorvanePort::AddSwitch(KorvaneDigitalSwitch& ds, bool bExclusive)
{
	InterfacePortHost* host = nullptr;
	AnalogSwitchInput* analog = nullptr;
	bool added = false;
	{
		std::lock_guard lock(s_mutex);
		if (m_bDisabled)
			return;
		// A switch that is already attached passes even at the limit, so a repeated call can still
		// disable the analog input.
		if (m_DigitalSwitchPtrs.size() >= kMaxSwitches && !m_DigitalSwitchPtrs.count(&ds)) {
			kLog.err() << "CAN: port " << GetPortNumber() << " holds " << kMaxSwitches
				  << " peripherals already, not attaching " << ds.m_SerialNumber.value() << std::endl;
			return;
		}
		// Only a first insertion adds the config entry and informs the host; a duplicate changes
		// neither.
		if (m_DigitalSwitchPtrs.insert(&ds).second) {
			m_KrvDSwitchesConfig.addItem(&ds);
			ds.setHost(this, weak_from_this());
			added = true;
		}
		host = m_pHostInterface;
		if (bExclusive)
			analog = m_AnalogSwitchPtr;
	}
	if (added && host)
		host->UpdateSwitchEntry(ds, false);
	if (analog)
		analog->SetDisabled();
}

void KorvanePort::AddSwitch(AnalogSwitchInput& as, bool& bUpdateConfig, bool bExclusive)
{
	std::vector<KorvaneDigitalSwitch*> detach;
	{
		std::lock_guard lock(s_mutex);
		if (m_bDisabled)
			return;
		m_AnalogSwitchPtr = &as;
		// The flag is only ever raised here, never cleared, so the caller must initialise it.
		if (bExclusive && !m_DigitalSwitchPtrs.empty()) {
			bUpdateConfig = true;
			detach.assign(m_DigitalSwitchPtrs.begin(), m_DigitalSwitchPtrs.end());
		}
	}
	as.SetEnabled(-1);
	// Done after the lock is released, since RemoveSwitch locks again and shrinks the set being
	// walked.
	for (KorvaneDigitalSwitch* ds : detach)
		RemoveSwitch(*ds, true);
}

// In the copy constructor weak_from_this() is still empty, so switches attached there got no
// owner; this sets their host again once one exists.
void KorvanePort::ShareWithSwitches()
{
	std::lock_guard lock(s_mutex);
	for (KorvaneDigitalSwitch* ds : m_DigitalSwitchPtrs)
		if (ds->host() == this)
			ds->setHost(this, weak_from_this());
}

void KorvanePort::SnapshotInto(CanConfigPort& out) const
{
	std::lock_guard lock(s_mutex);
	out.m_PortNum = m_PortNum;
	out.m_Privacy = m_Privacy;
	// Each entry is copied into a new element of the output, which therefore does not share this
	// port's switch objects.
	for (size_t i = 0; i < m_KrvDSwitchesConfig.size(); ++i)
		CopyConfigEntry(*m_KrvDSwitchesConfig.getItem(static_cast<int>(i)), *out.m_KrvDSwitchesConfig.newElement());
}

void KorvanePort::RemoveSwitch(KorvaneDigitalSwitch& ds, bool rehost)
{
	InterfacePortHost* host;
	{
		std::lock_guard lock(s_mutex);
		m_KrvDSwitchesConfig.removeItem(&ds);
		m_DigitalSwitchPtrs.erase(&ds);
		// A switch that already belongs to another port keeps that host.
		if (ds.host() == this)
			ds.setHost(nullptr);
		host = m_pHostInterface;
	}
	if (host && rehost)
		host->UpdateSwitchEntry(ds, true);
}

// ---------------------------------------------------------------------------
// Bus messages

KorvaneMsgFrame KorvanePort::outgoing(uint8_t msgId) const
{
	KorvaneMsgFrame frame;
	frame.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_NON_EXCLUSIVE;
	frame.m_msgHeader.req = 0;
	frame.m_msgHeader.src = 0;
	frame.m_msgHeader.dst = m_u8PortNum;
	frame.m_msgHeader.msg_id = msgId;
	return frame;
}

KorvaneMsgFrame KorvanePort::callStatus() const
{
	KorvaneMsgFrame frame = outgoing(eCanMsg_CallResponse);
	const int state = m_sPortCall.iCallState;
	// The states Ringing (2) and Connected (3) equal their ACK codes and go out as they are; Idle
	// and Initiated are reported as Ringing.
	setCallResponse(frame, m_sPortCall.iCallLevel, MSG_TYPE_UPDATE, callActive(state) ? state : MSG_ACK_TYPERC_RINGING, 1);
	return frame;
}

KorvaneMsgFrame KorvanePort::modeUpdate() const
{
	KorvaneMsgFrame frame = outgoing(eCanMsg_ModeResponse);
	auto& res = frame.m_msgData.msg_mode.res;
	res.pm = m_sPortModes.bModePrivacy;
	res.pe = m_sPortModes.bModePageExcl;
	res.cri = m_sPortModes.bModeCRI;
	res.type = MSG_TYPE_UPDATE;
	return frame;
}

// Sets the running mode and the configuration field that SnapshotInto copies, so the two stay
// equal.
void KorvanePort::storePrivacy(bool privacy)
{
	m_sPortModes.bModePrivacy = privacy;
	m_Privacy = privacy;
}

void KorvanePort::send(KorvaneMsgFrame& frame, InterfacePortHost* host)
{
	if (host)
		host->SendCANmessage(frame);
}

bool KorvanePort::ProcessNonExclusiveMessage(KorvaneMsgFrame& frame)
{
	switch (frame.m_msgHeader.msg_id) {
	case kCanMsgVolumePosition: {
		// Only this case locks here; the call and mode handlers take the mutex themselves and
		// would deadlock under it.
		std::lock_guard lock(s_mutex);
		m_currentVolumelevel = frame.m_msgData.u8SN[0];
		return true;
	}
	case eCanMsg_CallRequest:
		return ProcessCallMessage(frame);
	case eCanMsg_ModeRequest:
		return ProcessModeMessage(frame);
	default:
		return false;
	}
}

bool KorvanePort::ProcessExclusiveMessage(KorvaneMsgFrame& frame, KorvaneDigitalSwitch& ds)
{
	switch (frame.m_msgHeader.msg_id) {
	case KorvaneMsgFrame::KRV_DISCOVERY:
	case KorvaneMsgFrame::KRV_DISCOVERYV2:
		return ProcessDiscoveryMessage(frame, ds);
	default:
		return false;
	}
}

// Turns the request into its reply in place and sends it whether or not a call starts. A first
// Normal request on an idle, registered port is acknowledged as Ringing, moves the call to
// Initiated and returns true.
bool KorvanePort::ProcessCallMessage(KorvaneMsgFrame& frame)
{
	bool started = false;
	InterfacePortHost* host;
	{
		std::lock_guard lock(s_mutex);
		host = m_pHostInterface;
		frame.m_msgHeader.req = 0;
		frame.m_msgHeader.src = 0;
		frame.m_msgHeader.dst = m_u8PortNum;
		const int level = frame.m_msgData.msg_call.req.level;
		// The two-bit level can also carry 3, which is no call level and is refused as Other; an
		// unregistered port refuses valid levels as Config.
		if (!m_bRegistered || level == CALL_END_LVL_T) {
			setCallResponse(frame, level, MSG_TYPE_NACK,
				level == CALL_END_LVL_T ? MSG_NACK_TYPERC_OTHER : MSG_NACK_TYPERC_CONFIG, 0);
		} else {
			const int state = m_sPortCall.iCallState;
			setCallResponse(frame, level, MSG_TYPE_ACK, callActive(state) ? state : MSG_ACK_TYPERC_RINGING, 1);
			// A higher level escalates only while the call is still Initiated: Normal (0) followed
			// by Emergency (2) restarts it at level 2.
			if (state == CALL_STATE_INITIATED && m_sPortCall.iCallLevel < level)
				m_sPortCall.bEscallated = true;
			if (state == CALL_STATE_IDLE || m_sPortCall.bEscallated) {
				m_sPortCall.iCallState = CALL_STATE_INITIATED;
				// Must follow the state change, because InitCallUpdate lists the port only when
				// the call is not idle.
				InitCallUpdate();
				m_sPortCall.iCallLevel = level;
				started = true;
			}
		}
	}
	send(frame, host);
	return started;
}

// Builds the request a peripheral would send and runs it through the same path. Up to three
// presses pick Normal, or Urgent if the day class lacks Normal; four presses, or neither class
// enabled, give Emergency.
bool KorvanePort::AnalogCallRequest(int iButtonPresses)
{
	KorvaneMsgFrame frame = outgoing(eCanMsg_CallRequest);
	frame.m_msgHeader.req = 1;
	port_cos_level_t day = GetCoSInfo().day;
	int level = CALL_LVL_EMERGENCY;
	if (iButtonPresses <= 3 && day.bNormal)
		level = CALL_LVL_NORMAL;
	else if (iButtonPresses <= 3 && day.bUrgent)
		level = CALL_LVL_URGENT;
	frame.m_msgData.msg_call.req.level = static_cast<uint8_t>(level);
	return ProcessCallMessage(frame);
}

bool KorvanePort::ProcessModeMessage(KorvaneMsgFrame& frame)
{
	bool changed = false;
	InterfacePortHost* host;
	{
		std::lock_guard lock(s_mutex);
		host = m_pHostInterface;
		frame.m_msgHeader.req = 0;
		frame.m_msgHeader.src = 0;
		frame.m_msgHeader.dst = m_u8PortNum;
		// The privacy and page-exclusion bits sit at the same positions in request and response,
		// so the reply echoes them without being rebuilt.
		auto& mode = frame.m_msgData.msg_mode;
		if (mode.req.pm != m_sPortModes.bModePrivacy) {
			storePrivacy(mode.req.pm);
			m_sPortModes.bModePageExcl = mode.req.pe;
			mode.res.cri = m_sPortModes.bModeCRI;
			changed = true;
		}
		mode.res.type = MSG_TYPE_UPDATE;
	}
	send(frame, host);
	return changed;
}

bool KorvanePort::ProcessDiscoveryMessage(KorvaneMsgFrame& frame, KorvaneDigitalSwitch&)
{
	InterfacePortHost* host;
	bool modes;
	KorvaneMsgFrame update;
	{
		std::lock_guard lock(s_mutex);
		host = m_pHostInterface;
		if (!host)
			return false;
		frame.m_msgData.msg_discovery.res.port = m_u8PortNum;
		// Byte 2 of the data is the class-of-service byte of the discovery response.
		frame.m_msgData.u8SN[2] = CoSBits(m_sPortCoS);
		modes = m_sPortModes.bModePrivacy || m_sPortModes.bModePageExcl || m_sPortModes.bModeCRI;
		update = modeUpdate();
	}
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, "Processing Discovery Message in KrvPort");
	send(frame, host);
	// A switch that has just been discovered learns the active modes from a second frame; with all
	// modes off none is needed.
	if (modes) {
		// Same frame object, so it goes out on the interface the request came in on.
		frame.m_msgHeader = update.m_msgHeader;
		frame.m_msgData = update.m_msgData;
		send(frame, host);
	}
	return true;
}

// Day levels fill bits 0 to 2 and night levels bits 3 to 5: day Normal and Urgent with night
// Emergency give 1 + 2 + 32 = 35.
uint8_t KorvanePort::CoSBits(const port_cos_t& cos)
{
	return static_cast<uint8_t>(cos.day.bNormal | cos.day.bUrgent << 1 | cos.day.bEmergency << 2 |
				    cos.night.bNormal << 3 | cos.night.bUrgent << 4 | cos.night.bEmergency << 5);
}

// ---------------------------------------------------------------------------
// Calls and modes

int KorvanePort::SendCANmessage(KorvaneMsgFrame& frame)
{
	InterfacePortHost* host;
	{
		std::lock_guard lock(s_mutex);
		host = m_pHostInterface;
	}
	return host ? host->SendCANmessage(frame) : 0;
}

void KorvanePort::CallConnected(PORT_CALL_LEVEL_T lvl, PORT_CALL_STATE_T state)
{
	InterfacePortHost* host;
	KorvaneMsgFrame status;
	{
		std::lock_guard lock(s_mutex);
		// CALL_END_LVL_T stands for the level the call already has.
		const int level = lvl == CALL_END_LVL_T ? m_sPortCall.iCallLevel : lvl;
		if (level < CALL_LVL_NORMAL || level > CALL_LVL_EMERGENCY)
			return;
		// A connected call ignores further reports until it is disconnected or the port is
		// unregistered.
		if (m_sPortCall.iCallState == CALL_STATE_CONNECTED)
			return;
		if (state == CALL_STATE_INITIATED && m_sPortCall.iCallState != CALL_STATE_IDLE)
			m_sPortCall.bEscallated = true;
		if (level < m_sPortCall.iCallLevel)
			return;
		m_sPortCall.iCallState = state;
		m_sPortCall.iCallLevel = level;
		// Built after state and level are stored, so the frame reports the new values.
		status = callStatus();
		host = m_pHostInterface;
		InitCallUpdate();
	}
	send(status, host);
}

void KorvanePort::CallDisconnected()
{
	std::lock_guard lock(s_mutex);
	// An escalated call absorbs one disconnect: the first clears the flag and leaves the call
	// running, the next one ends it.
	if (m_sPortCall.bEscallated) {
		m_sPortCall.bEscallated = false;
		return;
	}
	m_sPortCall.iCallState = CALL_STATE_IDLE;
	m_sPortCall.iCallLevel = CALL_LVL_NORMAL;
	InitCallUpdate();
}

bool KorvanePort::SetCallRequestIndicator(bool on)
{
	// A copy, so SetModes sees a different object and compares values.
	port_modes_t modes = GetModeInfo();
	if (modes.bModeCRI == on)
		return false;
	modes.bModeCRI = on;
	SetModes(modes);
	return true;
}

void KorvanePort::SetModes(const port_modes_t& modes)
{
	InterfacePortHost* host;
	KorvaneMsgFrame update;
	{
		std::lock_guard lock(s_mutex);
		// Passing the port's own record, as GetModeInfo returns it, forces a resend although
		// nothing differs.
		const bool own = &modes == &m_sPortModes;
		const bool differs = modes.bModePrivacy != m_sPortModes.bModePrivacy ||
				     modes.bModePageExcl != m_sPortModes.bModePageExcl ||
				     modes.bModeCRI != m_sPortModes.bModeCRI;
		if (!own && !differs)
			return;
		const port_modes_t copy = modes;
		storePrivacy(copy.bModePrivacy);
		m_sPortModes.bModePageExcl = copy.bModePageExcl;
		m_sPortModes.bModeCRI = copy.bModeCRI;
		// The modes are stored even when no switch is attached to receive them.
		if (m_DigitalSwitchPtrs.empty())
			return;
		host = m_pHostInterface;
		update = modeUpdate();
	}
	send(update, host);
}

void KorvanePort::SetCoS(const port_cos_t& cos)
{
	InterfacePortHost* host;
	std::vector<KorvaneDigitalSwitch*> switches;
	uint8_t bits;
	{
		std::lock_guard lock(s_mutex);
		if (!(cos.day != m_sPortCoS.day) && !(cos.night != m_sPortCoS.night))
			return;
		m_sPortCoS = cos;
		host = m_pHostInterface;
		if (!host)
			return;
		switches.assign(m_DigitalSwitchPtrs.begin(), m_DigitalSwitchPtrs.end());
		bits = CoSBits(m_sPortCoS);
	}
	// Each switch gets a fresh discovery response, which is how it learns the new class of
	// service.
	for (KorvaneDigitalSwitch* ds : switches) {
		KorvaneMsgFrame frame;
		// Text that is not a number yields 0 and negative values are raised to 0, so both count as
		// version 1.
		const bool v1 = std::max(0, std::atoi(ds->m_DeviceNumber.value().c_str())) < eDevTypeButtonSTM32;
		frame.m_msgHeader.msg_id = v1 ? KorvaneMsgFrame::KRV_DISCOVERY : KorvaneMsgFrame::KRV_DISCOVERYV2;
		if (v1)
			ds->PrepareResponseMessage(frame);
		else
			ds->PrepareResponseMessageV2(frame);
		// Written after the prepare call so that this port's number and the new bits are what goes
		// out.
		frame.m_msgData.msg_discovery.res.port = m_u8PortNum;
		frame.m_msgData.u8SN[2] = bits;
		send(frame, host);
	}
}

void KorvanePort::setRegistered(bool active, bool withDisplay)
{
	InterfacePortHost* host;
	{
		std::lock_guard lock(s_mutex);
		if (m_bRegistered == active)
			return;
		m_bRegistered = active;
		// Losing registration ends the call at once, even an escalated one, and InitCallUpdate
		// then takes the port off the refresh list.
		if (!active && m_sPortCall.iCallState != CALL_STATE_IDLE) {
			m_sPortCall.bEscallated = false;
			m_sPortCall.iCallState = CALL_STATE_IDLE;
			m_sPortCall.iCallLevel = CALL_LVL_NORMAL;
			InitCallUpdate();
		}
		host = m_pHostInterface;
	}
	if (!host)
		return;
	host->RegistrationChange(m_u8PortNum, active);
	if (withDisplay)
		host->RegistrationChange(kDisplayPort, active);
}

void KorvanePort::SetRegistered(bool active)
{
	setRegistered(active, false);
}

void KorvanePort::SetRegisteredWithDisplay(bool active)
{
	setRegistered(active, true);
}

// ---------------------------------------------------------------------------
// Call-status refresh

void KorvanePort::leaveRefreshList()
{
	// Searched by pointer, because erasing by key would also remove other ports due at the same
	// time.
	for (auto it = m_krvExpirationList.begin(); it != m_krvExpirationList.end(); ++it) {
		if (*it == this) {
			m_krvExpirationList.erase(it);
			return;
		}
	}
}

void KorvanePort::InitCallUpdate()
{
	// Out of the list before the key changes: the set is ordered by it.
	leaveRefreshList();
	m_tsNextCallUpdate = platform::clock().now() + kCallUpdatePeriod;
	if (m_sPortCall.iCallState != CALL_STATE_IDLE)
		m_krvExpirationList.insert(this);
}

namespace {

time_t msecUntil(platform::Clock::TimePoint due)
{
	// Fractions are cut off, so 0.4 ms remaining counts as due; overdue times give 0 rather than a
	// negative wait.
	auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due - platform::clock().now()).count();
	return ms > 0 ? static_cast<time_t>(ms) : 0;
}

}  // namespace

time_t KorvanePort::GetNextExpiryMsec()
{
	std::lock_guard lock(s_mutex);
	if (m_krvExpirationList.empty())
		return 0x7FFFFFFF;
	return msecUntil((*m_krvExpirationList.begin())->m_tsNextCallUpdate);
}

void KorvanePort::ProcessPortUpdates()
{
	InterfacePortHost* host;
	KorvaneMsgFrame status;
	{
		std::lock_guard lock(s_mutex);
		if (m_krvExpirationList.empty())
			return;
		// Handles one port per call. Rescheduling moves it 700 ms ahead, so another port that is
		// due comes first next time.
		KorvanePort* port = *m_krvExpirationList.begin();
		if (msecUntil(port->m_tsNextCallUpdate) != 0)
			return;
		host = port->m_pHostInterface;
		status = port->callStatus();
		port->InitCallUpdate();
	}
	send(status, host);
}
