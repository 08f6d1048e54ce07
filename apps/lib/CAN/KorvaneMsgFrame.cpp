/*
 * Converts between raw CAN frames and message objects, and prints them for the log. Parse() reads
 * the identifier through the header union, copies the payload, checks its length and brings
 * discovery data into host form; Unparse() goes the other way and leaves the object unchanged. The
 * fingerprint tables are indexed by message id and serve the length checks as well as the
 * formatters, so their rows must stay in id order. The same id stands for different messages in
 * the two addressing modes, so the mode is tested before a table is chosen.
 */
#include "KorvaneMsgFrame.h"
#include "LogSink.h"

#include <algorithm>
#include <cstring>
#include <endian.h>
#include <iomanip>
#include <iostream>
#include <sys/socket.h>

namespace {
const ModuleLog kLog{"CAN"};
}  // namespace

// Row 0 is a placeholder. A null formatter prints no fields, and a null translator leaves the
// payload bytes as they are.
const mfingerprint_t KorvaneMsgFrame::msg_fingerprint[KRV_END_MSG_T] = {
	{0, 0, nullptr, nullptr},
	{1, 1, &KorvaneMsgFrame::CallMsgFormatter, nullptr},
	{1, 1, &KorvaneMsgFrame::ModeMsgFormatter, nullptr},
};

// Only version 1 discovery has a translator; Parse() rearranges version 2 itself.
const mfingerprint_t KorvaneMsgFrame::msg_excl_fingerprint[KRV_END_EXCL_MSG_T] = {
	{0, 0, nullptr, nullptr},
	{0, 8, &KorvaneMsgFrame::BeaconMsgFormatter, nullptr},
	{8, 8, &KorvaneMsgFrame::DiscoveryMsgFormatter, &KorvaneMsgFrame::DiscoveryMsgTranslator},
	{8, 8, &KorvaneMsgFrame::DiscoveryMsgFormatter, nullptr},
};

// Response lengths of the display messages; index 0 is unused.
const uint8_t KorvaneMsgFrame::mdisplayfingerprint[eCanMsgDis_MAX] = {0, 1, 7, 7, 2, 8, 0, 5, 1, 1, 4, 1, 0};

// One bit per error class, so a single frame can name several.
const errfingerprint_t KorvaneMsgFrame::err_fingerprint[9] = {
	{0x1, "txtimeout"},   {0x2, "arbitration"}, {0x4, "controller"}, {0x8, "protocol"},  {0x10, "transceiver"},
	{0x20, "ack"},        {0x40, "busoff"},     {0x80, "buserr"},    {0x100, "restarted"},
};

namespace {

// Restores a stream's formatting when a formatter is done with it.
class FlagsKeeper {
public:
	// The width needs no saving, as the stream resets it after each formatted output.
	explicit FlagsKeeper(std::ostream& os) : os_(os), flags_(os.flags()), fill_(os.fill()) {}
	~FlagsKeeper()
	{
		os_.flags(flags_);
		os_.fill(fill_);
	}

private:
	std::ostream& os_;
	std::ios::fmtflags flags_;
	char fill_;
};

}  // namespace

KorvaneMsgFrame::KorvaneMsgFrame() : m_devType(eDevTypeButton), m_msgHeader{}, m_msgData{}, manual_dlc_override(kNoDlcOverride), m_canAddr{}
{
	// Parse() refuses frames without this bit, so a new frame starts with it set.
	m_msgHeader.eff = 1;
	m_canAddr.can_family = AF_CAN;
	m_canAddr.can_ifindex = 0;
}

bool KorvaneMsgFrame::Parse(const can_frame& frame)
{
	m_msgHeader.can_id = frame.can_id;
	bool valid = false;
	// An error frame has error classes in its identifier instead of a message id. Payload and
	// device type keep their former values.
	if (m_msgHeader.err)
		return false;

	// A frame object may be reused: bytes past the length are not the
	// previous frame's.
	const unsigned dlc = frame.len;
	m_msgData.can_data = 0;
	std::memcpy(m_msgData.u8SN, frame.data, std::min(dlc, 8u));

	const unsigned id = m_msgHeader.msg_id;
	const bool req = m_msgHeader.req;
	if (m_msgHeader.eff && dlc <= 8) {
		if (m_msgHeader.amode == KRV_MMODE_NON_EXCLUSIVE) {
			// Message 1 is valid with one byte, as request or response, and refused with two. Past
			// the table only the volume position passes, as a one-byte request.
			if (id < KRV_END_MSG_T)
				valid = (req && dlc == msg_fingerprint[id].req_len) || (!req && dlc == msg_fingerprint[id].res_len);
			else
				valid = id == kCanMsgVolumePosition && req && dlc == 1;
		} else if (id == eCanMsg_BootDone || id == eCanMsg_BootDoneV2) {
			// Any length but 0 passes, so this test has to come before the fixed lengths of the
			// table.
			valid = dlc != 0;
		} else if (id < KRV_END_EXCL_MSG_T) {
			const mfingerprint_t& fp = msg_excl_fingerprint[id];
			if (req && dlc == fp.req_len) {
				valid = true;
				if (fp.translator)
					fp.translator(*this, true);
			} else if (!req && dlc == fp.res_len) {
				valid = true;
			}
		}
	}

	// Reset for a reused object; only the two version 2 messages below set another type.
	m_devType = eDevTypeButton;
	if (id == KRV_DISCOVERYV2) {
		// The V2 wire form packs three type letters, the sequence number
		// and the device type; rearrange it into the serial record.
		const uint8_t* w = m_msgData.u8SN;
		// `w` points into the payload itself, so the device type is read and the record built
		// before the copy overwrites them. Bytes 5 and 6 move to 6 and 7, and the zero at 5
		// follows the three letters.
		m_devType = static_cast<eDevTypes>(w[7]);
		uint8_t record[8] = {w[0], w[1], w[2], w[3], w[4], 0, w[5], w[6]};
		std::memcpy(m_msgData.u8SN, record, std::min(dlc, 8u));
	}
	if (id == eCanMsg_BootDoneV2)
		m_devType = static_cast<eDevTypes>(m_msgData.msg_bootdone.reqV2.dev_num);
	return valid;
}

// Returns false, with `frame` untouched, when the id lies outside the table that applies.
bool KorvaneMsgFrame::Unparse(can_frame& frame) const
{
	const unsigned id = m_msgHeader.msg_id;
	KorvaneMsgFrame out(*this);
	unsigned dlc = 0;
	if (m_msgHeader.amode == KRV_MMODE_NON_EXCLUSIVE) {
		switch (m_devType) {
		case eDevTypeButton:
		case eDevTypeButtonGen2:
		case eDevTypeButtonSTM32:
			if (id >= KRV_END_MSG_T)
				return false;
			dlc = msg_fingerprint[id].res_len;
			break;
		case eDevTypeDisplay:
		case eDevTypeDisplayXL:
			if (id < 1 || id >= eCanMsgDis_MAX)
				return false;
			// Displays have their own lengths: id 5 sends 8 bytes, id 6 none.
			dlc = mdisplayfingerprint[id];
			break;
		case eDevTypeVol:
			dlc = 1;
			break;
		default:
			// Any other device type is logged but still sent, with one byte.
			kLog.out() << "CAN: Outgoing Non Exclsuive Message ID not supported" << std::endl;
			dlc = 1;
			break;
		}
	} else {
		if (id >= KRV_END_EXCL_MSG_T)
			return false;
		const mfingerprint_t& fp = msg_excl_fingerprint[id];
		dlc = fp.res_len;
		// On a copy, so sending the same frame twice sends the same bytes.
		if (fp.translator)
			fp.translator(out, false);
	}

	// Clears the padding and the data bytes past the length.
	std::memset(&frame, 0, sizeof frame);
	uheader_t header = m_msgHeader;
	if (header.hid == 0xFFFF)
		header.eff = 1;
	frame.can_id = header.can_id;
	// An override of 0 to 8 replaces the table's length, even with 0; a larger value leaves it
	// alone. The limit also keeps the copy below within the 8 data bytes.
	if (manual_dlc_override <= 8)
		dlc = manual_dlc_override;
	frame.len = static_cast<uint8_t>(dlc);
	std::memcpy(frame.data, out.m_msgData.u8SN, dlc);
	return true;
}

void KorvaneMsgFrame::DiscoveryMsgTranslator(KorvaneMsgFrame& frame, bool parsing)
{
	sdiscovery_t& d = frame.m_msgData.msg_discovery;
	// Parsing converts the request's board number, sending the response's CRC: 0x12345678 goes out
	// as the bytes 12 34 56 78.
	if (parsing)
		d.req.board_num = be16toh(d.req.board_num);
	else
		d.res.crc = htobe32(d.res.crc);
}

void KorvaneMsgFrame::CallMsgFormatter(std::ostream& os, const KorvaneMsgFrame& frame)
{
	const scall_t& c = frame.m_msgData.msg_call;
	// The level is read through `req` for a response too, which relies on both layouts having it
	// in the same place.
	os << std::dec << "level=" << unsigned(c.req.level);
	if (!frame.m_msgHeader.req)
		os << ",type=" << unsigned(c.res.type) << ",typerc=" << unsigned(c.res.typerc)
		   << ",srefresh=" << unsigned(c.res.srefresh);
}

void KorvaneMsgFrame::ModeMsgFormatter(std::ostream& os, const KorvaneMsgFrame& frame)
{
	const smode_t& m = frame.m_msgData.msg_mode;
	os << std::dec << "mode=PM:" << unsigned(m.req.pm) << "|PE:" << unsigned(m.req.pe);
	if (!frame.m_msgHeader.req)
		os << "|CRI:" << unsigned(m.res.cri) << ",type=" << unsigned(m.res.type);
}

void KorvaneMsgFrame::BeaconMsgFormatter(std::ostream& os, const KorvaneMsgFrame& frame)
{
	os << "registration(s)=0x" << std::hex << frame.m_msgData.can_data << std::dec;
}

void KorvaneMsgFrame::DiscoveryMsgFormatter(std::ostream& os, const KorvaneMsgFrame& frame)
{
	const sdiscovery_t& d = frame.m_msgData.msg_discovery;
	// The zero fill pads the numbers: year 9, week 7, letters MRL and number 42 print as
	// serial=0907MRL00042.
	os << std::dec << std::setfill('0');
	if (frame.m_msgHeader.req) {
		os << "serial=" << std::setw(2) << unsigned(d.req.year) << std::setw(2) << unsigned(d.req.week);
		// A V2 serial has three letters; a zero byte is not printed into the log.
		for (char c : d.req.type)
			if (c)
				os << c;
		os << std::setw(5) << d.req.board_num;
	} else {
		const auto& cos = d.res.cos;
		os << "fwrev=" << unsigned(d.res.fwrev) << ",port=" << unsigned(d.res.port) << ",dcos=N:"
		   << unsigned(cos.day_normal) << "|U:" << unsigned(cos.day_urgent) << "|E:" << unsigned(cos.day_emergency)
		   << ",ncos=N:" << unsigned(cos.night_normal) << "|U:" << unsigned(cos.night_urgent)
		   << "|E:" << unsigned(cos.night_emergency);
	}
}

void KorvaneMsgFrame::FormatMsgFrame(std::ostream& os, const KorvaneMsgFrame& frame)
{
	FlagsKeeper keep(os);
	const uheader_t& h = frame.m_msgHeader;
	const unsigned id = h.msg_id;
	os << "HEADER[msg[0x" << std::hex << std::uppercase << id << "]";
	const bool nonExclusive = h.amode == KRV_MMODE_NON_EXCLUSIVE;
	if (nonExclusive)
		os << std::dec << " src[" << unsigned(h.src) << "]" << " dst[" << unsigned(h.dst) << "]";
	else
		os << " hid[0x" << std::hex << std::uppercase << unsigned(h.hid) << "]";
	if (h.req)
		os << " R";
	os << "] FIELDS[" << std::nouppercase << std::dec;
	// The table follows the mode, and the bound must come from the same one, or the lookup could
	// run past its end.
	const mfingerprint_t* table = nonExclusive ? msg_fingerprint : msg_excl_fingerprint;
	const unsigned count = nonExclusive ? unsigned(KRV_END_MSG_T) : unsigned(KRV_END_EXCL_MSG_T);
	if (id < count) {
		if (table[id].formatter)
			table[id].formatter(os, frame);
	} else {
		os << "Un-supported message id " << id;
	}
	os << "]";
}

void KorvaneMsgFrame::FormatErrFrame(std::ostream& os, const KorvaneMsgFrame& frame)
{
	FlagsKeeper keep(os);
	// The low nine bits hold the classes: 0x44 prints as id[0x44] class[controller,busoff].
	const uint32_t word = frame.m_msgHeader.can_id;
	os << "ERROR[id[0x" << std::hex << std::uppercase << (word & 0x1FF) << "]" << " class[";
	bool any = false;
	for (const errfingerprint_t& e : err_fingerprint) {
		if (word & e.err_cid) {
			os << (any ? "," : "") << e.err_name;
			any = true;
		}
	}
	if (!any)
		os << "none";
	// Ends its own line, while FormatMsgFrame() leaves the line open.
	os << "]]" << std::endl;
}

std::ostream& operator<<(std::ostream& os, const KorvaneMsgFrame& frame)
{
	// Tested first, because the message fields of an error frame's identifier mean nothing.
	if (frame.m_msgHeader.err)
		KorvaneMsgFrame::FormatErrFrame(os, frame);
	else
		KorvaneMsgFrame::FormatMsgFrame(os, frame);
	return os;
}
