#pragma once
// Constants, records and request flags shared by every module of the
// appliance program.
//
// Paths below are system paths; pass them through platform::path() where a
// file is opened (the copy commands already carry the seam).
#include <array>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Constants

inline const std::string sip_config_filename = "/etc/korvane/SIP.config";
inline const std::string sipConfigFilenameDefault = "/etc/korvane/SIP.config";
inline const std::string standalone_config_filename = "/etc/korvane/standalone.config";

// The Base64 alphabet in standard order.
inline const std::string chars =
	"ABCDEFGHIJKLMNOPQRSTUVWXYZ"
	"abcdefghijklmnopqrstuvwxyz"
	"0123456789+/";

// Stream priorities: a lower number outranks a higher one.
constexpr int EMER_INTERCOM_PRIORITY = 1;
constexpr int E_ALL_CALL_PRIORITY = 2;
constexpr int NORM_INTERCOM_PRIORITY = 3;
constexpr int LOWEST_PRIORITY = 99;  // nothing plays

constexpr int MAX_AUDIO_DIST_STREAMS = 2;
constexpr int standaloneVolumeDefault = 0;

inline const std::string sCodecG722 = "G722";
inline const std::string sCodecG711u = "G711u";
inline const std::string sCodecG711a = "G711a";
inline const std::string sCodecOPUS = "OPUS";

// Multicast channel table index of a stream priority: 1 or less, 2 and 99
// give 0; 3 gives 1; any other p gives p - 3.
int GetIndexFromPriority(int priority);

// ---------------------------------------------------------------------------
// Request flags: set by callbacks, timers and signal handlers, consumed by
// the run loop on the main thread. A request set again before it was
// consumed stands for one request.

// Written by the SIGHUP handler: only sig_atomic_t is safe there.
extern volatile std::sig_atomic_t gSigHup;
// Raised by SIGTERM or SIGINT: the unit leaves at its next step. Atomic
// (and lock-free, so the handler may write it) because the SIP thread's
// gate reads it too: a stop refuses commands from its signal on.
extern std::atomic<std::sig_atomic_t> gSigTerm;
static_assert(std::atomic<std::sig_atomic_t>::is_always_lock_free);
extern std::atomic<bool> g_config_reload_update;
extern std::atomic<bool> checkinInProgress_;

// ---------------------------------------------------------------------------
// Shared call and stream state (reset by the personality's Initialize)

// SIP call ids are plain ints; -1 means no call.
extern std::atomic<int> g_current_call_id;
extern std::atomic<int> g_comms_ended;
extern std::atomic<bool> g_stream_running;
extern std::atomic<bool> g_enable_secondary_ad_stream;
extern std::atomic<bool> g_call_escalation;
extern std::atomic<bool> g_pending_intercom_call;

// Written once by main before the personality exists.
extern std::string g_device_type;
extern std::string g_account_reg_uri;

// Stations that asked for station-based audio distribution; filled from
// NOTIFY handling, read by the personality.
extern std::mutex g_secondary_ad_port_mutex;
extern std::vector<unsigned> g_secondary_ad_port_list;

extern std::atomic<unsigned> g_consecutive_silent_pkts;

// ---------------------------------------------------------------------------
// Shared SIP record

struct s_krv_account_config {
	std::string id;
	std::string reg_uri;
	std::string username;
	std::string password;
	std::string port;
	std::string port_type;
	std::string extension;
	int internal_id = 0;
	std::string tb_gain;
};

struct s_krv_ntp_config {
	std::string server;
	std::string addr;
};
using KorvaneNTPCfg = s_krv_ntp_config;

struct IOcfg {
	std::vector<int> close_intervals;
};

struct s_mixer_settings {
	unsigned volume;
	unsigned bass;
	unsigned treble;
	unsigned line_out;
	unsigned mode;
	unsigned ppwr;
	unsigned input_gain;
};

struct MixerCfg {
	unsigned PTT_channel = 0;
	std::string PTT_type;
	std::string PTT_zones;
	std::string PTT_src_to_out;
	std::string PTT_output;
	std::array<s_mixer_settings, 4> channel_settings{};
};

// Device option record: an IOcfg, a zeroed MixerCfg or nothing, as the
// device facts of g_device_type say.
struct DeviceCfg {
	union {
		void* pcfg;
		IOcfg* pcfg_io;
		MixerCfg* pcfg_mixer;
	};

	DeviceCfg();
	~DeviceCfg();
	DeviceCfg(const DeviceCfg&) = delete;
	DeviceCfg& operator=(const DeviceCfg&) = delete;

private:
	enum class Kind { None, IO, Mixer } kind_ = Kind::None;
};

struct s_krv_sip_config {
	std::vector<s_krv_account_config> account;
	std::string local_port;
	std::string realm;
	std::vector<unsigned> e_all_call_port_list;
	std::vector<unsigned> all_call_port_list;
	std::vector<unsigned> audio_dist_port_list;
	std::string intercom_volume;
	std::string output_power;
	// Never created by the program; a personality that finds one deletes it
	// and clears the pointer.
	DeviceCfg* pcfg_device = nullptr;
};
using KorvaneSIPCfg = s_krv_sip_config;

extern s_krv_sip_config g_krv_sip_cfg;

// ---------------------------------------------------------------------------
// Records that need the SIP and media layer arrive with it:
//   g_current_stream (KorvaneStreamInfo, priority 99 when nothing plays),
//   g_krv_mc_cfg (list of s_multicast_channel_cfg), g_pjsua_data,
//   g_secondary_ad_stream, g_timer_entry, g_last_multicast_ts,
//   g_last_multicast_elapsed_ms and g_mc_context (bound to them).
// The display colour table COLORS comes with the displays.
