#pragma once
// The multicast channel table: one row per group the appliance listens to,
// built from SIP.config (server mode) or standalone.config. A row's index
// is its priority rank. The receive sessions of the rows live in
// MulticastSessions.h, the row queries beside the table in
// media/MulticastTable.h.
#include <string>
#include <vector>

#include "MulticastSessions.h"
#include "media/MulticastTable.h"

// Server mode: fills the table from SIP.config; true on failure (the file
// cannot be read).
bool GetMulticastConfiguration(std::vector<s_multicast_channel_cfg>& table);
// Standalone mode: fills the table from standalone.config.
void GetStandaloneMulticastConfiguration(std::vector<s_multicast_channel_cfg>& table);
// Server mode: emergency all-call first, then the rows by stream type.
// Standalone mode keeps the order of the file.
void SortMulticastPriorities(bool standalone);
void PrintMulticastInfo();
// Gives the Opus zone rows the volumes of OPUS_VOLUME in SIP.config.
void UpdateOpusVolumes();

unsigned GetPriorityFromIndex(unsigned index);

bool IsOpusStream(e_stream_type st);
bool IsG722Stream(e_stream_type st);
bool IsOpusChannel(const s_multicast_channel_cfg& row);
bool IsG711uChannel(const s_multicast_channel_cfg& row);
bool IsG711aChannel(const s_multicast_channel_cfg& row);
bool IsG711Channel(const s_multicast_channel_cfg& row);

std::string StreamTypeToString(e_stream_type st);

void ClearMulticastParams(std::string& address, std::string& port, std::string& portText, std::string& volume,
			  std::string& volumeText);
// Group and port text of the last row; "" for an empty table.
std::string GetAudioDistAddr();
std::string GetAudioDistPort();

// One configuration entry taken apart. Exposed for the tests.
struct MulticastEntry {
	std::string address;
	std::string port;
	std::string volume;
	std::string codecWord;  // standalone entries only
	std::string portMap;    // "" when the entry has none (or it is ignored)
};
// "addr:port[volume]{map}"; the map is read only when `withPortMap`.
MulticastEntry ParseServerMulticastEntry(const std::string& entry, bool withPortMap);
// "addr:port[codec]{map}<volume>".
MulticastEntry ParseStandaloneMulticastEntry(const std::string& entry);
