/*
 * Runs a real registrar and a real phone for a test and reads back what they did. Each start()
 * picks ports, writes the configuration into the peer's folder, launches it and waits for signs
 * that it is up; users have to be added before that. Results come from what the peers leave
 * outside: message dumps, console output, the control socket and recorded sound. startKamailio and
 * startPhone join these steps, the phone needing a registrar that is already up.
 */
#include "support/SipPeers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/TempRoot.h"

using namespace std::chrono_literals;

namespace testsupport {

namespace {

const char* const kKamailio = "/usr/sbin/kamailio";
const char* const kKamcmd = "/usr/sbin/kamcmd";
const char* const kBaresip = "/usr/bin/baresip";
const char* const kKamailioModules = "/usr/lib/x86_64-linux-gnu/kamailio/modules/";
const char* const kBaresipModules = "/usr/lib/baresip/modules";

// Goes on behind the inserted text, so a replacement that contains `what` is not replaced again.
// `what` must not be empty.
void replaceAll(std::string& s, const std::string& what, const std::string& with)
{
	for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
		s.replace(at, what.size(), with);
}

// The newline in the search ties the name to the start of a line, so the caller puts one before
// the first line. On a last line without a newline, substr stops at the end of the block.
std::string field(const std::string& block, const std::string& name)
{
	size_t at = block.find("\n" + name + ": ");
	if (at == std::string::npos)
		return "";
	at += name.size() + 3;
	return block.substr(at, block.find('\n', at) - at);
}

}  // namespace

std::string sipPeersMissing()
{
	if (access(kKamailio, X_OK) != 0 || access(kKamcmd, X_OK) != 0)
		return "kamailio is not installed (scripts/setup installs it)";
	if (access(kBaresip, X_OK) != 0)
		return "baresip is not installed (scripts/setup installs it)";
	return "";
}

int WireMessage::status() const
{
	if (text.compare(0, 8, "SIP/2.0 ") != 0)
		return 0;
	// For "SIP/2.0 200 OK" atoi starts at "200" and stops at the space.
	return std::atoi(text.c_str() + 8);
}

std::string WireMessage::cseqMethod() const
{
	std::string v = header("CSeq");
	size_t sp = v.find(' ');
	return sp == std::string::npos ? "" : v.substr(sp + 1);
}

std::string WireMessage::header(const std::string& name) const
{
	// With the newline in front, the first line of the message never matches, nor does a header
	// whose name merely ends in `name`.
	std::string lower = "\n" + name + ":";
	size_t at = std::string::npos;
	// Header names are matched without regard to case.
	for (size_t i = 0; i + lower.size() <= text.size(); ++i) {
		if (strncasecmp(text.c_str() + i, lower.c_str(), lower.size()) == 0) {
			at = i + lower.size();
			break;
		}
	}
	if (at == std::string::npos)
		return "";
	while (at < text.size() && text[at] == ' ')
		++at;
	size_t end = text.find_first_of("\r\n", at);
	return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

Kamailio::Kamailio(std::string dir) : dir_(std::move(dir))
{
	std::filesystem::create_directories(dir_ + "/db");
	std::filesystem::create_directories(dir_ + "/dump");
	std::filesystem::create_directories(dir_ + "/run");
}

Kamailio::~Kamailio()
{
	stop();
}

void Kamailio::addUser(const std::string& user, const std::string& password)
{
	users_.emplace_back(user, password);
}

bool Kamailio::start()
{
	port_ = freePort(true);
	std::string cfg = readFile(KORVANE_KAMAILIO_CFG);
	if (cfg.empty())
		return false;
	replaceAll(cfg, "@PORT@", std::to_string(port_));
	replaceAll(cfg, "@DIR@", dir_);
	replaceAll(cfg, "@MODULES@", kKamailioModules);
	std::ofstream(dir_ + "/kamailio.cfg") << cfg;
	std::ofstream(dir_ + "/db/version") << "id(int,auto) table_name(string) table_version(int) \n"
					    << "0:subscriber:7\n0:location:9\n";
	std::ofstream table(dir_ + "/db/subscriber");
	table << "id(int,auto) username(string) domain(string) password(string) ha1(string,null) "
		 "ha1b(string,null) \n";
	int id = 1;
	// Columns are split at colons, so a name or password must hold none. The domain is the host
	// that uri() gives to phones.
	for (auto& [user, password] : users_)
		table << id++ << ":" << user << ":127.0.0.1:" << password << ":::\n";
	table.close();

	// -DD keeps the main process in the foreground, so stop() signals the right pid, and -E sends
	// the log to standard error, where log() finds it.
	process_ = std::make_unique<ChildProcess>(std::vector<std::string>{
		kKamailio, "-DD", "-E", "-f", dir_ + "/kamailio.cfg", "-P", dir_ + "/run/kamailio.pid", "-Y",
		dir_ + "/run", "-m", "32", "-M", "8"});
	// Up means that the SIP port is bound and that the control socket, which contacts() and
	// holdAcks() need, is there. eventBound makes the 10 s a bound of 30 s.
	return waitUntil([&] {
		return !process_->running() ? true : udpPortTaken(port_) && access((dir_ + "/ctl").c_str(), F_OK) == 0;
	}, 10s) && process_->running();
}

void Kamailio::stop()
{
	if (process_)
		process_->stop();
}

std::string Kamailio::log() const
{
	return process_ ? process_->err() + process_->out() : "";
}

// Reads the dump afresh at each call, so a test can poll it while kamailio runs. Messages come
// file by file in name order, then by their place in the file; they are not sorted by time.
std::vector<WireMessage> Kamailio::wire() const
{
	std::vector<std::string> files;
	std::error_code ec;
	for (auto& e : std::filesystem::directory_iterator(dir_ + "/dump", ec))
		if (e.path().extension() == ".data")
			files.push_back(e.path());
	std::sort(files.begin(), files.end());
	std::vector<WireMessage> out;
	const std::string start = "====================\n", body = "~~~~~~~~~~~~~~~~~~~~\n",
			  end = "||||||||||||||||||||";
	for (auto& f : files) {
		std::string text = readFile(f);
		for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
			size_t b = text.find(body, at);
			size_t e = b == std::string::npos ? std::string::npos : text.find(end, b);
			if (e == std::string::npos)
				break;  // still being written
			std::string head = "\n" + text.substr(at + start.size(), b - at - start.size());
			WireMessage m;
			m.sent = field(head, "tag") == "snd";
			m.time = std::atof(field(head, "time").c_str());
			m.srcIp = field(head, "srcip");
			m.dstIp = field(head, "dstip");
			m.srcPort = std::atoi(field(head, "srcport").c_str());
			m.dstPort = std::atoi(field(head, "dstport").c_str());
			m.text = text.substr(b + body.size(), e - b - body.size());
			out.push_back(std::move(m));
		}
	}
	return out;
}

std::vector<std::string> Kamailio::contacts(const std::string& user) const
{
	// The "s:" makes kamcmd send the name as a string; a plain 501 would go as a number.
	ChildProcess p({kKamcmd, "-s", "unix:" + dir_ + "/ctl", "ul.lookup", "location", "s:" + user});
	p.wait(10s);
	std::vector<std::string> out;
	std::string text = p.out();
	const std::string mark = "Address: ";
	for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
		size_t from = at + mark.size();
		out.push_back(text.substr(from, text.find('\n', from) - from));
	}
	return out;
}

bool Kamailio::holdAcks(bool held) const
{
	ChildProcess p({kKamcmd, "-s", "unix:" + dir_ + "/ctl", "pv.shvSet", "hold_acks", "int", held ? "1" : "0"});
	return p.wait(10s) == 0;
}

Baresip::Baresip(std::string dir, Options options) : dir_(std::move(dir)), o_(std::move(options))
{
	std::filesystem::create_directories(dir_ + "/sound");
}

Baresip::~Baresip()
{
	stop();
}

bool Baresip::start()
{
	// Its SIP port and the next one (TLS) are taken together.
	for (int i = 0; i < 20 && !sipPort_; ++i) {
		// With 40000 found, 40001 is looked up too; 65535 has no next port. A port found once is
		// kept for a later start().
		int p = freePort(true);
		if (p > 0 && p < 65535 && !udpPortTaken(p + 1))
			sipPort_ = p;
	}
	consPort_ = freePort(true);
	std::ofstream cfg(dir_ + "/config");
	cfg << "poll_method epoll\n"
	    << "sip_listen " << o_.ip << ":" << sipPort_ << "\n"
	    << "net_interface " << o_.ip << "\n"
	    << "audio_player alsa,null\naudio_alert alsa,null\n"
	    << "audio_source ausine," << o_.toneHz << "\nausrc_srate 48000\nausrc_channels 2\nauplay_srate 48000\n"
	    << "module_path " << kBaresipModules << "\n"
	    << "module g722.so\nmodule g711.so\nmodule ausine.so\nmodule alsa.so\nmodule sndfile.so\n"
	    << "module cons.so\nmodule_app account.so\nmodule_app menu.so\n"
	    << "cons_listen 127.0.0.1:" << consPort_ << "\n"
	    << "snd_path " << dir_ << "/sound\n";
	if (o_.video)
		cfg << "module vp8.so\nmodule fakevideo.so\nvideo_source fakevideo,nil\nvideo_display fakevideo,nil\n"
		    << "video_size 176x144\nvideo_fps 10\n";
	cfg.close();
	std::ofstream acc(dir_ + "/accounts");
	const char* answer = o_.answers ? ";answermode=auto\n" : ";answermode=manual\n";
	// Without a registrar, regint=0 turns registration off, and the account is named by the
	// phone's own address and port.
	if (o_.registrar.empty())
		acc << "<sip:" << o_.user << "@" << o_.ip << ":" << sipPort_ << ">;regint=0" << answer;
	else
		acc << "<sip:" << o_.user << "@" << o_.registrar << ">;auth_pass=" << o_.password << ";regint=600"
		    << answer;
	acc.close();
	std::ofstream(dir_ + "/contacts").close();
	// One stream: a test marks where its output stood and reads what came
	// after, which two files read one after the other would not give.
	process_ = std::make_unique<ChildProcess>(std::vector<std::string>{"stdbuf", "-oL", "-eL", kBaresip, "-f", dir_},
						  std::vector<std::string>{}, ChildProcess::Streams::OneStream);
	// Relies on the line buffering that stdbuf sets: output to a file is otherwise held back in
	// blocks, and the lines looked for would come late. With a registrar, "200 OK" stands for the
	// accepted registration.
	return waitUntil([&] {
		if (!process_->running())
			return true;
		const std::string o = out();
		if (o.find("baresip is ready.") == std::string::npos)
			return false;
		return o_.registrar.empty() || o.find("200 OK") != std::string::npos;
	}, 15s) && process_->running();
}

void Baresip::stop()
{
	if (process_)
		process_->stop();
}

// No reply is read, so the effect of a command has to be looked for in out(). Needs the console
// port chosen by start().
void Baresip::command(const std::string& line) const
{
	int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
	sockaddr_in a{};
	a.sin_family = AF_INET;
	a.sin_port = htons(static_cast<uint16_t>(consPort_));
	a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	const std::string text = line + "\n";
	sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
	close(fd);
}

std::string Baresip::out() const
{
	return process_ ? process_->out() : "";
}

// Picks the newest recording by its write time and walks its WAV chunks by hand. Samples are taken
// as 16-bit without looking at the sample size in the file. During a call it gives what is written
// so far.
Baresip::Audio Baresip::heard() const
{
	// sndfile names the decoded (received) side "...-dec.wav".
	std::string newest;
	std::filesystem::file_time_type when{};
	std::error_code ec;
	for (auto& e : std::filesystem::directory_iterator(dir_ + "/sound", ec)) {
		const std::string name = e.path().filename();
		if (name.size() > 8 && name.compare(name.size() - 8, 8, "-dec.wav") == 0 &&
		    (newest.empty() || e.last_write_time() > when)) {
			newest = e.path();
			when = e.last_write_time();
		}
	}
	Audio a;
	std::string wav = readFile(newest);
	// 44 bytes is the size of a plain WAV header. Without a recording there is nothing to read,
	// and the empty result is returned here too.
	if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0)
		return a;
	// WAV numbers are little-endian. The uint8_t casts keep bytes from 0x80 up from turning
	// negative: 0x80 0xBB gives 0xBB80, which is 48000.
	auto u16 = [&](size_t at) { return unsigned(uint8_t(wav[at])) | unsigned(uint8_t(wav[at + 1])) << 8; };
	auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
	// Walk the chunks for "fmt " and "data".
	size_t at = 12;
	while (at + 8 <= wav.size()) {
		const std::string id = wav.substr(at, 4);
		size_t len = u32(at + 4);
		if (id == "fmt " && at + 16 <= wav.size())
			a.rate = int(u32(at + 12));
		if (id == "data") {
			// The length is written when the file is closed: while the
			// call runs it is 0, and what is there counts.
			const size_t there = wav.size() - at - 8;
			// With a length of 0 and 1001 bytes there, n is 500: the odd byte is half a sample and
			// is left out.
			size_t n = (len == 0 || len > there ? there : len) / 2;
			for (size_t i = 0; i < n; ++i)
				a.samples.push_back(int16_t(u16(at + 8 + 2 * i)));
			break;
		}
		// Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
		at += 8 + len + (len & 1);
	}
	return a;
}

std::unique_ptr<Kamailio> startKamailio(const std::string& dir,
					const std::vector<std::pair<std::string, std::string>>& users, std::string* why)
{
	auto kamailio = std::make_unique<Kamailio>(dir);
	for (const auto& [user, password] : users)
		kamailio->addUser(user, password);
	if (kamailio->start())
		return kamailio;
	// Copied before the return destroys the object, which deletes the output files the log is read
	// from.
	if (why)
		*why = kamailio->log();
	return nullptr;
}

std::unique_ptr<Baresip> startPhone(const Kamailio& kamailio, const std::string& dir, const std::string& user,
				    const std::string& password, int toneHz, std::string* why, bool answers)
{
	Baresip::Options o;
	o.user = user;
	o.password = password;
	o.registrar = kamailio.uri();
	o.toneHz = toneHz;
	o.answers = answers;
	auto phone = std::make_unique<Baresip>(dir, o);
	if (phone->start())
		return phone;
	if (why)
		*why = phone->out() + kamailio.log();
	return nullptr;
}

}  // namespace testsupport
