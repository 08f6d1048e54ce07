/*
 * Turns a serial, given as text or by a discovery frame, into a switch record with its HID, and
 * answers discoveries for that HID. ProcessExclusiveMessage() checks the HID, the reply gets the
 * firmware version and CRC for the kind of switch, and the hosting port takes it from there. The
 * firmware data is shared by all switches, so it has to be set before the first reply. The port
 * link is read under a mutex, and a shared port is kept alive while it is used.
 */
#include "KorvaneDigitalSwitch.h"

#include "KorvaneLogger.h"
#include "KorvaneMsgFrame.h"
#include "KorvanePort.h"
#include "LogSink.h"

#include <charconv>
#include <sstream>

namespace {

sFirmwareData m_dspicfirmwareInfo;
sFirmwareData m_stm32firmwareInfo;
sFirmwareData m_volfirmwareInfo;

const ModuleLog kLog{"CAN"};

std::string hex(unsigned value)
{
	std::ostringstream os;
	os << std::hex << value;
	return os.str();
}

// -1 when the text is not a decimal number: it may come from the file.
int decimal(const std::string& text)
{
	int value = -1;
	auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
	// The end check refuses trailing text: "12" gives 12, "12a" gives -1, and so does an empty
	// text.
	return ec == std::errc{} && end == text.data() + text.size() ? value : -1;
}

}  // namespace

KorvaneDigitalSwitch::KorvaneDigitalSwitch() = default;

KorvaneDigitalSwitch::KorvaneDigitalSwitch(const serialno_t& sn)
{
	setFromRecord(sn, "", false);
}

KorvaneDigitalSwitch::KorvaneDigitalSwitch(const KorvaneMsgFrame& discovery)
{
	serialno_t sn{};
	sn.u64SN = discovery.m_msgData.can_data;
	// Device types up to eDevTypeButtonGen2 take the version 1 hash and are all stored as device
	// number "1".
	const bool v2 = discovery.m_devType > eDevTypeButtonGen2;
	setFromRecord(sn, v2 ? std::to_string(static_cast<int>(discovery.m_devType)) : "1", v2);
}

KorvaneDigitalSwitch::KorvaneDigitalSwitch(const std::string& serial)
{
	serialno_t sn{};
	// With no device number given, the type letters choose the hash: exactly MRL, with a zero
	// fourth byte, takes version 2. A text that does not parse never does.
	const bool ok = ParseSerialNumberText(serial, sn);
	setFromText(serial, "", ok && std::string(sn.SN.sType, 3) == "MRL" && sn.SN.sType[3] == 0);
}

KorvaneDigitalSwitch::KorvaneDigitalSwitch(const std::string& serial, const std::string& deviceNumber)
{
	// A device number that is not a number reads as -1 and so takes the version 1 hash.
	setFromText(serial, deviceNumber, decimal(deviceNumber) > 1);
}

KorvaneDigitalSwitch::KorvaneDigitalSwitch(const serialno_t& sn, KorvanePort& port) : KorvaneDigitalSwitch(sn)
{
	port.AddSwitch(*this, false);
}

KorvaneDigitalSwitch::KorvaneDigitalSwitch(const std::string& serial, KorvanePort& port) : KorvaneDigitalSwitch(serial)
{
	port.AddSwitch(*this, false);
}

KorvaneDigitalSwitch::KorvaneDigitalSwitch(const KorvaneDigitalSwitch& other)
	: KorvaneDigitalSwitch(other.m_SerialNumber.value(), other.m_DeviceNumber.value())
{
	// The copy is a switch of its own, so it is attached separately, and only if the other's port
	// still exists.
	auto [port, keep] = other.usableHost();
	if (port)
		port->AddSwitch(*this, false);
}

KorvaneDigitalSwitch::~KorvaneDigitalSwitch()
{
	// `keep` holds a shared port until RemoveSwitch() has returned; a port that is already gone is
	// skipped.
	auto [port, keep] = usableHost();
	if (port)
		port->RemoveSwitch(*this, false);
}

KorvanePort* KorvaneDigitalSwitch::host() const
{
	std::lock_guard lock(m_hostMx);
	return m_pHostInterface;
}

void KorvaneDigitalSwitch::setHost(KorvanePort* port, std::weak_ptr<KorvanePort> shared)
{
	std::lock_guard lock(m_hostMx);
	m_pHostInterface = port;
	// With an empty or expired `shared` only the raw pointer is kept, and the port then has to
	// detach the switch before it goes. A null port clears the whole link.
	m_hostShared = port && !shared.expired();
	m_hostRef = m_hostShared ? std::move(shared) : std::weak_ptr<KorvanePort>();
}

std::pair<KorvanePort*, std::shared_ptr<KorvanePort>> KorvaneDigitalSwitch::usableHost() const
{
	std::lock_guard lock(m_hostMx);
	// The flag tells a port that no shared_ptr owns, returned without an owner, from a shared one
	// that is gone, returned as null. By m_hostRef alone both would look expired.
	if (!m_hostShared)
		return {m_pHostInterface, nullptr};
	std::shared_ptr<KorvanePort> keep = m_hostRef.lock();
	if (!keep)
		return {nullptr, nullptr};
	return {m_pHostInterface, std::move(keep)};
}

void KorvaneDigitalSwitch::setFromText(const std::string& serial, const std::string& deviceNumber, bool v2)
{
	m_SerialNumber = serial;
	m_DeviceNumber = deviceNumber;
	// Done before the serial is parsed, so an entry with an unreadable serial still keeps its
	// texts and class name.
	if (decimal(deviceNumber) == eDevTypeVol)
		setClassName(canconfig::kVolumeControllerType);
	m_validSerial = ParseSerialNumberText(serial, m_snDS);
	if (!m_validSerial) {
		LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR,
			"Serial number \"" + serial + "\" is not year, week, type letters, sequence");
		return;
	}
	m_u16HID = v2 ? HashSerialNumberV2(m_snDS) : HashSerialNumber(m_snDS);
}

void KorvaneDigitalSwitch::setFromRecord(const serialno_t& sn, const std::string& deviceNumber, bool v2)
{
	m_snDS = sn;
	m_SerialNumber = SerialNumberText(sn);
	m_DeviceNumber = deviceNumber;
	if (decimal(deviceNumber) == eDevTypeVol)
		setClassName(canconfig::kVolumeControllerType);
	m_u16HID = v2 ? HashSerialNumberV2(sn) : HashSerialNumber(sn);
}

bool KorvaneDigitalSwitch::IsVolumeController() const
{
	return decimal(m_DeviceNumber.value()) == eDevTypeVol;
}

bool KorvaneDigitalSwitch::operator<(const KorvaneDigitalSwitch& other) const
{
	const std::string& mine = m_SerialNumber.text();
	const std::string& theirs = other.m_SerialNumber.text();
	// The HID breaks a tie: one serial text hashed by version 1 and by version 2 can stand for two
	// entries.
	if (mine != theirs)
		return mine < theirs;
	return m_u16HID < other.m_u16HID;
}

// Answers discoveries only; false for another HID, another message or a switch without a port.
bool KorvaneDigitalSwitch::ProcessExclusiveMessage(KorvaneMsgFrame& frame)
{
	const uint16_t hid = static_cast<uint16_t>(frame.m_msgHeader.hid);
	if (hid != m_u16HID) {
		kLog.info("HID mismatch: switch=0x" + hex(hid) + " appliance=0x" + hex(m_u16HID) + " dropping frame ");
		return false;
	}
	switch (frame.m_msgHeader.msg_id) {
	case KorvaneMsgFrame::KRV_DISCOVERY:
		return ProcessDiscoveryMessage(frame);
	case KorvaneMsgFrame::KRV_DISCOVERYV2:
		return ProcessDiscoveryMessageV2(frame);
	default:
		return false;
	}
}

bool KorvaneDigitalSwitch::answerDiscovery(KorvaneMsgFrame& frame, bool v2)
{
	auto [port, keep] = usableHost();
	if (!port)
		return false;
	kLog.info("Processing Discovery");
	// The request's serial shares its bytes with the response. Without the clearing, fields that
	// prepareResponse() does not set, such as port and cos, would carry parts of the serial.
	frame.m_msgData.can_data = 0;
	if (v2)
		PrepareResponseMessageV2(frame);
	else
		PrepareResponseMessage(frame);
	return port->ProcessExclusiveMessage(frame, *this);
}

bool KorvaneDigitalSwitch::ProcessDiscoveryMessage(KorvaneMsgFrame& frame)
{
	return answerDiscovery(frame, false);
}

bool KorvaneDigitalSwitch::ProcessDiscoveryMessageV2(KorvaneMsgFrame& frame)
{
	return answerDiscovery(frame, true);
}

namespace {

void prepareResponse(KorvaneMsgFrame& frame, uint16_t hid, const sFirmwareData& fw, const char* what)
{
	kLog.info(std::string(what) + " Discovery Response CRC: " + hex(fw.uCRC) + " FWVER: " +
		std::to_string(fw.uSwVersion));
	// The received request becomes the reply in place, so the request bit must go off.
	frame.m_msgHeader.req = 0;
	frame.m_msgHeader.amode = KorvaneMsgFrame::KRV_MMODE_EXCLUSIVE;
	frame.m_msgHeader.hid = hid;
	frame.m_msgData.msg_discovery.res.fwrev = fw.uSwVersion;
	// Byte order on the wire is the frame's business (version 1 big-endian).
	frame.m_msgData.msg_discovery.res.crc = fw.uCRC;
}

}  // namespace

bool KorvaneDigitalSwitch::PrepareResponseMessage(KorvaneMsgFrame& frame)
{
	prepareResponse(frame, m_u16HID, m_dspicfirmwareInfo, "DSPIC Button");
	return true;
}

bool KorvaneDigitalSwitch::PrepareResponseMessageV2(KorvaneMsgFrame& frame)
{
	// Version 1 replies always report the dsPIC image; here the device number picks the volume or
	// the button image.
	if (IsVolumeController())
		prepareResponse(frame, m_u16HID, m_volfirmwareInfo, "STM32 Volume");
	else
		prepareResponse(frame, m_u16HID, m_stm32firmwareInfo, "STM32 Button");
	return true;
}

void KorvaneDigitalSwitch::initializeFWinfo(sFirmwareData dspic, sFirmwareData stm)
{
	m_dspicfirmwareInfo = dspic;
	m_stm32firmwareInfo = stm;
}

void KorvaneDigitalSwitch::initializeVolFWinfo(sFirmwareData vol)
{
	m_volfirmwareInfo = vol;
}
