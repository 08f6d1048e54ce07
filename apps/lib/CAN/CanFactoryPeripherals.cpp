// The bus manager's ports, configuration loading, peripheral discovery and
// the volume and call-switch enable broadcasts.
#include "CanFactory.h"

#include "DisplayCoordinator.h"
#include "KorvaneLogger.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

namespace {

std::string frameText(const KorvaneMsgFrame& frame)
{
	std::ostringstream os;
	os << frame;
	return os.str();
}

// Takes a long so that the test runs before a number is narrowed to uint8_t: 257 is refused here,
// while the cast alone would turn it into port 1.
bool inPortRange(long number)
{
	return number >= 1 && number <= 64;
}

// The volume controller keeps the switch record it stands on alive, so an
// event may outlive a reload.
std::shared_ptr<KorvaneVolumeController> volumeControllerOver(const std::shared_ptr<KorvaneDigitalSwitch>& ds)
{
	// The deleter's captured copy of ds is released only after vc is deleted, so the controller's
	// destructor still finds its switch record alive.
	return std::shared_ptr<KorvaneVolumeController>(new KorvaneVolumeController(*ds),
	                                                [keep = ds](KorvaneVolumeController* vc) { delete vc; });
}

}  // namespace

// ---------------------------------------------------------------------------
// Ports

KorvanePort& CanFactory::operator[](uint8_t port)
{
	// Lookup and creation share one hold of the lock, so two threads asking for the same new port
	// get the same object. The reference stays valid only while m_KrvPorts or a pointer from
	// FindPort() holds the port.
	std::lock_guard lock(m_portsMutex);
	auto it = m_KrvPorts.find(port);
	if (it != m_KrvPorts.end())
		return *it->second;
	auto stored = std::make_shared<KorvanePort>(port, *this);
	m_KrvPorts.emplace(port, stored);
	// The list gets a plain pointer while m_KrvPorts owns the port, so code that erases a port
	// from the map must take it off this list too, as RemovePort() does.
	m_KrvPortsConfig.addItem(stored.get());
	return *stored;
}

KorvanePort& CanFactory::operator[](KorvanePort& port)
{
	// A stored port with this number wins: the given object is ignored and the stored one returned
	// unchanged. Of two configuration entries for the same port, the first is therefore kept.
	const long number = port.m_PortNum.value();
	if (!inPortRange(number))
		throw std::runtime_error("Error port number " + std::to_string(number) +
		                         " outside supported range range 1-64");
	std::lock_guard lock(m_portsMutex);
	auto it = m_KrvPorts.find(static_cast<uint8_t>(number));
	if (it != m_KrvPorts.end())
		return *it->second;
	auto stored = std::make_shared<KorvanePort>(port);
	stored->SetHost(*this);
	stored->ShareWithSwitches();
	m_KrvPorts.emplace(static_cast<uint8_t>(number), stored);
	m_KrvPortsConfig.addItem(stored.get());
	return *stored;
}

std::shared_ptr<KorvanePort> CanFactory::FindPort(uint8_t port) const
{
	std::lock_guard lock(m_portsMutex);
	auto it = m_KrvPorts.find(port);
	return it == m_KrvPorts.end() ? nullptr : it->second;
}

// The numbers come out ascending, as std::map keeps its keys sorted. They are a snapshot that may
// be outdated once the lock is released.
std::vector<uint8_t> CanFactory::PortNumbers() const
{
	std::lock_guard lock(m_portsMutex);
	std::vector<uint8_t> numbers;
	for (const auto& [number, port] : m_KrvPorts)
		numbers.push_back(number);
	return numbers;
}

void CanFactory::RemovePort(uint8_t number)
{
	// Keeps the port alive past the erase, so that its switches can still be detached below. An
	// unknown number returns early, without a registration change.
	std::shared_ptr<KorvanePort> port;
	{
		std::lock_guard lock(m_portsMutex);
		auto it = m_KrvPorts.find(number);
		if (it == m_KrvPorts.end())
			return;
		port = it->second;
		m_KrvPorts.erase(it);
		m_KrvPortsConfig.removeItem(port.get());
	}
	RegistrationChange(number, false);
	// Detached now, not when the last event that names the port goes.
	for (KorvaneDigitalSwitch* ds : port->GetSwitches())
		port->RemoveSwitch(*ds, true);
}

void CanFactory::RemovePort(KorvanePort& port)
{
	RemovePort(static_cast<uint8_t>(port.GetPortNumber()));
}

// Callers hold m_portsMutex.
void CanFactory::clearPorts()
{
	// Switches are detached before the map lets go of the ports: a port that a queued event still
	// holds outlives the clear and would otherwise keep its switches.
	for (auto& [number, port] : m_KrvPorts)
		for (KorvaneDigitalSwitch* ds : port->GetSwitches())
			port->RemoveSwitch(*ds, false);
	m_KrvPorts.clear();
	m_KrvPortsConfig.Clear();
}

KorvaneDigitalSwitch* CanFactory::UpdateSwitchEntry(KorvaneDigitalSwitch& ds, bool assign)
{
	std::lock_guard lock(m_swMutex);
	// For a HID not seen before, the map's operator[] inserts an empty pointer, which is filled
	// below before the lock is released.
	std::shared_ptr<KorvaneDigitalSwitch>& known = m_Switches[ds.getHID()];
	// Made from the record, not copied: a copy would join ds's port, which
	// calls back here.
	if (!known)
		known = std::make_shared<KorvaneDigitalSwitch>(ds.m_SerialNumber.value(), ds.m_DeviceNumber.value());
	// Removing before adding makes the call repeatable: with assign true the record is listed once
	// however often this runs, with assign false not at all.
	m_KrvDSwitchesConfig.removeItem(known.get());
	if (assign)
		m_KrvDSwitchesConfig.addItem(known.get());
	return known.get();
}

bool CanFactory::KnowsPeripheral(uint16_t hid)
{
	{
		// Each lock is released before the next is taken, so no order between m_swMutex and
		// m_vcMutex arises here.
		std::lock_guard lock(m_swMutex);
		if (m_Switches.count(hid))
			return true;
	}
	{
		std::lock_guard lock(m_vcMutex);
		if (m_VolCtrls.count(hid))
			return true;
	}
	return m_displayCoordinator && m_displayCoordinator->knows(hid);
}

bool CanFactory::checkForSwitchDuplicates(KorvaneDigitalSwitch& dcs)
{
	// Matches the switch by serial number against the assignments reload() took from the
	// configuration. If the serial waits for port 5 and port 5 exists, the switch is added there
	// and the result is true; on false, switchDiscovery() lists it as unassigned.
	std::lock_guard lock(m_portsMutex);
	auto pending = m_pendingDcstoPort.find(dcs.m_SerialNumber.value());
	if (pending == m_pendingDcstoPort.end())
		return false;
	auto port = m_KrvPorts.find(pending->second);
	if (port == m_KrvPorts.end())
		return false;
	port->second->AddSwitch(dcs, false);
	return true;
}

// ---------------------------------------------------------------------------
// Configuration

std::string CanFactory::toXML()
{
	CanConfiguration snapshot;
	{
		std::lock_guard ports(m_portsMutex);
		for (size_t i = 0; i < m_KrvPortsConfig.size(); ++i)
			m_KrvPortsConfig.getItem(static_cast<int>(i))->SnapshotInto(*snapshot.m_KrvPortsConfig.newElement());
		// Taken after m_portsMutex, as in reload(). A path that locked the two the other way round
		// could deadlock with this one.
		std::lock_guard sw(m_swMutex);
		for (size_t i = 0; i < m_KrvDSwitchesConfig.size(); ++i)
			CopyConfigEntry(*m_KrvDSwitchesConfig.getItem(static_cast<int>(i)),
			                *snapshot.m_KrvDSwitchesConfig.newElement());
	}
	return snapshot.toXML();
}

void CanFactory::reload(const std::string& text, bool& bModified)
{
	// Held for the whole reload, so other threads never find the port set half rebuilt. It has to
	// be recursive, as toXML() and operator[] lock it again on this thread.
	std::lock_guard lock(m_portsMutex);
	// Text equal to what the current configuration prints changes nothing, so passing it again
	// drops no ports and no discovered peripherals.
	if (text == toXML())
		return;
	// Checked before anything is emptied: a broken file keeps what runs.
	if (xmls::Serializable::IdentifyClass(text) != canconfig::kRootType) {
		kLog.err() << "CAN: configuration text does not parse, keeping the current configuration" << std::endl;
		return;
	}
	// Ports go before the switch records: GetSwitches() hands out plain pointers, so the records
	// in m_Switches must still exist while the ports detach from them.
	clearPorts();
	// Assignments of the text in force only.
	m_pendingDcstoPort.clear();
	{
		std::lock_guard sw(m_swMutex);
		m_KrvDSwitchesConfig.Clear();
		m_Switches.clear();
	}
	{
		std::lock_guard vc(m_vcMutex);
		m_VolCtrls.clear();
	}
	bool parsed;
	{
		std::lock_guard sw(m_swMutex);
		parsed = fromXML(text, this);
	}
	if (!parsed) {
		// Entries read before the failure are dropped too, so that no half-read configuration
		// stays listed.
		std::lock_guard sw(m_swMutex);
		m_KrvPortsConfig.Clear();
		m_KrvDSwitchesConfig.Clear();
		kLog.err() << "CAN: configuration text does not parse" << std::endl;
		return;
	}

	// The pointers are collected first because the last loop removes these ports from the list
	// while operator[] adds stored copies to it; walking the list by index meanwhile would skip
	// entries or visit the copies.
	std::vector<KorvanePort*> read;
	for (size_t i = 0; i < m_KrvPortsConfig.size(); ++i)
		read.push_back(m_KrvPortsConfig.getItem(static_cast<int>(i)));
	for (KorvanePort* port : read) {
		auto& entries = port->m_KrvDSwitchesConfig;
		std::vector<KorvaneDigitalSwitch*> pending;
		for (size_t i = 0; i < entries.size(); ++i) {
			KorvaneDigitalSwitch* entry = entries.getItem(static_cast<int>(i));
			// A pending entry only reserves a place: serial S under port 7 becomes S -> 7 in
			// m_pendingDcstoPort, and the entry leaves the port before the port is copied.
			if (entry->getVersion() == canconfig::kPendingVersion)
				pending.push_back(entry);
		}
		// Only under a port that can exist: port 300 must not become 44.
		const long number = port->m_PortNum.value();
		for (KorvaneDigitalSwitch* entry : pending) {
			if (inPortRange(number))
				m_pendingDcstoPort[entry->m_SerialNumber.value()] = static_cast<uint8_t>(number);
			entries.removeItem(entry);
		}
	}
	for (KorvanePort* port : read) {
		const long number = port->m_PortNum.value();
		if (!inPortRange(number)) {
			kLog.info("CAN: Skipping port " + std::to_string(number) + " outside 1-64 in the configuration");
		} else {
			port->SetHost(*this);
			(*this)[*port];
		}
		// The port as read leaves the list whether it was copied or skipped. For an accepted one
		// operator[] has already listed the stored object, so the list ends up with ports that
		// m_KrvPorts owns.
		m_KrvPortsConfig.removeItem(port);
	}

	std::lock_guard sw(m_swMutex);
	// Switches that the manager's own list still holds here, under no port, are not kept, and
	// bModified asks the caller to write the shorter configuration back. Otherwise bModified keeps
	// the value it was passed with.
	if (m_KrvDSwitchesConfig.size() > 0) {
		m_KrvDSwitchesConfig.Clear();
		bModified = true;
	}
}

// ---------------------------------------------------------------------------
// Discovery

void CanFactory::switchDiscovery(KorvaneMsgFrame& frame, bool gen2)
{
	if (!m_admission.genuine(frame))
		return;
	const uint16_t hid = static_cast<uint16_t>(frame.m_msgHeader.hid);
	std::shared_ptr<KorvaneDigitalSwitch> ds;
	bool created = false;
	{
		// Lookup, admission and insertion share one hold of the lock, so the same new HID cannot
		// be created twice and admitNew() gets the current count. Volume controllers are in
		// m_Switches as well, so that count covers both kinds.
		std::lock_guard lock(m_swMutex);
		auto it = m_Switches.find(hid);
		if (it != m_Switches.end()) {
			ds = it->second;
		} else {
			if (!m_admission.admitNew(hid, m_Switches.size()))
				return;
			ds = std::make_shared<KorvaneDigitalSwitch>(frame);
			m_Switches.emplace(hid, ds);
			created = true;
		}
	}
	if (created) {
		// Answered at its next request, once a port holds it.
		kLog.info(gen2 ? "CAN: new switch2" : "CAN: new switch1");
		// Runs without m_swMutex, since checkForSwitchDuplicates() takes m_portsMutex, which comes
		// first in the lock order. Only a second-generation switch can go straight to its waiting
		// port; a new first-generation one is listed as unassigned.
		if (!(gen2 && checkForSwitchDuplicates(*ds))) {
			std::lock_guard lock(m_swMutex);
			m_KrvDSwitchesConfig.removeItem(ds.get());
			m_KrvDSwitchesConfig.addItem(ds.get());
		}
		pushDiscovered(EventInfo(EventInfo::EVENT_DCS_DISCOVERED, ds));
	} else {
		// A known switch deals with its repeated request itself, and no second discovery event is
		// raised.
		ds->ProcessExclusiveMessage(frame);
	}
	kLog.info("CAN:" + frameText(frame));
}

void CanFactory::switchGen1_handle_discovery(KorvaneMsgFrame& frame)
{
	switchDiscovery(frame, false);
}

void CanFactory::switchGen2_handle_discovery(KorvaneMsgFrame& frame)
{
	switchDiscovery(frame, true);
}

void CanFactory::volumectrl_handle_discovery(KorvaneMsgFrame& frame)
{
	// A volume controller is held as two objects under one HID: a switch record in m_Switches and
	// a controller over it in m_VolCtrls.
	if (!m_admission.genuine(frame))
		return;
	const uint16_t hid = static_cast<uint16_t>(frame.m_msgHeader.hid);
	std::shared_ptr<KorvaneDigitalSwitch> ds;
	bool created = false;
	{
		std::lock_guard lock(m_swMutex);
		auto it = m_Switches.find(hid);
		if (it != m_Switches.end()) {
			ds = it->second;
		} else {
			if (!m_admission.admitNew(hid, m_Switches.size()))
				return;
			ds = std::make_shared<KorvaneDigitalSwitch>(frame);
			m_Switches.emplace(hid, ds);
			created = true;
			m_KrvDSwitchesConfig.removeItem(ds.get());
			m_KrvDSwitchesConfig.addItem(ds.get());
		}
	}
	bool answered = false;
	if (created) {
		kLog.info("CAN: new volumectrl");
	} else if (ds->ProcessExclusiveMessage(frame)) {
		// Once the record has accepted the request, the stored volume level and then the
		// call-switch enable state are sent, so a controller that has just joined learns both.
		answered = true;
		sendCurrentFileVolumeFrame();
		send_dcs_enabled();
	}

	std::shared_ptr<KorvaneVolumeController> vc;
	{
		std::lock_guard lock(m_vcMutex);
		// Tested apart from `created`, because the HID may already have a switch record without a
		// controller, for example from UpdateSwitchEntry(). vc is set only when the controller is
		// made here, so later requests push no further event.
		auto& known = m_VolCtrls[hid];
		if (!known) {
			known = volumeControllerOver(ds);
			vc = known;
		}
	}
	if (vc)
		pushDiscovered(EventInfo(EventInfo::EVENT_VLCTRL_DISCOVERED, vc));
	if (created || answered)
		kLog.info("CAN:" + frameText(frame));
}

void CanFactory::makeDueMarkers()
{
	// Takes and clears the due bits in one step, so a bit set by a receive thread meanwhile is
	// either handled now or left for the next call. A value of 5, for example, makes the PLX and
	// strobe markers.
	const unsigned due = m_markersDue.exchange(0);
	if (due & kPlxDue)
		touchMarker(kPlxMarker);
	if (due & kRktDue)
		touchMarker(kRktMarker);
	if (due & kStrobeDue)
		touchMarker(kStrobeMarker);
}

void CanFactory::touchMarker(const char* path)
{
	const std::string file = platform::path(path);
	// Without O_EXCL or O_TRUNC an existing marker counts as success and keeps its content.
	// O_NOFOLLOW makes the open fail when the last path component is a symbolic link.
	int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd < 0) {
		kLog.err() << "CAN: cannot create " << file << ": " << std::strerror(errno) << std::endl;
		return;
	}
	close(fd);
}

void CanFactory::display_handle_discovery(KorvaneMsgFrame& frame)
{
	kLog.info("CAN: PLX Display discovery handler");
	if (!m_admission.genuine(frame))
		return;
	std::shared_ptr<DisplayCoordination> displays = displaySeam();
	const uint16_t hid = static_cast<uint16_t>(frame.m_msgHeader.hid);
	// A display already known skips admission. A new one passes 0 as the count held, so the
	// switches and volume controllers in m_Switches do not use up its room.
	if (displays && !displays->Knows(hid) && !m_admission.admitNew(hid, 0))
		return;
	// Read before the flags change. It is true for the first wall display and again after a large
	// display has taken over, since that discovery clears m_DisplayDetected.
	const bool first = !m_DisplayDetected;
	// A wall display and large displays never serve together: the last
	// discovered kind wins.
	m_DisplayXLDetected = false;
	m_DisplayDetected = true;
	// The exchange runs only when the display side returned true, and it yields the old value, so
	// later discoveries request no second marker. The file itself is made by makeDueMarkers() on
	// the run loop.
	if (displays && displays->OnDisplayDiscovery(frame, first) && !m_plxMarked.exchange(true))
		m_markersDue |= kPlxDue;
}

void CanFactory::displayxl_handle_discovery(KorvaneMsgFrame& frame)
{
	kLog.info("CAN: Display XL discovery handler");
	if (!m_admission.genuine(frame))
		return;
	std::shared_ptr<DisplayCoordination> displays = displaySeam();
	const uint16_t hid = static_cast<uint16_t>(frame.m_msgHeader.hid);
	if (displays && !displays->Knows(hid) && !m_admission.admitNew(hid, 0))
		return;
	const bool first = !m_DisplayXLDetected;
	// Between these two stores both flags are false, so a reader on another thread may briefly see
	// neither kind of display.
	m_DisplayDetected = false;
	m_DisplayXLDetected = true;
	if (displays && displays->OnDisplayXLDiscovery(frame, first) && !m_rktMarked.exchange(true))
		m_markersDue |= kRktDue;
}

void CanFactory::strobe_handle_discovery(KorvaneMsgFrame& frame)
{
	kLog.info("CAN: Strobe discovery handler");
	if (!m_admission.genuine(frame))
		return;
	std::shared_ptr<DisplayCoordination> displays = displaySeam();
	const uint16_t hid = static_cast<uint16_t>(frame.m_msgHeader.hid);
	if (displays && !displays->Knows(hid) && !m_admission.admitNew(hid, 0))
		return;
	// Neither display flag is touched here, so a strobe can serve beside either kind of display.
	const bool first = !m_StrobeDetected;
	m_StrobeDetected = true;
	if (displays && displays->OnStrobeDiscovery(frame, first) && !m_strobeMarked.exchange(true))
		m_markersDue |= kStrobeDue;
}

void CanFactory::bootDone(KorvaneMsgFrame& frame, eDevTypes kind)
{
	// The sink is copied under the lock and called after its release: replacing it meanwhile
	// cannot destroy it during the call, and OnBootDone() does not run under m_seamMutex.
	std::shared_ptr<FirmwareUpdateSink> fw;
	{
		std::lock_guard lock(m_seamMutex);
		fw = m_fwUpdates;
	}
	if (fw)
		fw->OnBootDone(frame, kind);
	else
		kLog.info("CAN: boot done, no firmware updates:" + frameText(frame));
}

// The six boot handlers differ only in the device type they hand to bootDone().
void CanFactory::switchGen1_handle_boot(KorvaneMsgFrame& frame)
{
	bootDone(frame, eDevTypeButton);
}

void CanFactory::switchGen2_handle_boot(KorvaneMsgFrame& frame)
{
	bootDone(frame, eDevTypeButtonSTM32);
}

void CanFactory::display_handle_boot(KorvaneMsgFrame& frame)
{
	bootDone(frame, eDevTypeDisplay);
}

void CanFactory::volumectrl_handle_boot(KorvaneMsgFrame& frame)
{
	bootDone(frame, eDevTypeVol);
}

void CanFactory::displayxl_handle_boot(KorvaneMsgFrame& frame)
{
	bootDone(frame, eDevTypeDisplayXL);
}

void CanFactory::strobe_handle_boot(KorvaneMsgFrame& frame)
{
	bootDone(frame, eDevTypeStrobe);
}

// ---------------------------------------------------------------------------
// Broadcasts

void CanFactory::sendVolumeFrame(uint8_t value)
{
	KorvaneMsgFrame frame;
	// Fills the frame first; the message id and the first data byte are set afterwards so that
	// this call cannot overwrite them.
	KorvaneVolumeController::setVolMsgFrame(frame, 1);
	frame.m_msgHeader.msg_id = kCanMsgVolumePosition;
	frame.m_msgData.u8SN[0] = value;
	SendCANmessage(frame);
}

void CanFactory::send_dcs_enabled()
{
	// Read once, so the frame and the log line agree even if set_dcs_enabled() changes the state
	// meanwhile.
	const bool enabled = dcs_enabled;
	KorvaneMsgFrame frame;
	KorvaneVolumeController::setVolMsgFrame(frame, 1);
	frame.m_msgHeader.msg_id = kCanMsgDcsEnable;
	frame.m_msgData.u8SN[0] = enabled ? 255 : 0;
	SendCANmessage(frame);
	kLog.info(std::string("Sent DCS Enable message: ") + (enabled ? "enabled" : "disabled"));
}

void CanFactory::set_dcs_enabled(bool en)
{
	// Stored before sending, because send_dcs_enabled() reads it. With no volume controller known
	// nothing is sent now; volumectrl_handle_discovery() passes the state on when one is answered.
	dcs_enabled = en;
	std::lock_guard lock(m_vcMutex);
	// The frame is sent with m_vcMutex held, so nothing called from send_dcs_enabled() may lock
	// that mutex again.
	if (!m_VolCtrls.empty())
		send_dcs_enabled();
}

void CanFactory::sendCurrentFileVolumeFrame()
{
	const std::string file = platform::path(kVolumeFile);
	std::ifstream in(file);
	if (!in) {
		kLog.err() << "Error: File does not exist at " << file << std::endl;
		return;
	}
	std::string line;
	std::getline(in, line);
	// Trims the first line, including the carriage return of a CRLF file: for " 5\r" both
	// positions are 1 and "5" remains. A line of blanks finds no position and becomes empty.
	const auto first = line.find_first_not_of(" \t\r\n");
	const auto last = line.find_last_not_of(" \t\r\n");
	line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
	if (line.empty()) {
		kLog.err() << "Error: Unable to read from file or file is empty." << std::endl;
		return;
	}
	int value;
	try {
		// A line with no leading number, such as "x5", or one too large for an int throws, and the
		// call ends without sending a frame.
		size_t used = 0;
		value = std::stoi(line, &used, 10);
		if (used != line.size())
			kLog.err() << "Error: File contains non-integer characters." << std::endl;
	} catch (const std::invalid_argument&) {
		kLog.err() << "Error: Content is not a valid integer." << std::endl;
		return;
	} catch (const std::out_of_range&) {
		kLog.err() << "Error: Integer out of range." << std::endl;
		return;
	}
	const uint8_t level = static_cast<uint8_t>(value);
	if (level > 8)
		kLog.err() << "Error: Integer value " << unsigned(level) << " is out of range (0-8)." << std::endl;
	sendVolumeFrame(level);
}

void CanFactory::setDISPCOS(const port_cos_t& cos)
{
	{
		// The lock covers only the store, so the display side may call getDISPCOS() from
		// OnClassOfService() without deadlock.
		std::lock_guard lock(m_cosMutex);
		m_sPortCoS = cos;
	}
	std::shared_ptr<DisplayCoordination> displays = displaySeam();
	if (displays)
		displays->OnClassOfService(cos);
}

port_cos_t CanFactory::getDISPCOS() const
{
	// Copied under the lock, so the caller gets day and night values that were set together.
	std::lock_guard lock(m_cosMutex);
	return m_sPortCoS;
}
