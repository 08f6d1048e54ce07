#pragma once
// The SIP user agent: one per process, created, initialised, started and
// destroyed by the program's main thread (a configuration restart destroys
// it and builds it again). Everything runs on the SIP loop (SipLoop);
// these functions may be called from any thread, callbacks included, and
// the callbacks below run on the loop thread.
#include "CallMedia.h"
#include "SipRxData.h"
#include "SipStatus.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

typedef int sua_acc_id;
typedef int sua_transport_id;
enum { SUA_INVALID_ID = -1 };
// The station bridge holds one account per station (24).
enum { SUA_MAX_ACC = 32, SUA_MAX_CALLS = 32 };

// ---------------------------------------------------------------------------
// Request modules and stateless answers

class SipEndpoint;

// A request module. Modules see, in order of priority (lower first) and
// then of registration, each request that no call or earlier module took.
// Requests that break the basic rules (Call-ID, From, To or CSeq missing or
// repeated, CSeq or Content-Length not a 32-bit number, CSeq method not the
// request's, a URI scheme other than sip/sips, an unsupported Require) are
// answered before any module sees them.
struct SipModule {
	std::string name;
	int id = -1;          // set on registration
	int priority = 64;    // the application's priority
	// True when the module took the request. A module that answers must
	// return true or have answered: a request nobody answered gets the
	// stack's default answer, once.
	bool (*on_rx_request)(SipRxData* rdata) = nullptr;
};

[[nodiscard]] sm_status_t sm_endpt_register_module(SipEndpoint* endpt, SipModule* module);
[[nodiscard]] sm_status_t sm_endpt_unregister_module(SipEndpoint* endpt, SipModule* module);

// Extra headers and body of a message we send.
struct SipMsgData {
	std::vector<std::pair<std::string, std::string>> hdrs;  // name, value
	std::string content_type;                               // with msg_body
	std::string msg_body;
};

// Answers `rdata` without a transaction. `reason` null or empty: the
// standard text of the code.
[[nodiscard]] sm_status_t sm_endpt_respond_stateless(SipEndpoint* endpt, SipRxData* rdata, int code, const char* reason,
				       const SipMsgData* data = nullptr);

// Standard reason text of a status code ("OK", "Busy Here"...).
const char* sm_status_text(int code);

// ---------------------------------------------------------------------------
// Configuration

enum sua_inv_state {
	SUA_INV_STATE_NULL,
	SUA_INV_STATE_CALLING,
	SUA_INV_STATE_INCOMING,
	SUA_INV_STATE_EARLY,
	SUA_INV_STATE_CONNECTING,
	SUA_INV_STATE_CONFIRMED,
	SUA_INV_STATE_DISCONNECTED,
};

enum sua_transport_state {
	SUA_TP_STATE_CONNECTED,
	SUA_TP_STATE_DISCONNECTED,
	SUA_TP_STATE_SHUTDOWN,
	SUA_TP_STATE_DESTROY,
};

struct SipTransport;

struct sua_transport_state_info {
	sm_status_t status = SM_SUCCESS;
	std::string remote;  // "ip:port" of the peer of the connection
};

// What on_call_state is told besides the state.
struct SipEvent {
	enum Type { TIMER, TX_MSG, RX_MSG, USER } type = USER;
	const SipRxData* rdata = nullptr;  // the message that changed the state, if any
	int status_code = 0;
};

struct sua_callback {
	void (*on_call_state)(sua_call_id call_id, SipEvent* e) = nullptr;
	void (*on_incoming_call)(sua_acc_id acc_id, sua_call_id call_id, SipRxData* rdata) = nullptr;
	void (*on_call_media_state)(sua_call_id call_id) = nullptr;
	void (*on_stream_destroyed)(sua_call_id call_id, void* stream, unsigned stream_idx) = nullptr;
	void (*on_dtmf_digit)(sua_call_id call_id, int digit) = nullptr;
	void (*on_reg_state)(sua_acc_id acc_id) = nullptr;
	// DISCONNECTED when a TLS connection to a registrar fails or breaks
	// (refused, handshake or verification failure, reset). `tp` is null:
	// connections are not objects of their own here.
	void (*on_transport_state)(SipTransport* tp, sua_transport_state state,
				   const sua_transport_state_info* info) = nullptr;
	// Called by the media half when it opens (1) or closes (0) the sound device.
	sm_status_t (*on_snd_dev_operation)(int operation) = nullptr;
};

struct sua_config {
	unsigned max_calls = 4;
	std::string user_agent = "korvane";
	sua_callback cb;
	// A request without a final answer after this time fails with 408.
	unsigned request_timeout_ms = 32000;
	// Larger messages (and bodies) are refused with 513.
	unsigned max_message_size = 16384;
	unsigned max_body_size = 8192;
	// An incoming call not answered (nor cancelled) in this time is
	// refused 480 and ends.
	unsigned ring_timeout_ms = 60000;
};

struct sua_logging_config {
	int level = 5;
	int console_level = 4;
};

// Settings of the media half; it reads them through sua_get_media_config().
struct sua_media_config {
	unsigned clock_rate = 16000;
	unsigned snd_clock_rate = 0;
	unsigned channel_count = 1;
	unsigned audio_frame_ptime = 20;
	unsigned ec_tail_len = 200;
	bool no_vad = false;
	unsigned jb_init = 0, jb_min_pre = 0, jb_max_pre = 0, jb_max = 0;  // 0: the media half's defaults
	uint16_t rtp_port_min = 4000;  // local RTP ports of calls
	uint16_t rtp_port_max = 4999;
};

void sua_config_default(sua_config* cfg);
void sua_logging_config_default(sua_logging_config* cfg);
void sua_media_config_default(sua_media_config* cfg);

// ---------------------------------------------------------------------------
// Life cycle

[[nodiscard]] sm_status_t sua_create();
[[nodiscard]] sm_status_t sua_init(const sua_config* ua_cfg, const sua_logging_config* log_cfg, const sua_media_config* media_cfg);
[[nodiscard]] sm_status_t sua_start();
// Ends every call (BYE; a call whose answer still waits for its ACK is
// dropped without one), un-REGISTERs the accounts still registered
// (waiting up to 2 s for the registrar) and frees the stack, its ports
// included. Called from a callback, the teardown runs right after the
// callback returns, without un-REGISTERs.
[[nodiscard]] sm_status_t sua_destroy();
// Sends the un-REGISTER of every registered account and drops the
// accounts; each is freed once its registrar answered (or at destroy).
// The number of un-REGISTERs that wait for an answer.
unsigned sua_unregister_all();
unsigned sua_unregister_pending();
// Created and not yet destroyed. This and the callbacks and media
// settings below are read without a trip to the SIP loop, so any thread
// (the media thread too) may ask; the endpoint goes through the loop.
bool sua_is_created();
// These three stay valid until sua_destroy().
SipEndpoint* sua_get_endpoint();
const sua_callback* sua_get_callbacks();
const sua_media_config* sua_get_media_config();

// ---------------------------------------------------------------------------
// Transports

enum sua_transport_type { SUA_TRANSPORT_UDP, SUA_TRANSPORT_TLS };
enum sua_tls_method { SUA_TLS_DEFAULT_METHOD, SUA_TLSV1_2_METHOD };

struct sua_tls_setting {
	std::string ca_list_file;
	std::string cert_file;     // own certificate (PEM), for incoming TLS
	std::string privkey_file;
	sua_tls_method method = SUA_TLS_DEFAULT_METHOD;
	bool verify_server = false;  // check the server's chain and host name
	bool verify_client = false;
};

struct sua_transport_config {
	unsigned port = 5060;    // 0: any free port
	std::string bound_addr;  // "" : the address of the default route
	sua_tls_setting tls_setting;
};

struct sua_transport_info {
	sua_transport_id id = SUA_INVALID_ID;
	sua_transport_type type = SUA_TRANSPORT_UDP;
	std::string local_ip;
	uint16_t local_port = 0;
	// UDP: the kernel's receive buffer of the socket (bytes) and the
	// datagrams it dropped because that was full; 0 until the socket has
	// received its first datagram.
	int rx_buffer = 0;
	uint32_t rx_drops = 0;
};

void sua_transport_config_default(sua_transport_config* cfg);
void sua_tls_setting_default(sua_tls_setting* tls);
// SM_ETIMEDOUT: the SIP thread did not take the work up within
// SipLoop::kAnswerBound.
[[nodiscard]] sm_status_t sua_transport_create(sua_transport_type type, const sua_transport_config* cfg, sua_transport_id* id);
[[nodiscard]] sm_status_t sua_transport_get_info(sua_transport_id id, sua_transport_info* info);

// ---------------------------------------------------------------------------
// Accounts

enum sua_srtp_use { SUA_SRTP_DISABLED = 0, SUA_SRTP_OPTIONAL = 1, SUA_SRTP_MANDATORY = 2 };

struct sua_acc_cred_info {
	std::string realm = "*";
	std::string scheme = "Digest";
	std::string username;
	int data_type = 0;  // 0: plain-text password
	std::string data;
};

struct sua_acc_config {
	std::string id;       // "sip:100@server" (the From and Contact user)
	std::string reg_uri;  // "sip:server[:port]"; empty: no registration
	std::vector<sua_acc_cred_info> cred_info;
	bool publish_enabled = false;
	unsigned reg_timeout = 300;               // expiry asked for, s
	unsigned reg_retry_interval = 300;        // s; 0: no retry
	unsigned reg_first_retry_interval = 0;    // s; 0: reg_retry_interval
	bool reg_always_retry = false;            // retry after any failure, not only temporary ones
	unsigned reg_delay_before_refresh = 5;    // s before expiry
	bool register_on_acc_add = true;
	sua_transport_id transport_id = SUA_INVALID_ID;
	sua_srtp_use use_srtp = SUA_SRTP_DISABLED;
	int srtp_secure_signaling = 0;
};

struct sua_acc_info {
	sua_acc_id id = SUA_INVALID_ID;
	bool is_default = false;
	std::string acc_uri;
	bool has_registration = false;
	int expires = -1;           // s left of the registration; -1 when not registered
	int status = 0;             // last REGISTER status code, 0 before the first answer
	std::string status_text;
	sm_status_t reg_last_err = SM_SUCCESS;
	std::string registrar_ip;   // address the REGISTER went to, "" before
};

void sua_acc_config_default(sua_acc_config* cfg);
[[nodiscard]] sm_status_t sua_acc_add(const sua_acc_config* cfg, bool is_default, sua_acc_id* acc_id);
[[nodiscard]] sm_status_t sua_acc_modify(sua_acc_id acc_id, const sua_acc_config* cfg);
[[nodiscard]] sm_status_t sua_acc_del(sua_acc_id acc_id);
bool sua_acc_is_valid(sua_acc_id acc_id);
[[nodiscard]] sm_status_t sua_acc_set_default(sua_acc_id acc_id);
sua_acc_id sua_acc_get_default();
unsigned sua_acc_get_count();
[[nodiscard]] sm_status_t sua_enum_accs(sua_acc_id ids[], unsigned* count);
[[nodiscard]] sm_status_t sua_acc_get_info(sua_acc_id acc_id, sua_acc_info* info);
// renew: REGISTER now, unless one is in flight or the retry after a
// refusal waits (it keeps its interval); false: un-REGISTER.
[[nodiscard]] sm_status_t sua_acc_set_registration(sua_acc_id acc_id, bool renew);

// ---------------------------------------------------------------------------
// Codecs

struct sua_codec_info {
	std::string codec_id;  // "opus/48000/2", "g722/16000/1", "pcmu/8000/1", "pcma/8000/1"
	uint8_t priority = 0;  // 0: disabled
};

// Sets the priority of every codec whose id starts with `codec_id`
// (case-insensitive): "g722" or "opus/48000". SM_ENOTFOUND when none does.
[[nodiscard]] sm_status_t sua_codec_set_priority(const char* codec_id, uint8_t priority);
[[nodiscard]] sm_status_t sua_enum_codecs(std::vector<sua_codec_info>* codecs);

// ---------------------------------------------------------------------------
// Calls

enum sua_call_flag { SUA_CALL_NO_SDP_OFFER = 8 };

struct sua_call_setting {
	unsigned flag = 0;
	unsigned aud_cnt = 1;
	unsigned vid_cnt = 0;
	// SIP thread: the placed call has its id; runs before any of its
	// events (state, answer, media, end) is reported, so the placer's
	// record of it is there for them. Only for a call that was placed.
	std::function<void(sua_call_id)> on_placed;
};

enum sua_call_media_status {
	SUA_CALL_MEDIA_NONE,
	SUA_CALL_MEDIA_ACTIVE,
	SUA_CALL_MEDIA_LOCAL_HOLD,
	SUA_CALL_MEDIA_REMOTE_HOLD,
	SUA_CALL_MEDIA_ERROR,
};

enum sua_role { SUA_ROLE_UAC, SUA_ROLE_UAS };

struct sua_duration {
	long sec = 0;
	long msec = 0;
};

struct sua_call_info {
	sua_call_id id = SUA_INVALID_ID;
	sua_role role = SUA_ROLE_UAC;
	sua_acc_id acc_id = SUA_INVALID_ID;
	// An incoming call's Request-URI named acc_id; false when acc_id is
	// only the default account. Always true for a call we placed.
	bool acc_named = true;
	std::string local_info, local_contact, remote_info, remote_contact;
	std::string call_id;  // the Call-ID header
	sua_inv_state state = SUA_INV_STATE_NULL;
	std::string state_text;
	int last_status = 0;
	std::string last_status_text;
	sua_call_media_status media_status = SUA_CALL_MEDIA_NONE;
	sm_media_dir media_dir = SM_MEDIA_DIR_NONE;
	std::string codec_id;  // negotiated codec, "" before
	int conf_slot = -1;
	sua_duration connect_duration, total_duration;
};

void sua_call_setting_default(sua_call_setting* s);
// Places a call on `acc_id` to a "sip:" or "sips:" URI.
[[nodiscard]] sm_status_t sua_call_make_call(sua_acc_id acc_id, const std::string& dst_uri, const sua_call_setting* setting,
			       const SipMsgData* msg_data, sua_call_id* call_id);
// Answers an incoming call: 1xx (ringing), 2xx (connects), 3xx-6xx (refuses).
[[nodiscard]] sm_status_t sua_call_answer(sua_call_id call_id, unsigned code, const char* reason = nullptr,
			    const SipMsgData* msg_data = nullptr);
// Ends a call: BYE once connected, CANCEL while calling out, the code
// (default 603, or 486 while ringing) for an unanswered incoming call.
[[nodiscard]] sm_status_t sua_call_hangup(sua_call_id call_id, unsigned code = 0, const char* reason = nullptr,
			    const SipMsgData* msg_data = nullptr);
// Ends every call as sua_call_hangup; from another thread than the SIP
// loop, each far end gets its BYE before the call is reported DISCONNECTED.
void sua_call_hangup_all();
bool sua_call_is_active(sua_call_id call_id);
[[nodiscard]] sm_status_t sua_call_get_info(sua_call_id call_id, sua_call_info* info);
unsigned sua_call_get_count();
unsigned sua_call_get_max_count();
[[nodiscard]] sm_status_t sua_enum_calls(sua_call_id ids[], unsigned* count);
int sua_call_get_conf_port(sua_call_id call_id);
// The media endpoint of a call, for the media half; null when none.
CallMedia* sua_call_get_media(sua_call_id call_id);
