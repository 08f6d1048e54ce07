/*
 * Turns events from the bus manager into queued call requests and carries call results back to the
 * station ports. Process fetches a batch and hands it to Offer, which filters it, offers presses
 * to a running check-in and queues the rest; QueueHead later shows the front request to the call
 * queue. The manager may not exist until Load has run, so each method copies the handler pointer
 * or tests it first and does nothing without one. A set handler also means that the queue exists.
 */
#include "HBXCanStationBus.h"

#include <optional>
#include <stdexcept>

#include "AnalogSwitchInput.h"
#include "CanPortDirectory.h"
#include "HBXCallQueue.h"
#include "AnalogSwitchBus.h"
#include "KorvaneLogger.h"
#include "LogSink.h"

namespace {

const ModuleLog kLog{"HBX"};

// Port numbers are cut down to uint8_t after this test. Without it, 257 would wrap to 1 and reach
// the wrong station.
bool validPort(unsigned port)
{
	return port >= 1 && port <= 64;
}

}  // namespace

HBXCanStationBus::HBXCanStationBus(Hooks hooks, HBXSwitchBus* handler) : hooks_(std::move(hooks))
{
	// A handler passed in stays the caller's: ownsHandler_ remains false and the destructor leaves
	// it alone.
	if (handler) {
		queue_ = std::make_unique<EventQueue>(*handler);
		handler_ = handler;
	}
}

HBXCanStationBus::~HBXCanStationBus()
{
	// Its threads read the bus's static records: they end here, before
	// the program's static objects go.
	queue_.reset();
	if (ownsHandler_)
		delete handler_.exchange(nullptr);
}

void HBXCanStationBus::Load(const std::string& xml, bool& modified)
{
	// Only the first call makes a manager. Later calls, and calls after one was passed to the
	// constructor, ignore the XML and leave modified as it was.
	if (handler_)
		return;
	HBXSwitchBus& h = HBXSwitchBus::Instance(xml, modified);
	queue_ = std::make_unique<EventQueue>(h);
	ownsHandler_ = true;
	handler_ = &h;
}

// For call events on stations that should already exist. The shared pointer keeps the port alive
// for the caller even if SpeakerOnly removes it meanwhile.
std::shared_ptr<KorvanePort> HBXCanStationBus::station(unsigned port) const
{
	HBXSwitchBus* h = handler_;
	if (!h || !validPort(port))
		return nullptr;
	return h->FindPort(static_cast<uint8_t>(port));
}

// For configuration steps, which may be the first to mention a station. The pointer is a plain one
// into the manager, so use it at once and don't keep it across a SpeakerOnly call.
KorvanePort* HBXCanStationBus::stationOrNew(unsigned port) const
{
	HBXSwitchBus* h = handler_;
	if (!h || !validPort(port))
		return nullptr;
	return &(*h)[static_cast<uint8_t>(port)];
}

void HBXCanStationBus::ApplyCallInLevels(unsigned port, unsigned dayCOS, unsigned nightCOS)
{
	if (KorvanePort* p = stationOrNew(port))
		p->SetCoS({PortCoSLevel(ValidCallInLevel(dayCOS)), PortCoSLevel(ValidCallInLevel(nightCOS))});
}

void HBXCanStationBus::SpeakerOnly(unsigned port, bool& modified)
{
	HBXSwitchBus* h = handler_;
	// The limit is the number of stations and not 64, because the number also picks an analog
	// switch.
	if (!h || port < 1 || port > HBX::kStations)
		return;
	// The cast chooses the index operator of the analog switches; without it, indexing the manager
	// gives the station port, as in AddAnalogSwitch. The switch is disabled before its port is
	// removed.
	static_cast<HBXanalogSwitchHandler&>(*h)[static_cast<uint8_t>(port)]->SetDisabled();
	h->RemovePort(static_cast<uint8_t>(port));
	modified = true;
}

void HBXCanStationBus::AddAnalogSwitch(unsigned port, bool exclusive, bool& modified)
{
	HBXSwitchBus* h = handler_;
	if (!h || port < 1 || port > HBX::kStations)
		return;
	AnalogSwitchInput* input = static_cast<HBXanalogSwitchHandler&>(*h)[static_cast<uint8_t>(port)];
	(*h)[static_cast<uint8_t>(port)].AddSwitch(*input, modified, exclusive);
}

void HBXCanStationBus::SetRegistered(unsigned port, bool registered)
{
	if (KorvanePort* p = stationOrNew(port))
		p->SetRegistered(registered);
}

void HBXCanStationBus::KickOffNonExclusive()
{
	if (HBXSwitchBus* h = handler_)
		h->kickOffNonExclusive();
}

std::string HBXCanStationBus::ToXML()
{
	HBXSwitchBus* h = handler_;
	return h ? h->toXML() : "";
}

void HBXCanStationBus::Process(int ms)
{
	HBXSwitchBus* h = handler_;
	if (!h) {
		// With no manager to wait on, this sleep keeps a calling loop from spinning.
		if (hooks_.sleep)
			hooks_.sleep(ms);
		return;
	}
	Offer(h->Process(ms));
}

void HBXCanStationBus::Offer(CanFactory::EventList events)
{
	HBXSwitchBus* h = handler_;
	if (!h)
		return;
	// Discoveries are only noted inside the loop, so a batch with three new peripherals writes the
	// configuration once.
	bool update = false;
	for (EventInfo& e : events) {
		if (e.tSource == EventInfo::SOURCE_DCS) {
			if (e.tEvent == EventInfo::EVENT_DCS_DISCOVERED && e.dcs()) {
				if (hooks_.print)
					hooks_.print("CAN: New DCS discovered: " + e.dcs()->m_SerialNumber.value() + "\n");
				update = true;
			}
			continue;
		}
		if (e.tSource == EventInfo::SOURCE_VLCTRL) {
			if (e.tEvent == EventInfo::EVENT_VLCTRL_DISCOVERED && e.vlctrl()) {
				if (hooks_.print)
					hooks_.print("CAN: New Volume Controller discovered\n");
				update = true;
			}
			continue;
		}
		// A volume position is no call request.
		if (e.tEvent != EventInfo::EVENT_PORT_CALL && e.tEvent != EventInfo::EVENT_PORT_MODE)
			continue;
		int port = EventQueue::GetPortNumberFromEvent(e, *h);
		if (port == -1)
			continue;
		int level = EventQueue::GetCallLevelFromEvent(e, *h);
		int state = EventQueue::GetCallStateFromEvent(e, *h);
		// The check-in hook has the first say. A press it takes is neither logged nor queued, so
		// it can't become a call as well.
		if (level != EventQueue::CALL_LVL_EMERGENCY && hooks_.checkin &&
		    hooks_.checkin(static_cast<unsigned>(port), level, state))
			continue;
		kLog.log(KorvaneLogCategory::INTERCOM, "INPUT EVENT: source=" + e.Source() + " event=" + e.Type() + " port=" + std::to_string(port) +
		     " level=" + HBXCallQueue::CallLevelToString(level) +
		     " state=" + HBXCallQueue::CallStateToString(state));
		queue_->AddEvent(e, *h);
	}
	if (update && hooks_.writeConfig) {
		std::string xml = ToXML();
		// Empty XML is not written, which keeps a failed export from replacing a stored
		// configuration.
		if (!xml.empty())
			hooks_.writeConfig(xml);
	}
}

void HBXCanStationBus::CallConnected(unsigned port)
{
	if (auto p = station(port))
		p->CallConnected(KorvanePort::CALL_END_LVL_T, KorvanePort::CALL_STATE_CONNECTED);
}

void HBXCanStationBus::CallDisconnected(unsigned port)
{
	if (auto p = station(port))
		p->CallDisconnected();
}

bool HBXCanStationBus::EscalatedAndConnected(unsigned port)
{
	auto p = station(port);
	if (!p)
		return false;
	// Both conditions are tested on one copy, so they describe the same moment even if the call
	// changes in between.
	port_call_t call = p->GetCallInfo();
	return call.bEscallated && call.iCallState == KorvanePort::CALL_STATE_CONNECTED;
}

bool HBXCanStationBus::Privacy(unsigned port)
{
	auto p = station(port);
	return p && p->GetModeInfo().bModePrivacy;
}

void HBXCanStationBus::Dequeue(unsigned port)
{
	if (handler_)
		queue_->RemoveFromQueueAfterIntercomFinish(static_cast<int>(port));
}

void HBXCanStationBus::ClearCallRequestIndicator(unsigned port)
{
	auto p = station(port);
	// Logged only when the port reports success. Unlike SetCallRequestIndicator, this never
	// creates a port.
	if (p && p->SetCallRequestIndicator(false))
		kLog.log(KorvaneLogCategory::INTERCOM, "Disabling CRI for port " + std::to_string(port));
}

bool HBXCanStationBus::QueueHead(StationCall& head)
{
	HBXSwitchBus* h = handler_;
	if (!h || queue_->Empty())
		return false;
	// Held as an optional so that the try block covers nothing but Front. When the method returns
	// false, head is untouched and must not be read.
	std::optional<EventInfo> front;
	try {
		front = queue_->Front();
	} catch (const std::out_of_range&) {
		return false;  // taken by a SIP thread since Empty()
	}
	head.port = EventQueue::GetPortNumberFromEvent(*front, *h);
	head.level = EventQueue::GetCallLevelFromEvent(*front, *h);
	head.state = EventQueue::GetCallStateFromEvent(*front, *h);
	return true;
}

void HBXCanStationBus::BumpActiveCallForEmergency()
{
	if (handler_)
		queue_->BumpActiveCallForEmergency();
}

void HBXCanStationBus::SetCallRequestIndicator(unsigned port, bool on)
{
	if (KorvanePort* p = stationOrNew(port))
		p->SetCallRequestIndicator(on);
}
