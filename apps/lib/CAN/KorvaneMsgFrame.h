#pragma once
// Wire format of the peripheral bus: the 29-bit identifier layout, the
// message ids, the payload views and the frame object every sender and
// receiver builds, checks and logs frames with.
#include <cstdint>
#include <linux/can.h>
#include <ostream>

#include "DevTypes.h"

// The Linux can_id word: low 29 bits on the wire, Linux flags on top.
union uheader_t {
	uint32_t can_id;
	struct {
		uint32_t src : 8;  // non-exclusive: source port, 0 from the appliance
		uint32_t dst : 8;  // non-exclusive: destination port
		uint32_t msg_id : 8;
		uint32_t req : 1;   // 1: sent by a peripheral
		uint32_t amode : 1;  // KorvaneMsgFrame::KORVANE_MMODE_T
		uint32_t reserved : 3;  // bit 26: boot flag
		uint32_t err : 1;
		uint32_t rtr : 1;
		uint32_t eff : 1;
	};
	struct {
		uint32_t hid : 16;  // exclusive: hardware id, 0xFFFF for all
		uint32_t : 16;
	};
	struct {
		uint8_t idBytes_[3];
		uint8_t flags;  // bits 24-31 as a whole
	};
};
static_assert(sizeof(uheader_t) == 4);

// Call request and response (message 1, non-exclusive).
union scall_t {
	struct req_t {
		uint8_t level : 2;  // 0 Normal, 1 Urgent, 2 Emergency
		uint8_t : 6;
	} req;
	struct res_t {
		uint8_t level : 2;
		uint8_t type : 1;    // 1 ACK, 0 NACK
		uint8_t typerc : 2;  // ACK: 2 Ringing, 3 Connected; NACK: 0 Config, 1 Busy, 2 Other
		uint8_t srefresh : 3;
	} res;
};

// Mode request and response (message 2, non-exclusive).
union smode_t {
	struct req_t {
		uint8_t pm : 1;  // privacy
		uint8_t pe : 1;  // page exclusion
		uint8_t : 6;
	} req;
	struct res_t {
		uint8_t pm : 1;
		uint8_t pe : 1;
		uint8_t type : 2;
		uint8_t cri : 1;  // call-request indicator
		uint8_t : 3;
	} res;
};

// Registration beacon: bit n-1 set when port n is registered.
struct sreg_t {
	uint64_t p1 : 1;
	uint64_t reserved : 63;
};

// Discovery request (the serial number record) and response.
union sdiscovery_t {
	struct req_t {
		uint8_t year;
		uint8_t week;
		char type[4];
		uint16_t board_num;  // big-endian on the wire in version 1
	} req;
	struct res_t {
		uint8_t fwrev;
		uint8_t port;
		struct {
			uint8_t day_normal : 1;
			uint8_t day_urgent : 1;
			uint8_t day_emergency : 1;
			uint8_t night_normal : 1;
			uint8_t night_urgent : 1;
			uint8_t night_emergency : 1;
			uint8_t reserved : 2;
		} cos;
		uint8_t reserved;
		uint32_t crc;  // big-endian on the wire in version 1
	} res;
};

// Boot-done reports.
union sbootdone_t {
	struct req_t {
		uint8_t fw_match;
	} req;
	struct reqV2_t {
		uint8_t fw_match;
		uint8_t dev_num;  // eDevTypes
		uint8_t fw_version;
	} reqV2;
};

union udata_t {
	uint64_t can_data;
	uint8_t u8SN[8];
	scall_t msg_call;
	smode_t msg_mode;
	sreg_t msg_beacon;
	sdiscovery_t msg_discovery;
	sbootdone_t msg_bootdone;
};
static_assert(sizeof(udata_t) == 8);
static_assert(sizeof(sdiscovery_t) == 8);

enum E_CANMSG {
	eCanMsg_CallRequest = 1,
	eCanMsg_CallResponse = 1,
	eCanMsg_ModeRequest = 2,
	eCanMsg_ModeResponse = 2,
	eCanMsg_COSUpdate = 3,
	eCanMSG_LockdownRequest = 4,
	eCanMSG_LockdownResponse = 4,
	eCanMsg_Heartbeat = 1,
	eCanMsg_Discovery = 2,
	eCanMsg_DiscoveryV2 = 3,
	eCanMsg_SetSerial = 254,
	eCanMsg_Test = 255,
	eCanMsg_Reboot = 241,
	eCanMsg_PageDL = 242,
	eCanMsg_PageData = 243,
	eCanMsg_BootDone = 244,
	eCanMsg_PageComplete = 245,
	eCanMsg_BootDoneV2 = 246,
};

enum E_CANMSGBOOT {
	eCanMsgBoot_Reboot = 241,
	eCanMsgBoot_PageDL = 242,
	eCanMsgBoot_PageData = 243,
	eCanMsgBoot_BootDone = 244,
	eCanMsgBoot_PageComplete = 245,
	eCanMsgBoot_BootDoneV2 = 246,
};

// Non-exclusive messages to a display.
enum ECANMSGDIS {
	eCanMsgDis_ModeRequest = 1,
	eCanMsgDis_ModeResponse = 1,
	eCanMsgDis_NTCRequest = 2,
	eCanMsgDis_NTCResponse = 2,
	eCanMsgDis_TimeFormat = 3,
	eCanMsgDis_MsgStart = 4,
	eCanMsgDis_MsgData = 5,
	eCanMsgDis_MsgFormat = 6,
	eCanMsgDis_MsgStrobe = 7,
	eCanMsgDis_MsgSetBrightenss = 8,
	eCanMsgDis_MsgInvertPixels = 9,
	eCanMsgDis_MsgStartWPriority = 10,
	eCanMsgDis_MsgClockColor = 11,
	eCanMsgDisTestColor = 12,
	eCanMsgDis_MAX = 13,
};

// Non-exclusive ids that have no enumerator of their own.
constexpr uint8_t kCanMsgVolumePosition = 20;
constexpr uint8_t kCanMsgDcsEnable = 21;
// Bit 26 of the identifier word, set on bootloader frames.
constexpr uint32_t kCanBootFlag = 0x04000000;

class KorvaneMsgFrame;

using MsgFormatter = void (*)(std::ostream&, const KorvaneMsgFrame&);
using MsgTranslator = void (*)(KorvaneMsgFrame&, bool parsing);

struct mfingerprint_t {
	uint8_t req_len;
	uint8_t res_len;
	MsgFormatter formatter;
	MsgTranslator translator;
};

struct errfingerprint_t {
	uint32_t err_cid;
	char err_name[31];
};

class KorvaneMsgFrame {
public:
	enum KORVANE_MSG_T { KRV_CALL = 1, KRV_MODE = 2, KRV_END_MSG_T = 3 };
	enum KORVANE_EXCL_MSG_T { KRV_BEACON = 1, KRV_DISCOVERY = 2, KRV_DISCOVERYV2 = 3, KRV_END_EXCL_MSG_T = 4 };
	enum KORVANE_MMODE_T { KRV_MMODE_EXCLUSIVE = 0, KRV_MMODE_NON_EXCLUSIVE = 1, KRV_END_MMODE_T = 2 };

	static constexpr uint8_t kNoDlcOverride = 255;

	KorvaneMsgFrame();
	virtual ~KorvaneMsgFrame() = default;
	KorvaneMsgFrame(const KorvaneMsgFrame&) = default;
	KorvaneMsgFrame& operator=(const KorvaneMsgFrame&) = default;

	// Fills the frame from a received frame; whether it is a valid message.
	bool Parse(const can_frame& frame);
	// Fills a frame for sending; false when the message has no known length.
	bool Unparse(can_frame& frame) const;

	// Version-1 discovery byte order: sequence number from big-endian on
	// parse, CRC to big-endian on unparse.
	static void DiscoveryMsgTranslator(KorvaneMsgFrame& frame, bool parsing);

	static void CallMsgFormatter(std::ostream& os, const KorvaneMsgFrame& frame);
	static void ModeMsgFormatter(std::ostream& os, const KorvaneMsgFrame& frame);
	static void BeaconMsgFormatter(std::ostream& os, const KorvaneMsgFrame& frame);
	static void DiscoveryMsgFormatter(std::ostream& os, const KorvaneMsgFrame& frame);
	static void FormatMsgFrame(std::ostream& os, const KorvaneMsgFrame& frame);
	static void FormatErrFrame(std::ostream& os, const KorvaneMsgFrame& frame);

	// Length tables, indexed by message id.
	static const mfingerprint_t msg_fingerprint[KRV_END_MSG_T];
	static const mfingerprint_t msg_excl_fingerprint[KRV_END_EXCL_MSG_T];
	static const uint8_t mdisplayfingerprint[eCanMsgDis_MAX];
	static const errfingerprint_t err_fingerprint[9];

	eDevTypes m_devType;
	uheader_t m_msgHeader;
	udata_t m_msgData;
	uint8_t manual_dlc_override;
	sockaddr_can m_canAddr;
};

std::ostream& operator<<(std::ostream& os, const KorvaneMsgFrame& frame);
