/*
 * Defines the process-wide flags and settings that other components share, maps a priority back to
 * its multicast row, and allocates the option record that suits the device type.
 */
#include "KorvaneShared.h"

#include "DeviceFacts.h"

int GetIndexFromPriority(int priority)
{
	if (priority <= EMER_INTERCOM_PRIORITY || priority == E_ALL_CALL_PRIORITY ||
	    priority == LOWEST_PRIORITY)
		return 0;
	if (priority == NORM_INTERCOM_PRIORITY)
		return 1;
	// Undoes GetPriorityFromIndex for rows from 1 up, when no named priority above has matched: 5
	// gives row 2.
	return priority - 3;
}

volatile std::sig_atomic_t gSigHup = 0;
std::atomic<std::sig_atomic_t> gSigTerm{0};
std::atomic<bool> g_config_reload_update{false};
std::atomic<bool> checkinInProgress_{false};

std::atomic<int> g_current_call_id{0};
std::atomic<int> g_comms_ended{0};
std::atomic<bool> g_stream_running{false};
std::atomic<bool> g_enable_secondary_ad_stream{false};
std::atomic<bool> g_call_escalation{false};
std::atomic<bool> g_pending_intercom_call{false};

std::string g_device_type;
std::string g_account_reg_uri;

std::mutex g_secondary_ad_port_mutex;
std::vector<unsigned> g_secondary_ad_port_list;

std::atomic<unsigned> g_consecutive_silent_pkts{0};

s_krv_sip_config g_krv_sip_cfg;

// ---------------------------------------------------------------------------
// DeviceCfg

DeviceCfg::DeviceCfg() : pcfg(nullptr)
{
	// The type is read once, here, so g_device_type must be set before the object is built. A
	// record other than IO or Mixer allocates nothing.
	const OptionRecord record = DeviceFacts::Of(g_device_type).optionRecord;
	if (record == OptionRecord::IO) {
		pcfg_io = new IOcfg();
		kind_ = Kind::IO;
	} else if (record == OptionRecord::Mixer) {
		pcfg_mixer = new MixerCfg();
		kind_ = Kind::Mixer;
	}
}

DeviceCfg::~DeviceCfg()
{
	// Frees what the constructor made, whatever g_device_type says now.
	if (kind_ == Kind::IO)
		delete pcfg_io;
	else if (kind_ == Kind::Mixer)
		delete pcfg_mixer;
}
