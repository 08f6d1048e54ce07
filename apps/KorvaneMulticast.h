#pragma once
// The multicast channel table and its receive sessions as the personality
// base uses them. The table readers arrive with the paging work; until then
// the table holds what the caller puts in it, and a session is a plain
// decode-only receive stream of the media layer.
#include <string>
#include <vector>

#include "SipStatus.h"
#include "media/MulticastTable.h"

// Server mode: fills the table from SIP.config; true on failure.
bool GetMulticastConfiguration(std::vector<s_multicast_channel_cfg>& table);
// Standalone mode: fills the table from standalone.config.
void GetStandaloneMulticastConfiguration(std::vector<s_multicast_channel_cfg>& table);
void SortMulticastPriorities(bool standalone);
void PrintMulticastInfo();

unsigned GetPriorityFromIndex(unsigned index);
int GetAllCallIndex();
int GetPrimaryAudioDistributionIndex();
int GetSecondaryAudioDistributionIndex();
int GetFirstOpusZoneIndex();
int GetFirstG722ZoneIndex();

// Receive session of row `index`: starts its stream, names the row after
// the stream's port and gives it the index's priority.
sm_status_t MulticastSessionStart(const std::string& codec, const std::string& address, unsigned port,
				  bool decoding, unsigned index);
// Stops decoding row `index` and leaves its group.
sm_status_t MulticastSessionPause(unsigned index);
void MulticastEndAllSessions();
