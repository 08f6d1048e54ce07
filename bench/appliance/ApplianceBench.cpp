// The appliance program running a network speaker, then a four-channel
// amplifier, each registered with sipp: CPU per minute and memory while
// idle, then CPU per minute of a G.722 page, with an ffmpeg receiving the
// same packets at the same time.
//
// KORVANE_BENCH_QUICK=1 shortens the runs.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include "support/FakeTool.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

bool quick()
{
	const char* q = std::getenv("KORVANE_BENCH_QUICK");
	return q && *q == '1';
}

// User + system CPU seconds of a process so far.
double cpuSeconds(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
	std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
	size_t close = text.rfind(')');
	if (close == std::string::npos)
		return -1;
	std::istringstream in(text.substr(close + 2));
	std::string field;
	unsigned long utime = 0, stime = 0;
	for (int i = 3; i <= 15 && in >> field; ++i) {
		if (i == 14)
			utime = std::stoul(field);
		if (i == 15)
			stime = std::stoul(field);
	}
	return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

long rssKiB(pid_t pid)
{
	std::ifstream f("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(f, line))
		if (line.rfind("VmRSS:", 0) == 0)
			return std::atol(line.c_str() + 6);
	return -1;
}

// Reads the service manager's socket so that watchdog pets never block.
class Notify {
public:
	explicit Notify(const std::string& path)
	{
		fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		sockaddr_un a{};
		a.sun_family = AF_UNIX;
		std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
		bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
		setenv("NOTIFY_SOCKET", path.c_str(), 1);
		thread_ = std::thread([this] {
			char buf[256];
			while (!stop_) {
				ssize_t n;
				while ((n = recv(fd_, buf, sizeof buf, 0)) > 0)
					if (std::string(buf, size_t(n)).find("READY=1") != std::string::npos)
						ready_ = true;
				std::this_thread::sleep_for(50ms);
			}
		});
	}
	~Notify()
	{
		stop_ = true;
		thread_.join();
		close(fd_);
	}
	bool ready() const { return ready_; }

private:
	int fd_ = -1;
	std::atomic<bool> stop_{false}, ready_{false};
	std::thread thread_;
};

// One kind of unit under measure: its device type, its accounts (all on
// the registrar), its further SIP.config lines and files, and the zone the
// page goes to.
struct Unit {
	const char* title;
	const char* deviceId;
	unsigned accounts;
	std::string sipConfig;
	void (*board)(const testsupport::TempRoot& root);
};

// Registers the unit with sipp, then prints its CPU per minute and memory
// idle and during a G.722 page, next to an ffmpeg receiving the same
// packets. False when it cannot run.
bool measure(const Unit& unit, double idleSeconds, double pageSeconds)
{
	testsupport::TempRoot root;
	for (const char* tool : {"/usr/local/bin/krv_md5", "/usr/local/bin/write_sip_state", "/usr/local/bin/ntp_config"})
		testsupport::FakeTool::install(root, tool);
	for (const char* tool : {"systemctl", "ip"})
		testsupport::FakeTool::installOnPath(root, tool);
	root.write("/sys/class/net/eth0/address", "02:00:5e:10:20:32\n");
	root.write("/dev/dsp", "");
	root.write("/etc/korvane/log.cfg", "LOG_LEVEL = INFO\nLOG_ALL = 1\n");
	root.write("/etc/korvane/backoff.config", "MIN_DEVICE_BACKOFF = 1\nMAX_DEVICE_BACKOFF = 2\n"
						   "MIN_STATION_BACKOFF = 10\nMAX_STATION_BACKOFF = 20\n");
	if (unit.board)
		unit.board(root);
	int sipPort = testsupport::freePort(true);
	root.write("/etc/korvane/SIP.config", "ENABLE_LLDP = 0\nNTP_SERVER_CONFIG = dhcp\nACCOUNT_REG_URI = sip:127.0.0.1:" +
						      std::to_string(sipPort) + "\n" + unit.sipConfig);
	root.write("/etc/asound.conf", "pcm.null { type null }\npcm.!default { type null }\n"
				       "pcm.korvane0 { type null }\npcm.korvane1 { type null }\n"
				       "pcm.korvane2 { type null }\npcm.korvane3 { type null }\n");
	root.write("/tmp/page.sdp", "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=page\nc=IN IP4 239.40.1.1\nt=0 0\n"
				    "m=audio 5200 RTP/AVP 9\na=rtpmap:9 G722/8000\n");

	ChildProcess sipp({"sipp", "-sf", std::string(SCENARIO_DIR) + "/registrar_auth.xml", "-i", "127.0.0.1", "-p",
			   std::to_string(sipPort), "-m", std::to_string(unit.accounts), "-key", "secret", "pw",
			   "-nostdin"});
	Notify notify(root.dir() + "/notify");
	ChildProcess app({APPLIANCE_BINARY, std::string("device_id=") + unit.deviceId},
			 {"ALSA_CONFIG_PATH=" + root.path("/etc/asound.conf"), "KORVANE_CAN=host"});
	if (!testsupport::waitUntil([&] { return notify.ready(); }, 60s)) {
		const std::string said = app.out() + app.err();
		std::fprintf(stderr, "bench_appliance: the %s did not reach RUNNING; its last words:\n%s\n", unit.title,
			     said.substr(said.size() > 3000 ? said.size() - 3000 : 0).c_str());
		return false;
	}
	std::this_thread::sleep_for(2s);

	std::printf("Appliance as %s, registered with sipp\n", unit.title);
	double c0 = cpuSeconds(app.pid());
	std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
	double idle = (cpuSeconds(app.pid()) - c0) * 60.0 / idleSeconds;
	std::printf("  idle: %.4f CPU-s per minute (target below 0.05), RSS %ld KiB\n", idle, rssKiB(app.pid()));

	ChildProcess receiver({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
			       "file,udp,rtp", "-i", root.path("/tmp/page.sdp"), "-f", "null", "-"});
	std::this_thread::sleep_for(1s);
	double a0 = cpuSeconds(app.pid());
	ChildProcess sender({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
			     "sine=frequency=500:sample_rate=16000:samples_per_frame=320", "-t",
			     std::to_string(pageSeconds), "-ac", "1", "-c:a", "g722", "-f", "rtp",
			     "rtp://239.40.1.1:5200?ttl=0&localaddr=127.0.0.1"});
	sender.wait(std::chrono::milliseconds(int(pageSeconds * 1000) + 30000));
	double ours = (cpuSeconds(app.pid()) - a0) * 60.0 / pageSeconds;
	double theirs = cpuSeconds(receiver.pid()) * 60.0 / (pageSeconds + 1);
	std::printf("  G.722 page: %.3f CPU-s per minute of audio (whole process), ffmpeg receiving the same "
		    "packets %.3f, ratio %.2f; RSS %ld KiB\n",
		    ours, theirs, theirs > 0 ? ours / theirs : 0.0, rssKiB(app.pid()));
	// Figures of a page the unit ignored would say nothing.
	if ((app.out() + app.err()).find("Connecting to Sound Port") == std::string::npos)
		std::printf("  (the page was not taken: these page figures are of an idle unit)\n");
	receiver.stop();
	app.stop();
	return true;
}

// The four-channel amplifier's mode switches: outputs A, C and D.
void amplifierBoard(const testsupport::TempRoot& root)
{
	root.write("/sys/class/gpio/gpio45/value", "0\n");
	root.write("/sys/class/gpio/gpio23/value", "1\n");
}

std::string amplifierAccounts()
{
	std::string text;
	for (unsigned n = 1; n <= 4; ++n) {
		const std::string s = std::to_string(n), ext = std::to_string(410 + n);
		text += "ACCOUNT_ID_" + s + " = sip:" + ext + "@127.0.0.1\nACCOUNT_USERNAME_" + s + " = u" + ext +
			"\nACCOUNT_PASSWORD_" + s + " = pw\n";
	}
	return text + "PORT_TYPE_1 = Paging-Audio Amp\nMULTICAST_LIST_1 = 239.40.1.1:5200[-10]{1}\n";
}

}  // namespace

int main()
{
	const bool q = quick();
	const double idleSeconds = q ? 5 : 60;
	const double pageSeconds = q ? 5 : 30;
	std::string why;
	if (!testsupport::enterPrivateNetwork(&why)) {
		std::fprintf(stderr, "bench_appliance: cannot enter a private network namespace: %s\n", why.c_str());
		return 1;
	}
	const Unit units[] = {
		{"network speaker (kr-voip)", "kr-voip", 1,
		 "ACCOUNT_ID = sip:401@127.0.0.1\nACCOUNT_USERNAME = u401\nACCOUNT_PASSWORD = pw\n"
		 "MULTICAST_LIST = 239.40.1.1:5200[-10]\n",
		 nullptr},
		{"four-channel amplifier (KR-QD250)", "KR-QD250", 4, amplifierAccounts(), &amplifierBoard},
	};
	bool good = true;
	for (const Unit& unit : units)
		good = measure(unit, idleSeconds, pageSeconds) && good;
	return good ? 0 : 1;
}
