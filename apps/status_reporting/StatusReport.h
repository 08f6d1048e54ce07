#pragma once
// UDP status reports: a small JSON datagram for each intercom call, page and
// station check-in, sent three times to the listener named in
// /etc/korvane/network_reporting.config.
#include <cstdint>
#include <string>
#include <vector>

enum sr_event_t {
	SR_EVENT_INTERCOM = 0,
	SR_EVENT_PAGE = 1,
	SR_EVENT_CHECKIN = 2,
	SR_EVENT__COUNT = 3,
};

enum sr_state_t {
	SR_STATE_PENDING = 0,
	SR_STATE_IN_PROGRESS = 1,
	SR_STATE_TERMINATED = 2,
};

struct sr_config_t {
	bool enabled;
	char dest_ip[64];
	uint16_t dest_port;
	uint32_t event_mask;
	int32_t duplicates;
	int32_t dup_delay_ms;
	char device_id[32];
};

// Bit of an event in the category mask; 0 for events of 32 and above.
uint32_t sr_event_bit(sr_event_t event);
const char* sr_event_label(sr_event_t event);
const char* sr_state_label(sr_state_t state);

// Port numbers are unsigned so that every caller's type fits; the datagram
// carries the number as given.
bool sr_report(unsigned port, sr_event_t event, sr_state_t state);
// Pages and check-ins of several ports; ports outside 1..24 are left out.
bool sr_report(const std::vector<unsigned>& ports, sr_event_t event, sr_state_t state);
bool sr_emit(unsigned port, sr_event_t event, sr_state_t state);
std::string sr_device_id();

bool sr_udp_init();
bool sr_udp_apply_network_reporting_config(const char* path);
bool sr_apply_network_reporting_config(const char* path);
bool sr_set_config(const sr_config_t* cfg);
bool sr_init(const sr_config_t* cfg);
void sr_shutdown();
void sr_udp_close();

bool sr_udp_send_event(unsigned port, const char* event, const char* state);
std::string sr_udp_device_id();
bool sr_udp_send_json(const char* json, int len);

// The datagram texts, exactly as sent.
std::string sr_format_single(const char* device, unsigned port, sr_event_t event, sr_state_t state);
std::string sr_format_multi(const char* device, const std::vector<unsigned>& ports, sr_event_t event,
			    sr_state_t state);
