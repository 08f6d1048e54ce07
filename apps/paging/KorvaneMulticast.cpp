/*
 * Turns the key/value text of SIP.config or standalone.config into rows of the multicast channel
 * table, and orders, prints and classifies those rows. An entry is cut into address, port, volume
 * and port map, and addRow checks the port before it appends the row. In server mode a G.722 zone
 * also gets an Opus row two ports up, whose volume can then be replaced from a separate key, by
 * position. The readers append to the table they are given, while sorting, printing and
 * UpdateOpusVolumes work on the shared g_krv_mc_cfg.
 */
#include "KorvaneMulticast.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <map>

#include "ConfigFile.h"
#include "DeviceFacts.h"
#include "KorvaneShared.h"
#include "KorvaneUtils.h"
#include "SipLog.h"
#include "LogSink.h"

namespace {
const ModuleLog kLog{"paging"};
}  // namespace

namespace {

// The codec texts a row can carry. The channel tests at the end compare with these same constants,
// so a row built with other text matches none of them.
const char* const kG722 = "g722/16000";
const char* const kOpus = "opus/48000";
const char* const kPcmu = "pcmu/8000";
const char* const kPcma = "pcma/8000";

// Logs and returns: despite the HD_ASSERT text nothing stops here, and the caller decides what to
// leave out.
void keyMissing(const char* text)
{
	kLog.eprintf("HD_ASSERT: %s", text);
}

// atoi without its undefined overflow: blanks, sign, digits; 0 for none.
// `digits` tells whether any digit was there.
long long leadingNumber(const std::string& text, bool* digits = nullptr)
{
	size_t i = 0;
	while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
		++i;
	bool negative = false;
	if (i < text.size() && (text[i] == '-' || text[i] == '+'))
		negative = text[i++] == '-';
	long long value = 0;
	bool any = false;
	for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
		any = true;
		// Digits past this bound are skipped, so the value stays below 10^12 and cannot overflow.
		// That is still far beyond an int, an unsigned or a port, so an overlong number is clamped
		// or refused by the callers.
		if (value < 100000000000LL)
			value = value * 10 + (text[i] - '0');
	}
	if (digits)
		*digits = any;
	return negative ? -value : value;
}

int toInt(const std::string& text)
{
	// Text without digits gives 0; "3000000000" is clamped to 2147483647 before the cast.
	return static_cast<int>(std::clamp<long long>(leadingNumber(text), INT_MIN, INT_MAX));
}

// Multi-output devices get one zone key per entry.
bool multiOutput(const std::string& type)
{
	return DeviceFacts::Of(type).zoneKeys == KeysPer::Output;
}

bool readsPortMap(const std::string& type)
{
	return DeviceFacts::Of(type).readsPortMaps;
}

// No map gives the single entry 0, not an empty list. "1,3" gives {1, 3}; a part that is negative
// or has no digits becomes 0.
std::vector<unsigned> portList(const std::string& map)
{
	if (map.empty())
		return {0};
	std::vector<unsigned> ports;
	for (const std::string& part : split(map, ','))
		ports.push_back(static_cast<unsigned>(std::clamp<long long>(leadingNumber(part), 0, UINT_MAX)));
	return ports;
}

// The text from `from` up to the first `end` after it, or to the end.
std::string field(const std::string& text, size_t from, char end, size_t* next = nullptr)
{
	// substr throws when it starts past the end, so such a start is pulled back and reads as "".
	if (from > text.size())
		from = text.size();
	size_t stop = text.find(end, from);
	// One past the delimiter, or the end of the text when it is missing, so further calls on a
	// cut-off entry yield empty strings.
	if (next)
		*next = stop == std::string::npos ? text.size() : stop + 1;
	return text.substr(from, stop == std::string::npos ? std::string::npos : stop - from);
}

void printPortMap(const std::string& map)
{
	if (!map.empty())
		kLog.printf("  Port Map: %s\n", map.c_str());
}

// Appends a row for `entry`; false (and nothing added) for an entry with
// no address, no port or a port that is no RTP port.
bool addRow(std::vector<s_multicast_channel_cfg>& table, const std::string& address, std::string port, int volume,
	    const char* codec, const std::string& map, e_stream_type st)
{
	if (address.empty() || port.empty())
		return false;
	RemoveCharsFromString(port, ";,");
	bool digits = false;
	long long number = leadingNumber(port, &digits);
	// leadingNumber gives 0 both for "0" and for text without digits; the flag tells them apart.
	if (!digits || number < 0 || number > 65535) {
		kLog.printf("Skipping multicast entry %s: port \"%s\" is not a port number\n", address.c_str(),
			    port.c_str());
		return false;
	}
	s_multicast_channel_cfg row;
	row.ip_addr = address;
	row.port = port;
	row.volume = volume;
	row.codec = codec;
	row.port_list = portList(map);
	row.st = st;
	kLog.printf("  IP ADDR: %s    PORT: %s   VOLUME: %d\n", address.c_str(), port.c_str(), volume);
	kLog.printf("        CODEC: %s\n", codec);
	printPortMap(map);
	table.push_back(row);
	return true;
}

// The Opus row that shares a G.722 row's group, two ports up.
void addTwin(std::vector<s_multicast_channel_cfg>& table, const std::string& address, const std::string& port,
	     int volume, const std::string& map, e_stream_type st)
{
	std::string digitsOnly = port;
	RemoveCharsFromString(digitsOnly, ";,");
	bool digits = false;
	// 5004 gives 5006. Without digits the sum means nothing, so the flag is checked before it is
	// used.
	long long twin = leadingNumber(digitsOnly, &digits) + 2;
	if (!digits) {
		kLog.printf("Skipping Opus channel of %s: port \"%s\" is not a port number\n", address.c_str(),
			    digitsOnly.c_str());
		return;
	}
	// 65534 would give 65536. Caught here, the log names the Opus channel; a row the caller added
	// before stays.
	if (twin > 65535) {
		kLog.printf("Skipping Opus channel of %s: port %lld is past 65535\n", address.c_str(), twin);
		return;
	}
	std::string twinPort = std::to_string(twin);
	kLog.printf("Appending OPUS port: %s\n", twinPort.c_str());
	addRow(table, address, twinPort, volume, kOpus, map, st);
}

// `value` is written only on a hit; after a miss it still holds what an earlier lookup put there.
bool hasKey(const std::map<std::string, std::string>& values, const std::string& key, std::string& value)
{
	auto it = values.find(key);
	if (it == values.end())
		return false;
	value = it->second;
	return true;
}

// Adds the emergency all-call or the all-call row (server entry syntax).
void addFixedRow(std::vector<s_multicast_channel_cfg>& table, const std::map<std::string, std::string>& values,
		 const char* key, const char* missing, const char* title, e_stream_type st)
{
	std::string value;
	if (!hasKey(values, key, value)) {
		keyMissing(missing);
		return;
	}
	MulticastEntry e = ParseServerMulticastEntry(value, readsPortMap(g_device_type));
	kLog.printf("%s\n", title);
	printPortMap(e.portMap);
	addRow(table, e.address, e.port, toInt(e.volume), kG722, e.portMap, st);
}

// A G.722 zone row and its Opus twin.
void addZone(std::vector<s_multicast_channel_cfg>& table, const MulticastEntry& e)
{
	// The twin is tried only when the G.722 row went in. Opus rows thus follow the order of the
	// zones, which the matching by position in updateOpusVolumes needs.
	if (addRow(table, e.address, e.port, toInt(e.volume), kG722, e.portMap, ZONE_PAGE_G722))
		addTwin(table, e.address, e.port, toInt(e.volume), e.portMap, ZONE_PAGE_OPUS);
}

// Deals out OPUS_VOLUME to the Opus zone rows in table order: "20,30" over three such rows gives
// 20, 30 and 30. Without the file or the key the rows keep the volume of their G.722 entry. The
// Opus distribution rows are left alone.
void updateOpusVolumes(std::vector<s_multicast_channel_cfg>& table)
{
	HD::ConfigFile cfg;
	if (!cfg.read(sip_config_filename)) {
		kLog.printf("Could not read SIP.config file\n");
		return;
	}
	std::string value;
	if (!hasKey(cfg.values(), "OPUS_VOLUME", value)) {
		keyMissing("OPUS_VOLUME key not found...G722 and OPUS volumes will be the same\n");
		return;
	}
	kLog.printf("Updating OPUS Volumes\n");
	kLog.printf("   opus_volumes: %s\n", value.c_str());
	std::vector<int> volumes;
	std::string item;
	// The added comma closes the last item. Empty items are dropped, so "20,,30" is two volumes
	// and 30 goes to the second Opus zone.
	for (char c : value + ",") {
		if (c == ',' || c == ';') {
			if (!item.empty())
				volumes.push_back(toInt(item));
			item.clear();
		} else {
			item += c;
		}
	}
	// The last value also serves the Opus zones past the end of the list.
	size_t next = 0;
	int last = 0;
	for (size_t i = 0; i < table.size(); ++i) {
		s_multicast_channel_cfg& row = table[i];
		if (row.st == ZONE_PAGE_OPUS) {
			if (next < volumes.size())
				last = volumes[next++];
			row.volume = last;
		}
		kLog.printf(" Index: %zu  Volume: %d  Codec: %s\n", i, row.volume, row.codec.c_str());
	}
}

}  // namespace

// Reads left to right, `next` marking where the following part begins. "addr:5004[7]{1,2}" gives
// port 5004, volume 7 and, if asked for, map "1,2".
MulticastEntry ParseServerMulticastEntry(const std::string& entry, bool withPortMap)
{
	MulticastEntry e;
	size_t colon = entry.find(':');
	e.address = entry.substr(0, colon);
	// Without a colon the whole entry is the address and the port comes out empty, which addRow
	// refuses.
	size_t portStart = colon == std::string::npos ? entry.size() : colon + 1;
	size_t next = 0;
	e.port = field(entry, portStart, '[', &next);
	// Without "[" the volume is read from where the port began.
	size_t volumeStart = entry.find('[') == std::string::npos ? portStart : next;
	e.volume = field(entry, volumeStart, ']', &next);
	if (withPortMap) {
		size_t open = entry.find('{', next);
		if (open != std::string::npos)
			e.portMap = field(entry, open + 1, '}');
	}
	return e;
}

// Here the square brackets hold the codec and the volume comes last: "addr:5004[G711]{1}<7>" gives
// codec word G711, map "1" and volume 7.
MulticastEntry ParseStandaloneMulticastEntry(const std::string& entry)
{
	MulticastEntry e;
	size_t colon = entry.find(':');
	e.address = entry.substr(0, colon);
	size_t portStart = colon == std::string::npos ? entry.size() : colon + 1;
	size_t next = 0;
	e.port = field(entry, portStart, '[', &next);
	e.codecWord = field(entry, next, ']', &next);
	size_t open = entry.find('{', next);
	if (open != std::string::npos)
		e.portMap = field(entry, open + 1, '}', &next);
	// Without a map `next` still points behind the codec, so the volume is found all the same.
	// With no "<" it stays empty, which toInt reads as 0.
	size_t lt = entry.find('<', next);
	if (lt != std::string::npos)
		e.volume = field(entry, lt + 1, '>');
	kLog.printf("CODEC: %s\n", e.codecWord.c_str());
	kLog.printf("PORT MAP: %s\n", e.portMap.c_str());
	kLog.printf("VOLUME: %s\n", e.volume.c_str());
	return e;
}

bool GetMulticastConfiguration(std::vector<s_multicast_channel_cfg>& table)
{
	HD::ConfigFile cfg;
	if (!cfg.read(sip_config_filename))
		return true;
	const auto& values = cfg.values();
	const bool multi = multiOutput(g_device_type);

	// Read first so that it becomes row 0 of an empty table: SortMulticastPriorities looks for the
	// emergency row there and nowhere else.
	addFixedRow(table, values, "MULTICAST_E_ALL_CALL",
		    "MULTICAST_E_ALL_CALL key not found...Emergency All-Call pages will not be heard\n",
		    "Emergency All Call: ", E_ALL_CALL_G722);

	kLog.printf("Paging Zones:\n");
	std::string value;
	if (!multi) {
		if (!hasKey(values, "MULTICAST_LIST", value)) {
			keyMissing("MULTICAST_LIST key not found...Zone pages will not be heard\n");
		} else {
			for (const std::string& item : split(value, ',')) {
				if (item == ";")
					continue;
				MulticastEntry e = ParseServerMulticastEntry(item, false);
				if (!e.port.empty())
					addZone(table, e);
			}
			updateOpusVolumes(table);
		}
	} else {
		kLog.printf("  MULTIPLE PORTS\n");
		unsigned n = 1;
		// The numbering must have no gaps: the loop ends at the first missing key, so with _1, _2
		// and _4 the last is not read.
		for (; hasKey(values, "MULTICAST_LIST_" + std::to_string(n), value); ++n) {
			kLog.printf("%s\n", value.c_str());
			addZone(table, ParseServerMulticastEntry(value, true));
		}
		if (n > 1)
			updateOpusVolumes(table);
	}

	addFixedRow(table, values, "MULTICAST_ALL_CALL",
		    "MULTICAST_ALL_CALL key not found...All-Call pages will not be heard\n", "All Call: ",
		    ALL_CALL_G722);

	if (!hasKey(values, "MULTICAST_AUDIO_DIST", value)) {
		keyMissing("MULTICAST_AUDIO_DIST key not found...Audio distribution will not be heard\n");
		// Still the success value: the rows added above stand without audio distribution.
		return false;
	}
	kLog.printf("Audio Distribution: \n");
	bool withMap = readsPortMap(g_device_type);
	MulticastEntry e = ParseServerMulticastEntry(value, withMap);
	int volume = toInt(e.volume);
	if (!withMap) {
		addRow(table, e.address, e.port, volume, kOpus, "", AUDIO_DIST_PRIMARY);
	} else if (!e.portMap.empty()) {
		printPortMap(e.portMap);
		// The distribution's ports go to the shared configuration, not to its row, which is built
		// with an empty map and so lists {0}.
		for (unsigned p : portList(e.portMap))
			g_krv_sip_cfg.audio_dist_port_list.push_back(p);
		addRow(table, e.address, e.port, volume, kOpus, "", AUDIO_DIST_PRIMARY);
	}
	// The secondary row has the same address and volume, two ports up: 5010 leads to 5012.
	if (!e.address.empty() && !e.port.empty())
		addTwin(table, e.address, e.port, volume, "", AUDIO_DIST_SECONDARY);
	return false;
}

void GetStandaloneMulticastConfiguration(std::vector<s_multicast_channel_cfg>& table)
{
	HD::ConfigFile cfg;
	// Not fatal, unlike in server mode: the lookups below still run and log a missing all-call
	// key.
	if (!cfg.read(standalone_config_filename))
		kLog.printf("Could not read %s\n", standalone_config_filename.c_str());
	const auto& values = cfg.values();

	// The two all-call entries keep the server syntax in this file too, with the volume in square
	// brackets.
	addFixedRow(table, values, "MULTICAST_E_ALL_CALL",
		    "MULTICAST_E_ALL_CALL key not found...Emergency All-Call pages will not be heard\n",
		    "Emergency All Call: ", E_ALL_CALL_G722);
	addFixedRow(table, values, "MULTICAST_ALL_CALL",
		    "MULTICAST_ALL_CALL key not found...All-Call pages will not be heard\n", "All Call: ",
		    ALL_CALL_G722);

	// An unknown codec word repeats the entry before; the first entry
	// falls back to G.722, the codec of every other page.
	const char* codec = kG722;
	// Declared outside the loop and changed together with the codec, so an entry that keeps the
	// previous codec keeps its stream type as well.
	e_stream_type st = ZONE_PAGE_G722;
	std::string value;
	for (unsigned n = 1; hasKey(values, "MULTICAST_LIST_" + std::to_string(n), value); ++n) {
		kLog.printf("%s\n", value.c_str());
		MulticastEntry e = ParseStandaloneMulticastEntry(value);
		if (e.codecWord == sCodecOPUS) {
			codec = kOpus;
			st = ZONE_PAGE_OPUS;
		} else if (e.codecWord == sCodecG722) {
			codec = kG722;
			st = ZONE_PAGE_G722;
		} else if (e.codecWord == "G711" || e.codecWord == sCodecG711u) {
			// Plain G711 is taken as u-law, like the explicit word.
			codec = kPcmu;
			st = ZONE_PAGE_G711U;
		} else if (e.codecWord == sCodecG711a) {
			codec = kPcma;
			st = ZONE_PAGE_G711A;
		} else {
			kLog.printf("Unknown codec %s: keeping %s\n", e.codecWord.c_str(), codec);
		}
		// One row per entry: it names its own codec and volume, so there is no Opus twin and
		// OPUS_VOLUME plays no part.
		addRow(table, e.address, e.port, toInt(e.volume), codec, e.portMap, st);
	}
}

void UpdateOpusVolumes()
{
	// Fits a sorted table too: sorting keeps the Opus zones in their relative order, so the
	// positions still match.
	updateOpusVolumes(g_krv_mc_cfg);
}

// Groups the shared table by type and keeps the read order within a type. Zones A and B with
// twins, read as A, A', B, B', all-call, become A, B, all-call, A', B'. Row indexes and references
// taken before this call no longer fit.
void SortMulticastPriorities(bool standalone)
{
	if (standalone || g_krv_mc_cfg.empty())
		return;
	sm_log(3, "Multicast", "Sorting Multicast Priorities");
	kLog.printf("  INDEX    STREAM TYPE    IP[PORT]\n");
	for (size_t i = 0; i < g_krv_mc_cfg.size(); ++i) {
		const s_multicast_channel_cfg& row = g_krv_mc_cfg[i];
		kLog.printf("   %zu           %d          %s[%s]\n", i, static_cast<int>(row.st), row.ip_addr.c_str(),
			    row.port.c_str());
	}
	std::vector<s_multicast_channel_cfg> sorted;
	sorted.reserve(g_krv_mc_cfg.size());
	if (g_krv_mc_cfg[0].st == E_ALL_CALL_G722)
		sorted.push_back(g_krv_mc_cfg[0]);
	// This list is a filter as well: a row of a type not named here is dropped. G.711 zones are
	// not named, but they come from the standalone reader, whose table is left as it is. A new
	// server-mode type must be added here.
	for (e_stream_type st : {ZONE_PAGE_G722, ALL_CALL_G722, ZONE_PAGE_OPUS, AUDIO_DIST_PRIMARY, AUDIO_DIST_SECONDARY})
		for (const s_multicast_channel_cfg& row : g_krv_mc_cfg)
			if (row.st == st)
				sorted.push_back(row);
	g_krv_mc_cfg = std::move(sorted);
}

void PrintMulticastInfo()
{
	kLog.printf("Sorted Multicast List:\n");
	kLog.printf("%-8s%-28s%-25s%-20s\n", "INDEX", "STREAM TYPE", "IP[PORT]", "STREAM");
	for (size_t i = 0; i < g_krv_mc_cfg.size(); ++i) {
		const s_multicast_channel_cfg& row = g_krv_mc_cfg[i];
		// Loaded once, so the null test and the printing see the same pointer.
		const char* name = row.stream_config.stream_info.stream_port_name.load();
		std::string where = row.ip_addr + "[" + row.port + "]";
		kLog.printf("%-8zu%-28s%-25s%-20s\n", i, StreamTypeToString(row.st).c_str(), where.c_str(),
			    name ? name : "");
	}
}

unsigned GetPriorityFromIndex(unsigned index)
{
	// Index 0 gives 2, 1 gives 4 and 2 gives 5; 3 is left out. The position alone counts, not the
	// row's type.
	return index == 0 ? 2 : index + 3;
}

bool IsOpusStream(e_stream_type st)
{
	// Goes by enum order: this and IsG722Stream split the values at ALL_CALL_G722, so the place of
	// a new type in the enum decides which of them claims it. The channel tests below read the
	// row's codec text instead.
	return st > ALL_CALL_G722;
}

bool IsG722Stream(e_stream_type st)
{
	return st <= ALL_CALL_G722;
}

bool IsOpusChannel(const s_multicast_channel_cfg& row)
{
	return row.codec == kOpus;
}

bool IsG711uChannel(const s_multicast_channel_cfg& row)
{
	return row.codec == kPcmu;
}

bool IsG711aChannel(const s_multicast_channel_cfg& row)
{
	return row.codec == kPcma;
}

bool IsG711Channel(const s_multicast_channel_cfg& row)
{
	return IsG711uChannel(row) || IsG711aChannel(row);
}

std::string StreamTypeToString(e_stream_type st)
{
	switch (st) {
	case E_ALL_CALL_G722:
		return "Emergency All Call (G722)";
	case ZONE_PAGE_G722:
		return "Zone Page (G722)";
	case ALL_CALL_G722:
		return "All Call (G722)";
	case ZONE_PAGE_OPUS:
		return "Zone Page (Opus)";
	case AUDIO_DIST_PRIMARY:
		return "Audio Dist. (Primary)";
	case AUDIO_DIST_SECONDARY:
		return "Audio Dist. (Secondary)";
	}
	return "Unknown StreamType";
}

void ClearMulticastParams(std::string& address, std::string& port, std::string& portText, std::string& volume,
			  std::string& volumeText)
{
	address.clear();
	port.clear();
	portText.clear();
	volume.clear();
	volumeText.clear();
}

std::string GetAudioDistAddr()
{
	// Server mode reads the distribution last and sorts it last, so when configured it is the row
	// found here.
	return g_krv_mc_cfg.empty() ? std::string() : g_krv_mc_cfg.back().ip_addr;
}

std::string GetAudioDistPort()
{
	// With both distribution rows present this is the secondary one: 5010 in the file comes back
	// as 5012.
	return g_krv_mc_cfg.empty() ? std::string() : g_krv_mc_cfg.back().port;
}
