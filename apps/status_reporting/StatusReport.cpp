/*
 * Sends status events as small JSON datagrams over UDP to the configured address.
 * sr_apply_network_reporting_config reads the file, after creating it with the defaults if
 * missing, and installs the result through sr_set_config; sr_report and sr_udp_send_event then
 * filter events, format them and may send each several times. The configuration, destination and
 * socket are guarded by g_lock. Two atomic copies of the switch and the mask let unwanted events
 * be dropped without that lock.
 */
#include "StatusReport.h"

#include "KorvaneUtils.h"
#include "NetworkReportingConfig.h"
#include "StatusReportSeam.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "LogSink.h"

#include <arpa/inet.h>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <grp.h>
#include <mutex>
#include <shared_mutex>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const ModuleLog kLog{"status_reporting"};
}  // namespace

namespace {

constexpr const char* kConfigPath = "/etc/korvane/network_reporting.config";
constexpr const char* kMacPath = "/sys/class/net/eth0/address";
constexpr size_t kMaxConfigBytes = 64 * 1024;

// Reports come from several threads at once and hold the lock shared while
// they send; a new configuration takes it exclusively, so the socket is
// never closed under a sender.
std::shared_mutex g_lock;
sr_config_t g_cfg{};
sockaddr_in g_dst{};
int g_sock = -1;

// Set only by sr_apply_network_reporting_config. After a bare sr_init, sr_report still goes by
// these, while sr_emit goes by g_cfg.
std::atomic<bool> g_isStatusReportingEnabled{false};
std::atomic<uint32_t> g_statusReportingCategoryMask{0};

ssize_t realSend(int sock, const void* data, size_t len, const sockaddr_in& dst)
{
	return sendto(sock, data, len, 0, reinterpret_cast<const sockaddr*>(&dst), sizeof(dst));
}

std::atomic<sr_seam::SendFn> g_send{nullptr};

// Caller holds g_lock (shared or exclusive).
bool sendWithDuplicates(const std::string& datagram)
{
	// Being switched off is no failure, so callers see true; a missing socket gives false.
	if (!g_cfg.enabled)
		return true;
	if (datagram.empty() || g_sock < 0)
		return false;
	sr_seam::SendFn fn = g_send.load();
	if (!fn)
		fn = realSend;
	// With 3 duplicates and a 25 ms delay the copies leave at about 0, 25 and 50 ms, and the
	// caller waits that long. The first failed send ends the round.
	for (int i = 0; i < g_cfg.duplicates; i++) {
		if (i > 0 && g_cfg.dup_delay_ms > 0)
			platform::clock().sleepFor(std::chrono::milliseconds(g_cfg.dup_delay_ms));
		if (fn(g_sock, datagram.data(), datagram.size(), g_dst) < 0)
			return false;
	}
	return true;
}

std::string readDeviceId()
{
	FILE* f = std::fopen(platform::path(kMacPath).c_str(), "r");
	if (!f)
		return {};
	std::string id;
	int c;
	while ((c = std::fgetc(f)) != EOF && c != '\n') {
		// Drops the colons and raises the case, so 0a:1b becomes 0A1B; one byte is kept back for
		// the terminator.
		if (std::isxdigit(c) && id.size() < sizeof(sr_config_t::device_id) - 1)
			id += static_cast<char>(std::toupper(c));
	}
	std::fclose(f);
	return id;
}

void copyText(char* dst, size_t size, const std::string& s)
{
	size_t n = std::min(s.size(), size - 1);
	std::memcpy(dst, s.data(), n);
	dst[n] = '\0';
}

// A missing file is created with the defaults (reporting off), in a temporary
// file renamed into place so a reader never sees half of it.
void createDefaultFile(const std::string& file)
{
	std::string dir = file.substr(0, file.rfind('/'));
	std::error_code ec;
	// The mode is set only on a directory made here; an existing one keeps its own.
	if (std::filesystem::create_directories(dir, ec))
		chmod(dir.c_str(), 0755);
	if (ec) {
		kLog.eprintf("[STATUS-REPORT] Error: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
		return;
	}
	// In the same directory, because rename replaces a file in one step only within a file system.
	std::string tmp = file + ".XXXXXX";
	int fd = mkstemp(tmp.data());
	if (fd < 0) {
		kLog.eprintf("[STATUS-REPORT] Error: cannot create %s: %s\n", file.c_str(), std::strerror(errno));
		return;
	}
	bool ok = WriteAll(fd, kDefaultNetworkReportingConfig, std::strlen(kDefaultNetworkReportingConfig));
	// mkstemp leaves the file open to its owner only, so the mode is widened. The call stands
	// before ok so that it runs even after a failed write; close below does likewise.
	ok = fchmod(fd, 0664) == 0 && ok;
	char buf[1024];
	group grp{};
	group* found = nullptr;
	// Best effort: without the group the file is still put in place.
	if (getgrnam_r("www-data", &grp, buf, sizeof(buf), &found) == 0 && found)
		(void)!fchown(fd, 0, found->gr_gid);
	ok = close(fd) == 0 && ok;
	if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
		kLog.eprintf("[STATUS-REPORT] Error: cannot write %s: %s\n", file.c_str(), std::strerror(errno));
		unlink(tmp.c_str());
	}
}

// Appends the file to `text`; false when it is too large to be ours. A file
// that cannot be opened reads as empty.
bool readConfigText(const std::string& file, std::string& text)
{
	int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return true;
	char buf[4096];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof(buf));
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			break;
		text.append(buf, static_cast<size_t>(n));
		if (text.size() > kMaxConfigBytes) {
			close(fd);
			return false;
		}
	}
	close(fd);
	return true;
}

}  // namespace

namespace sr_seam {

void setSendFunction(SendFn fn)
{
	g_send.store(fn);
}

}  // namespace sr_seam

uint32_t sr_event_bit(sr_event_t event)
{
	auto e = static_cast<unsigned>(event);
	// Shifting a 32-bit value by 32 or more is undefined, so such events get 0, which matches no
	// mask. The parser's bits 0x1, 0x2 and 0x4 require intercom, page and check-in to be 0, 1 and
	// 2.
	return e < 32 ? (1u << e) : 0u;
}

const char* sr_event_label(sr_event_t event)
{
	switch (event) {
	case SR_EVENT_INTERCOM:
		return "INTERCOM";
	case SR_EVENT_PAGE:
		return "PAGE";
	case SR_EVENT_CHECKIN:
		return "CHECK-IN";
	default:
		return "UNKNOWN";
	}
}

const char* sr_state_label(sr_state_t state)
{
	switch (state) {
	case SR_STATE_PENDING:
		return "PENDING";
	case SR_STATE_IN_PROGRESS:
		return "IN_PROGRESS";
	case SR_STATE_TERMINATED:
		return "TERMINATED";
	default:
		return "UNKNOWN";
	}
}

std::string sr_format_single(const char* device, unsigned port, sr_event_t event, sr_state_t state)
{
	char buf[256];
	int n = std::snprintf(buf, sizeof(buf), "{\"device\":\"%s\",\"port\":%u,\"event\":\"%s\",\"state\":\"%s\"}",
			      device ? device : "", port, sr_event_label(event), sr_state_label(state));
	// A cut-off text would be broken JSON; the empty string returned instead makes
	// sendWithDuplicates report failure.
	if (n < 0 || static_cast<size_t>(n) >= sizeof(buf))
		return {};
	return std::string(buf, static_cast<size_t>(n));
}

// Built without a fixed buffer: a long list of ports must not be cut into
// broken JSON.
std::string sr_format_multi(const char* device, const std::vector<unsigned>& ports, sr_event_t event,
			    sr_state_t state)
{
	std::string s = "{\"device\":\"";
	s += device ? device : "";
	s += "\",\"ports\":[";
	bool first = true;
	for (unsigned p : ports) {
		// Ports outside 1 to 24 are left out: 0, 3, 25, 7 gives [3,7]. Order and repeats are kept,
		// and a list with none left is still formatted, as [].
		if (p < 1 || p > 24)
			continue;
		if (!first)
			s += ',';
		s += std::to_string(p);
		first = false;
	}
	s += "],\"event\":\"";
	s += sr_event_label(event);
	s += "\",\"state\":\"";
	s += sr_state_label(state);
	s += "\"}";
	return s;
}

bool sr_emit(unsigned port, sr_event_t event, sr_state_t state)
{
	std::shared_lock lock(g_lock);
	if (!g_cfg.enabled || !(g_cfg.event_mask & sr_event_bit(event)))
		return true;
	return sendWithDuplicates(sr_format_single(g_cfg.device_id, port, event, state));
}

bool sr_report(unsigned port, sr_event_t event, sr_state_t state)
{
	if (!g_isStatusReportingEnabled.load() || !(g_statusReportingCategoryMask.load() & sr_event_bit(event)))
		return true;
	return sr_emit(port, event, state);
}

bool sr_report(const std::vector<unsigned>& ports, sr_event_t event, sr_state_t state)
{
	// Lists are reported only for pages and check-ins; other events are passed over as success.
	if (event != SR_EVENT_PAGE && event != SR_EVENT_CHECKIN)
		return true;
	if (!g_isStatusReportingEnabled.load() || !(g_statusReportingCategoryMask.load() & sr_event_bit(event)))
		return true;
	std::shared_lock lock(g_lock);
	return sendWithDuplicates(sr_format_multi(g_cfg.device_id, ports, event, state));
}

std::string sr_device_id()
{
	std::shared_lock lock(g_lock);
	return g_cfg.device_id;
}

bool sr_init(const sr_config_t* cfg)
{
	if (!cfg)
		return false;
	std::unique_lock lock(g_lock);
	g_cfg = *cfg;
	g_cfg.dest_ip[sizeof(g_cfg.dest_ip) - 1] = '\0';
	g_cfg.device_id[sizeof(g_cfg.device_id) - 1] = '\0';
	// Leaves before the socket is touched, so an old one stays open unless sr_shutdown ran first,
	// as in sr_set_config.
	if (!g_cfg.enabled)
		return true;
	g_dst = sockaddr_in{};
	g_dst.sin_family = AF_INET;
	g_dst.sin_port = htons(g_cfg.dest_port);
	if (g_sock >= 0) {
		close(g_sock);
		g_sock = -1;
	}
	// 0.0.0.0 would reach this very host: an address that does not convert
	// gets no socket, so every report fails instead of going astray.
	if (inet_pton(AF_INET, g_cfg.dest_ip, &g_dst.sin_addr) != 1)
		return false;
	g_sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	return g_sock >= 0;
}

// The exclusive lock waits for sends in progress. The configuration stays as it was, so later
// reports under an enabled one return false for want of a socket.
void sr_shutdown()
{
	std::unique_lock lock(g_lock);
	if (g_sock >= 0) {
		close(g_sock);
		g_sock = -1;
	}
}

// With a null configuration the socket is still closed, the old settings stay and the result is
// false.
bool sr_set_config(const sr_config_t* cfg)
{
	sr_shutdown();
	return sr_init(cfg);
}

bool sr_apply_network_reporting_config(const char* path)
{
	std::string file = platform::path(path && *path ? path : kConfigPath);
	struct stat st {};
	// Only a file that does not exist is created; on other errors nothing is written.
	if (stat(file.c_str(), &st) != 0 && errno == ENOENT)
		createDefaultFile(file);

	std::string text;
	NetworkReportingSettings s;
	if (readConfigText(file, text)) {
		s = ParseNetworkReportingConfig(text);
	} else {
		s.eventMask = 0;
		s.problems.push_back(file + " is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
	}
	for (const auto& p : s.problems)
		kLog.eprintf("[STATUS-REPORT] Error: %s, status reports disabled\n", p.c_str());

	bool enabled = s.enabled();
	g_isStatusReportingEnabled.store(enabled);
	g_statusReportingCategoryMask.store(s.eventMask);

	sr_config_t cfg{};
	cfg.enabled = enabled;
	cfg.event_mask = s.eventMask;
	cfg.duplicates = 3;
	cfg.dup_delay_ms = 25;
	if (enabled) {
		copyText(cfg.dest_ip, sizeof(cfg.dest_ip), s.ip);
		// The cast loses nothing: enabled settings have no problems and a port from 1 to 65535.
		cfg.dest_port = static_cast<uint16_t>(s.port);
		copyText(cfg.device_id, sizeof(cfg.device_id), readDeviceId());
	}
	sr_set_config(&cfg);
	kLog.printf("[STATUS-REPORT] enabled=%s ip=%s port=%u mask=0x%X\n", enabled ? "YES" : "NO", cfg.dest_ip,
		    static_cast<unsigned>(cfg.dest_port), static_cast<unsigned>(cfg.event_mask));
	std::fflush(stdout);
	// True even when reports end up disabled.
	return true;
}

bool sr_udp_apply_network_reporting_config(const char* path)
{
	return sr_apply_network_reporting_config(path && *path ? path : kConfigPath);
}

bool sr_udp_init()
{
	return sr_udp_apply_network_reporting_config(kConfigPath);
}

void sr_udp_close()
{
	sr_shutdown();
}

// Accepts the names in any case, with synonyms such as PAGING and ENDED. An unknown name returns
// false, while a known event that is switched off returns true from sr_report.
bool sr_udp_send_event(unsigned port, const char* event, const char* state)
{
	if (!event || !state)
		return false;
	sr_event_t e;
	if (!strcasecmp(event, "INTERCOM"))
		e = SR_EVENT_INTERCOM;
	else if (!strcasecmp(event, "PAGE") || !strcasecmp(event, "PAGING"))
		e = SR_EVENT_PAGE;
	else if (!strcasecmp(event, "CHECK-IN") || !strcasecmp(event, "CHECKIN"))
		e = SR_EVENT_CHECKIN;
	else
		return false;
	sr_state_t s;
	if (!strcasecmp(state, "PENDING"))
		s = SR_STATE_PENDING;
	else if (!strcasecmp(state, "IN_PROGRESS") || !strcasecmp(state, "INPROGRESS"))
		s = SR_STATE_IN_PROGRESS;
	else if (!strcasecmp(state, "TERMINATED") || !strcasecmp(state, "ENDED"))
		s = SR_STATE_TERMINATED;
	else
		return false;
	return sr_report(port, e, s);
}

std::string sr_udp_device_id()
{
	return sr_device_id();
}

bool sr_udp_send_json(const char*, int)
{
	return false;
}
