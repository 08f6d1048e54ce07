// The appliance program under SIP load, in a private network:
//  - the station bridge on its demo root registering its 24 station
//    accounts at kamailio on loopback: time from the program's start to
//    the first and to the last registration kamailio accepted;
//  - a burst of 10,000 mixed NOTIFYs sent by sipp as fast as it can to
//    the running bridge: how many were answered, how long it took, and
//    how many datagrams the bridge's SIP socket dropped (its log says).
//
// KORVANE_BENCH_QUICK=1 measures the registrations once instead of five times.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "FakeSystem.h"
#include "support/PrivateNetwork.h"
#include "support/SipPeers.h"
#include "support/TempRoot.h"

using namespace std::chrono_literals;
using testsupport::ChildProcess;

namespace {

bool quick()
{
	const char* q = std::getenv("KORVANE_BENCH_QUICK");
	return q && *q == '1';
}

double now()
{
	return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The bridge on a fresh demo root, registering at `kamailio`.
class Bridge {
public:
	explicit Bridge(const testsupport::Kamailio& kamailio) : notify_(root_.dir() + "/notify")
	{
		const std::string folder = root_.dir() + "/demo";
		ChildProcess lay({MAKE_DEMO_ROOT, folder, "kr-hbx"});
		if (lay.wait(60s) != 0) {
			std::fprintf(stderr, "bench_sip_load: make-demo-root failed: %s\n", lay.err().c_str());
			return;
		}
		const std::string sip = folder + "/etc/korvane/SIP.config";
		std::string cfg = testsupport::readFile(sip);
		cfg = std::regex_replace(cfg, std::regex("ACCOUNT_REG_URI = [^\n]*"),
					 "ACCOUNT_REG_URI = sip:" + kamailio.uri());
		std::ofstream(sip) << cfg;
		setenv("KORVANE_ROOT", folder.c_str(), 1);
		start_ = now();
		app_ = ChildProcess({APPLIANCE_BINARY, "device_id=kr-hbx"},
				    {"ALSA_CONFIG_PATH=" + folder + "/etc/asound.conf", "KORVANE_CAN=host",
				     "PATH=" + folder + "/fakebin:" + std::getenv("PATH")});
	}
	~Bridge() { app_.stop(); }

	double started() const { return start_; }
	bool ready() const { return notify_.ready(); }
	std::string out() const { return app_.out() + app_.err(); }

private:
	testsupport::TempRoot root_;
	ServiceManager notify_;
	ChildProcess app_;
	double start_ = 0;
};

// When kamailio accepted each user's first registration (its clock).
std::map<std::string, double> registrations(const testsupport::Kamailio& kamailio)
{
	std::map<std::string, double> first;
	std::istringstream log(kamailio.log());
	std::string line;
	const std::regex re("KT ([0-9.]+) REGISTER ([^ ]+) ");
	std::smatch m;
	while (std::getline(log, line))
		if (std::regex_search(line, m, re) && !first.count(m[2].str()))
			first[m[2].str()] = std::stod(m[1].str());
	return first;
}

bool measureRegistration(int runs)
{
	std::vector<double> firsts, lasts;
	for (int run = 0; run < runs; ++run) {
		testsupport::TempRoot dir;
		testsupport::Kamailio kamailio(dir.dir() + "/kamailio");
		for (int s = 1; s <= 24; ++s)
			kamailio.addUser("u" + std::to_string(300 + s), "demo");
		if (!kamailio.start()) {
			std::fprintf(stderr, "bench_sip_load: kamailio did not start: %s\n", kamailio.log().c_str());
			return false;
		}
		Bridge bridge(kamailio);
		if (!testsupport::waitUntil([&] { return registrations(kamailio).size() == 24; }, 60s)) {
			std::fprintf(stderr, "bench_sip_load: %zu of 24 stations registered\n%s\n",
				     registrations(kamailio).size(), bridge.out().c_str());
			return false;
		}
		double first = 1e300, last = 0;
		for (const auto& [user, t] : registrations(kamailio)) {
			first = std::min(first, t);
			last = std::max(last, t);
		}
		firsts.push_back(first - bridge.started());
		lasts.push_back(last - bridge.started());
	}
	std::sort(firsts.begin(), firsts.end());
	std::sort(lasts.begin(), lasts.end());
	// The start-up waits 3 s before the first REGISTER (a second after the
	// configuration checksum, one for the NTP tool, one before the accounts
	// are added) and each account its station back-off (10-20 ms here).
	std::printf("station bridge, 24 station accounts at kamailio on loopback (demo root, median of %d):\n"
		    "  first registration %.2f s after start (3 s of it the start-up's own waits), last %.2f s\n",
		    runs, firsts[firsts.size() / 2], lasts[lasts.size() / 2]);
	return true;
}

const char* const kFloodScenario = R"xml(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="NOTIFY burst">
  <send retrans="500">
    <![CDATA[
NOTIFY sip:[field1]@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:server@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:[field1]@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: [call_number] NOTIFY
Event: [field0]
Max-Forwards: 70
Content-Length: 0

    ]]>
  </send>
  <recv response="200" optional="true" next="answered"/>
  <recv response="400"/>
  <label id="answered"/>
  <timewait milliseconds="0"/>
</scenario>
)xml";

// The cumulative count of a row of sipp's final screen ("Successful call").
long long screenCount(const std::string& screen, const std::string& row)
{
	const size_t at = screen.rfind(row);
	if (at == std::string::npos)
		return -1;
	std::istringstream line(screen.substr(at + row.size()));
	std::string bar, periodic;
	long long total = -1;
	line >> bar >> periodic >> bar >> total;
	return total;
}

bool measureBurst(int notifies)
{
	testsupport::TempRoot dir;
	testsupport::Kamailio kamailio(dir.dir() + "/kamailio");
	for (int s = 1; s <= 24; ++s)
		kamailio.addUser("u" + std::to_string(300 + s), "demo");
	if (!kamailio.start())
		return false;
	Bridge bridge(kamailio);
	// The bridge's SIP address, from the contact it registered.
	std::string address;
	if (!testsupport::waitUntil([&] {
		    const auto contacts = kamailio.contacts("301");
		    std::smatch m;
		    if (!contacts.empty() && std::regex_search(contacts.front(), m, std::regex("@([0-9.]+:[0-9]+)")))
			    address = m[1].str();
		    return bridge.ready() && !address.empty();
	    }, 60s)) {
		std::fprintf(stderr, "bench_sip_load: the bridge did not reach RUNNING\n%s\n", bridge.out().c_str());
		return false;
	}
	// Commands that act and commands that are refused, to stations that
	// exist and to ones that do not.
	const char* const events[] = {"CRI-enable", "mute", "unmute", "presence", "meeting room 3 at 1 pm",
				      "CRI-disable", "checkin-status;", "x-check-sync;reboot=true"};
	std::string csv = "SEQUENTIAL\n";
	for (size_t i = 0; i < std::size(events); ++i)
		csv += std::string(events[i]) + ";3" + std::to_string(10 + i) + "\n";
	const std::string csvPath = dir.dir() + "/burst.csv", xml = dir.dir() + "/burst.xml",
			  screen = dir.dir() + "/burst.screen";
	std::ofstream(csvPath) << csv;
	std::ofstream(xml) << kFloodScenario;
	// From the server's address, on a port of its own.
	const double t0 = now();
	ChildProcess sipp({"sipp", "-sf", xml, "-inf", csvPath, "-i", "127.0.0.1", "-p",
			   std::to_string(testsupport::freePort(true)), "-m", std::to_string(notifies), "-r", "50000",
			   "-l", std::to_string(notifies), "-recv_timeout", "40000", "-max_recv_loops", "100000",
			   "-timeout", "120s", "-nostdin", "-trace_screen", "-screen_file", screen, address});
	sipp.wait(150s);
	const double took = now() - t0;
	const std::string s = testsupport::readFile(screen);
	const long long ok = screenCount(s, "Successful call"), failed = screenCount(s, "Failed call");
	const std::string out = bridge.out();
	const std::regex drops("datagrams \\(receive buffer of [0-9]+ bytes full\\), ([0-9]+) in all");
	long long dropped = 0;
	for (auto it = std::sregex_iterator(out.begin(), out.end(), drops); it != std::sregex_iterator(); ++it)
		dropped = std::stoll((*it)[1].str());
	std::printf("burst of %d mixed NOTIFYs to the bridge, sipp at up to 50,000/s with retransmissions:\n"
		    "  answered %lld, unanswered %lld, in %.1f s; datagrams the bridge's SIP socket dropped: %lld\n",
		    notifies, ok, failed, took, dropped);
	return ok >= 0;
}

}  // namespace

int main()
{
	std::string why;
	if (!testsupport::enterPrivateNetwork(&why)) {
		std::fprintf(stderr, "bench_sip_load: cannot enter a private network namespace: %s\n", why.c_str());
		return 1;
	}
	const std::string missing = testsupport::sipPeersMissing();
	if (!missing.empty()) {
		std::printf("bench_sip_load: skipped, %s\n", missing.c_str());
		return 0;
	}
	bool good = measureRegistration(quick() ? 1 : 5);
	good = measureBurst(10000) && good;
	return good ? 0 : 1;
}
