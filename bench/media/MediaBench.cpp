// Receives G.722 and Opus pages from socket to sound port (ALSA null
// device) and prints what it costs, how often the media thread wakes and
// what an idle process costs; ffmpeg receives and decodes the same packets
// to its null sink at the same time for comparison.
//
// It also starts pages through the speakers' page output, with the status
// reports and the volume slider file of a page start, and prints the
// longest pass of the media thread's page hook.
//
// KORVANE_BENCH_QUICK=1 shortens the runs.
#include "CallController.h"
#include "KorvaneShared.h"
#include "MulticastCheckTimer.h"
#include "PageOutput.h"
#include "SipTimer.h"
#include "StatusListener.h"
#include "StatusReport.h"
#include "media/MulticastTable.h"
#include "media/AudioCodec.h"
#include "media/KorvaneMedia.h"
#include "media/MediaStack.h"
#include "media/RtpPacket.h"
#include "media/SoundPort.h"
#include "media/SoundPorts.h"
#include "media/StreamSetup.h"
#include "support/PrivateNetwork.h"
#include "benchlog/ProcessLogToFile.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <malloc.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------
// Counting allocator: every allocation of the process passes here.

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_memalign(size_t, size_t);
extern "C" void __libc_free(void*);

static std::atomic<uint64_t> g_allocs{0};

extern "C" {
void* malloc(size_t n)
{
	g_allocs.fetch_add(1, std::memory_order_relaxed);
	return __libc_malloc(n);
}
void* calloc(size_t a, size_t b)
{
	g_allocs.fetch_add(1, std::memory_order_relaxed);
	return __libc_calloc(a, b);
}
void* realloc(void* p, size_t n)
{
	g_allocs.fetch_add(1, std::memory_order_relaxed);
	return __libc_realloc(p, n);
}
void* memalign(size_t a, size_t n)
{
	g_allocs.fetch_add(1, std::memory_order_relaxed);
	return __libc_memalign(a, n);
}
int posix_memalign(void** out, size_t a, size_t n)
{
	g_allocs.fetch_add(1, std::memory_order_relaxed);
	*out = __libc_memalign(a, n);
	return *out ? 0 : 12;
}
void* aligned_alloc(size_t a, size_t n)
{
	g_allocs.fetch_add(1, std::memory_order_relaxed);
	return __libc_memalign(a, n);
}
void free(void* p)
{
	__libc_free(p);
}
}

namespace {

using namespace std::chrono;
using seconds_d = duration<double>;

bool quick()
{
	const char* q = getenv("KORVANE_BENCH_QUICK");
	return q && *q == '1';
}

int64_t monoNs()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// On-CPU nanoseconds of a process's threads (all, or those named `only`).
uint64_t cpuNs(pid_t pid, const char* only = nullptr)
{
	std::string dir = "/proc/" + std::to_string(pid) + "/task";
	uint64_t total = 0;
	DIR* d = opendir(dir.c_str());
	if (!d)
		return 0;
	while (dirent* e = readdir(d)) {
		if (e->d_name[0] == '.')
			continue;
		std::string task = dir + "/" + e->d_name;
		if (only) {
			std::ifstream comm(task + "/comm");
			std::string name;
			std::getline(comm, name);
			if (name.rfind(only, 0) != 0)
				continue;
		}
		std::ifstream st(task + "/schedstat");
		uint64_t ns = 0;
		st >> ns;
		total += ns;
	}
	closedir(d);
	return total;
}

// Times the threads named `prefix` were switched in (voluntary and not):
// each is a wake-up.
uint64_t wakeups(pid_t pid, const char* prefix)
{
	std::string dir = "/proc/" + std::to_string(pid) + "/task";
	uint64_t total = 0;
	DIR* d = opendir(dir.c_str());
	if (!d)
		return 0;
	while (dirent* e = readdir(d)) {
		if (e->d_name[0] == '.')
			continue;
		std::string task = dir + "/" + e->d_name;
		std::ifstream comm(task + "/comm");
		std::string name;
		std::getline(comm, name);
		if (name.rfind(prefix, 0) != 0)
			continue;
		std::ifstream st(task + "/status");
		std::string line;
		while (std::getline(st, line))
			if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
				total += strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
	}
	closedir(d);
	return total;
}

long rssKb()
{
	std::ifstream in("/proc/self/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("VmRSS:", 0) == 0)
			return atol(line.c_str() + 6);
	return -1;
}

struct Codec {
	const char* id;
	const char* name;
	uint8_t pt;
	const char* rtpmap;
	const char* group;
	uint16_t port;
};

const Codec kG722{"g722/16000", "G.722", 9, "G722/8000", "239.20.0.1", 5100};
const Codec kOpus{"opus/48000", "Opus", 97, "opus/48000/2", "239.20.0.2", 5102};

// The packets of `seconds` of a tone, made with our own encoders.
std::vector<std::vector<uint8_t>> makePackets(const Codec& c, double seconds, uint32_t ssrc)
{
	const CodecInfo* ci = media_find_codec(c.id);
	auto enc = media_create_encoder(*ci, 64000);
	const size_t frame = ci->frameSamples();
	const uint32_t ticks = uint32_t(frame * ci->rtpClockRate / ci->clockRate);
	std::vector<int16_t> pcm(frame);
	std::vector<std::vector<uint8_t>> out;
	size_t n = size_t(seconds * 50);
	size_t t = 0;
	for (size_t i = 0; i < n; ++i) {
		for (size_t k = 0; k < frame; ++k, ++t)
			pcm[k] = int16_t(6000 * std::sin(2 * M_PI * 1000 * double(t) / ci->clockRate));
		std::vector<uint8_t> p(12 + 1500);
		int len = enc->encode(pcm.data(), frame, p.data() + 12, 1500);
		rtp_write_header(p.data(), c.pt, i == 0, uint16_t(i), uint32_t(i) * ticks, ssrc);
		p.resize(12 + size_t(len));
		out.push_back(std::move(p));
	}
	return out;
}

class Sender {
public:
	Sender()
	{
		fd_ = socket(AF_INET, SOCK_DGRAM, 0);
		in_addr lo{};
		lo.s_addr = htonl(INADDR_LOOPBACK);
		setsockopt(fd_, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo));
	}
	~Sender() { close(fd_); }
	// Sends the packets of each stream in turn every 20 ms.
	void run(const std::vector<std::pair<const Codec*, const std::vector<std::vector<uint8_t>>*>>& streams)
	{
		std::vector<sockaddr_in> to(streams.size());
		for (size_t s = 0; s < streams.size(); ++s) {
			to[s].sin_family = AF_INET;
			to[s].sin_port = htons(streams[s].first->port);
			inet_pton(AF_INET, streams[s].first->group, &to[s].sin_addr);
		}
		auto next = steady_clock::now();
		size_t n = streams.front().second->size();
		for (size_t i = 0; i < n; ++i) {
			for (size_t s = 0; s < streams.size(); ++s) {
				const auto& p = (*streams[s].second)[i];
				sendto(fd_, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to[s]), sizeof(to[s]));
			}
			next += milliseconds(20);
			std::this_thread::sleep_until(next);
		}
	}

private:
	int fd_;
};

// What a personality does with a page's first packet: a sound port.
std::atomic<int64_t> g_firstPacketNs{0};
int onPacket(MediaStream* s)
{
	MediaPort* port = nullptr;
	// A failed step shows in the figures.
	(void)media_stream_get_port(s, &port);
	if (g_current_stream.stream_port_name.load(std::memory_order_relaxed) == port->name())
		return 0;
	g_firstPacketNs.store(monoNs());
	if (SoundPortCreate(port, SM_MEDIA_DIR_DECODING) == SM_SUCCESS)
		// A failed step shows in the figures.
		(void)SoundPortAttach(port, media_stack_snd_port());
	g_current_stream = KorvaneStreamInfo(port->name(), 4);
	return 0;
}

struct Result {
	double ourCpuPerMin = 0;
	double wakeupsPerSec = 0;
	double ffmpegCpuPerMin = -1;
	double latencyMs = -1;
	uint64_t allocs = 0;
	double seconds = 0;
	uint64_t decoded = 0;
};

Result runPage(const Codec& c, const std::string& tmp, double seconds)
{
	Result r;
	r.seconds = seconds;
	auto packets = makePackets(c, seconds + 1.0, 0x1000 + c.pt);

	// ffmpeg on the same group, decoding to its null sink.
	std::string sdp = tmp + "/" + c.name + ".sdp";
	{
		std::ofstream f(sdp);
		f << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=bench\nc=IN IP4 " << c.group << "\nt=0 0\nm=audio " << c.port
		  << " RTP/AVP " << int(c.pt) << "\na=rtpmap:" << int(c.pt) << " " << c.rtpmap << "\n";
	}
	testsupport::ChildProcess ff;
	bool haveFfmpeg = access("/usr/bin/ffmpeg", X_OK) == 0;
	if (haveFfmpeg)
		ff = testsupport::ChildProcess({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
						"-protocol_whitelist", "file,udp,rtp", "-i", sdp, "-f", "null", "-"});

	in_addr g{};
	inet_pton(AF_INET, c.group, &g);
	MediaStream* stream = nullptr;
	if (create_stream(media_find_codec(c.id), SM_MEDIA_DIR_DECODING, c.port, nullptr, true, &g, &stream) !=
	    SM_SUCCESS) {
		fprintf(stderr, "cannot open the %s stream\n", c.name);
		return r;
	}
	std::this_thread::sleep_for(milliseconds(haveFfmpeg ? 1500 : 100));  // ffmpeg's start-up
	g_firstPacketNs = 0;
	mc_callback = &onPacket;

	Sender tx;
	std::thread sender([&] { tx.run({{&c, &packets}}); });
	// One second of warm-up: the first packet sets the sound port up.
	std::this_thread::sleep_for(seconds_d(1.0));
	uint64_t w0 = wakeups(getpid(), "media-");
	uint64_t ours0 = cpuNs(getpid(), "media-");
	uint64_t ff0 = haveFfmpeg ? cpuNs(ff.pid()) : 0;
	uint64_t a0 = g_allocs.load();
	auto t0 = steady_clock::now();
	std::this_thread::sleep_for(seconds_d(seconds));
	uint64_t a1 = g_allocs.load();
	uint64_t ours1 = cpuNs(getpid(), "media-");
	uint64_t w1 = wakeups(getpid(), "media-");
	uint64_t ff1 = haveFfmpeg ? cpuNs(ff.pid()) : 0;
	double span = duration<double>(steady_clock::now() - t0).count();
	sender.join();

	r.ourCpuPerMin = double(ours1 - ours0) / 1e9 * 60.0 / span;
	r.wakeupsPerSec = double(w1 - w0) / span;
	if (haveFfmpeg)
		r.ffmpegCpuPerMin = double(ff1 - ff0) / 1e9 * 60.0 / span;
	r.allocs = a1 - a0;
	SoundPort* snd = media_stack_snd_port();
	if (snd && g_firstPacketNs.load())
		r.latencyMs = double(snd->stats().firstAudioNs - g_firstPacketNs.load()) / 1e6;
	r.decoded = stream->stats().decoded;

	mc_callback = nullptr;
	// Nothing is left to do when it fails.
	(void)SoundPortDisconnect();
	(void)SoundPortDestroy();
	g_current_stream = KorvaneStreamInfo(nullptr, 99);
	MediaTransport* tp = media_stream_get_transport(stream);
	// Nothing is left to do when it fails.
	(void)media_stream_destroy(stream);
	(void)media_transport_close(tp);
	if (haveFfmpeg)
		ff.stop(SIGINT);
	return r;
}

// A network speaker's page side for the page-start figure: the page
// output of the personalities, and a run loop that takes the side work of
// a page start (three status reports with their pauses, the slider file
// written and synced). `inline` does that work in the hook instead, as a
// page start did before it was posted, for comparison.
class BenchSpeaker : public PageOutputOwner {
public:
	BenchSpeaker(const std::string& sliderFile, bool inlineWork)
	    : slider_(sliderFile), inline_(inlineWork), pages_(kPolicy, *this, calls_)
	{
		loop_ = std::thread([this] { serve(); });
	}
	~BenchSpeaker()
	{
		{
			std::lock_guard<std::mutex> lock(m_);
			stop_ = true;
		}
		cv_.notify_all();
		loop_.join();
	}

	void SetPageVolume(int, unsigned) override {}
	void PageStarted(int volume) override
	{
		int fd = open(slider_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		if (fd >= 0) {
			const std::string text = std::to_string(volume) + "\n";
			if (write(fd, text.data(), text.size()) < 0)
				perror("slider file");
			fsync(fd);
			close(fd);
		}
		sr_report(1, SR_EVENT_PAGE, SR_STATE_IN_PROGRESS);
	}
	void PostPageWork(std::function<void()> work) override
	{
		if (inline_) {
			work();
			return;
		}
		{
			std::lock_guard<std::mutex> lock(m_);
			work_.push_back(std::move(work));
		}
		cv_.notify_all();
	}
	// Waits until the run loop has done what was posted.
	void drain()
	{
		std::unique_lock<std::mutex> lock(m_);
		cv_.wait(lock, [this] { return work_.empty() && !busy_; });
	}

	PageOutput& pages() { return pages_; }

private:
	void serve()
	{
		std::unique_lock<std::mutex> lock(m_);
		for (;;) {
			cv_.wait(lock, [this] { return stop_ || !work_.empty(); });
			if (work_.empty())
				return;
			auto w = std::move(work_.front());
			work_.pop_front();
			busy_ = true;
			lock.unlock();
			w();
			lock.lock();
			busy_ = false;
			cv_.notify_all();
		}
	}

	static constexpr PagePolicy kPolicy = {
		.sender = "bench",
		.errorPrefix = "",
		.primaryAdText = nullptr,
		.secondaryAdText = nullptr,
		.allCallText = nullptr,
		.opusText = nullptr,
		.g722Text = nullptr,
		.plainFadeMs = 50,
		.restartText = nullptr,
		.holdCallUnderAllCall = true,
		.finishedText = "",
		.finishedWithChannel = false,
		.quietEndWhileCallPlays = false,
		.reportEndDuringCall = false,
		.lastPriorityText = nullptr,
		.priorityResetText = nullptr,
		.handBackPriorityText = nullptr,
		.keepPortForIncomingCall = false,
	};

	std::string slider_;
	bool inline_;
	CallController calls_;
	PageOutput pages_;
	std::mutex m_;
	std::condition_variable cv_;
	std::deque<std::function<void()>> work_;
	bool busy_ = false;
	bool stop_ = false;
	std::thread loop_;
};

BenchSpeaker* g_speaker = nullptr;
std::atomic<int64_t> g_longestHookNs{0};

// The page hook, timed: the media thread's pass through it.
int timedPageHook(MediaStream* s)
{
	const int64_t t0 = monoNs();
	g_speaker->pages().OnPacket(s);
	const int64_t took = monoNs() - t0;
	if (took > g_longestHookNs.load(std::memory_order_relaxed))
		g_longestHookNs.store(took, std::memory_order_relaxed);
	return 0;
}

// The longest pass of the page hook over `starts` page starts of one
// second each, in ms.
double longestPageStartMs(const std::string& tmp, bool inlineWork, int starts)
{
	in_addr g{};
	inet_pton(AF_INET, kG722.group, &g);
	MediaStream* stream = nullptr;
	if (create_stream(media_find_codec(kG722.id), SM_MEDIA_DIR_DECODING, kG722.port, nullptr, true, &g,
			  &stream) != SM_SUCCESS) {
		fprintf(stderr, "cannot open the page stream\n");
		return -1;
	}
	MediaPort* port = nullptr;
	// A failed step shows in the figures.
	(void)media_stream_get_port(stream, &port);
	// The stream is a zone page of the channel table (priority 4).
	g_krv_mc_cfg.assign(2, s_multicast_channel_cfg{});
	g_krv_mc_cfg[1].volume = -10;
	g_krv_mc_cfg[1].st = ZONE_PAGE_G722;
	g_krv_mc_cfg[1].stream_config.stream_info = KorvaneStreamInfo(port->name(), 4);
	g_max_index = 1;

	BenchSpeaker speaker(tmp + "/slider", inlineWork);
	g_speaker = &speaker;
	g_longestHookNs = 0;
	mc_callback = &timedPageHook;
	auto packets = makePackets(kG722, 1.0, 0x4444);
	for (int i = 0; i < starts; ++i) {
		Sender tx;
		tx.run({{&kG722, &packets}});
		speaker.drain();
		speaker.pages().Finished(0);
	}
	mc_callback = nullptr;
	g_speaker = nullptr;
	const double ms = double(g_longestHookNs.load()) / 1e6;
	g_krv_mc_cfg.clear();
	g_max_index = 0;
	MediaTransport* tp = media_stream_get_transport(stream);
	// Nothing is left to do when it fails.
	(void)media_stream_destroy(stream);
	(void)media_transport_close(tp);
	return ms;
}

// What one thread waking every 20 ms costs here by itself: the floor of
// any receiver that plays in 20 ms frames.
double wakeFloorPerMin(double seconds)
{
	double result = 0;
	std::thread t([&] {
		timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		timespec c0, c1;
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c0);
		int n = int(seconds * 50);
		for (int i = 0; i < n; ++i) {
			ts.tv_nsec += 20000000;
			if (ts.tv_nsec >= 1000000000) {
				ts.tv_nsec -= 1000000000;
				++ts.tv_sec;
			}
			clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
		}
		clock_gettime(CLOCK_THREAD_CPUTIME_ID, &c1);
		double cpu = double(c1.tv_sec - c0.tv_sec) + double(c1.tv_nsec - c0.tv_nsec) / 1e9;
		result = cpu * 60.0 / seconds;
	});
	t.join();
	return result;
}

// A child with four multicast streams open, each with its sound port: it
// first measures what it costs with no page, then receives four pages at
// once and reports its resident memory and the media thread's CPU through
// `outFd`.
void fourStreamsChild(int goFd, int outFd, double seconds)
{
	char go;
	if (read(goFd, &go, 1) != 1)
		_exit(1);
	const Codec codecs[4] = {{"g722/16000", "a", 9, "", "239.20.1.1", 5200},
				 {"g722/16000", "b", 9, "", "239.20.1.2", 5202},
				 {"opus/48000", "c", 97, "", "239.20.1.3", 5204},
				 {"opus/48000", "d", 97, "", "239.20.1.4", 5206}};
	std::vector<MediaStream*> streams;
	std::vector<SoundPort*> ports;
	for (const Codec& c : codecs) {
		in_addr g{};
		inet_pton(AF_INET, c.group, &g);
		MediaStream* s = nullptr;
		if (create_stream(media_find_codec(c.id), SM_MEDIA_DIR_DECODING, c.port, nullptr, true, &g, &s) !=
		    SM_SUCCESS)
			_exit(2);
		SoundPort::Config cfg;
		cfg.format = s->port()->format();
		cfg.dir = SM_MEDIA_DIR_DECODING;
		SoundPort* sp = nullptr;
		if (SoundPort::create(cfg, &sp) != SM_SUCCESS)
			_exit(3);
		// A failed step shows in the figures.
		(void)sp->connect(s->port());
		streams.push_back(s);
		ports.push_back(sp);
	}
	// Idle until the parent, which measures this, has seen enough.
	if (write(outFd, "i", 1) != 1 || read(goFd, &go, 1) != 1)
		_exit(4);
	// Measure from the first packet to the end of the pages.
	while (streams.front()->stats().received == 0)
		std::this_thread::sleep_for(milliseconds(5));
	uint64_t c0 = cpuNs(getpid(), "media-");
	uint64_t w0 = wakeups(getpid(), "media-");
	auto t0 = steady_clock::now();
	std::this_thread::sleep_for(seconds_d(seconds));
	double span = duration<double>(steady_clock::now() - t0).count();
	double cpuPerMin = double(cpuNs(getpid(), "media-") - c0) / 1e9 * 60.0 / span;
	double wakesPerSec = double(wakeups(getpid(), "media-") - w0) / span;
	long kb = rssKb();
	uint64_t decoded = 0;
	for (MediaStream* s : streams)
		decoded += s->stats().decoded;
	char line[128];
	int n = snprintf(line, sizeof(line), "%ld %llu %.4f %.1f", kb, static_cast<unsigned long long>(decoded),
			 cpuPerMin, wakesPerSec);
	if (write(outFd, line, size_t(n)) != n)
		_exit(5);
	_exit(0);
}

}  // namespace

int main()
{
	const bool q = quick();
	const double pageSeconds = q ? 3.0 : 10.0;
	// Before the fork: the child's streams log into the same file.
	benchsupport::processLogToFile(BENCH_LOG);
	std::string why;
	if (!testsupport::enterPrivateNetwork(&why)) {
		fprintf(stderr, "bench_media: cannot enter a private network namespace: %s\n", why.c_str());
		return 1;
	}
	std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-bench-media-XXXXXX").string();
	std::string tmp = mkdtemp(tmpl.data());
	{
		std::ofstream conf(tmp + "/asound.conf");
		conf << "pcm.null { type null }\npcm.!default { type null }\n";
	}
	setenv("ALSA_CONFIG_PATH", (tmp + "/asound.conf").c_str(), 1);
	g_device_type = "kr-voip";

	// The four-stream child is forked before any thread exists.
	int go[2], back[2];
	if (pipe(go) != 0 || pipe(back) != 0)
		return 1;
	pid_t child = fork();
	if (child == 0) {
		close(go[1]);
		close(back[0]);
		fourStreamsChild(go[0], back[1], q ? 2.0 : 4.0);
	}
	close(go[0]);
	close(back[1]);

	printf("Media receive path, socket to sound port (ALSA null device), %.0f s of audio each\n", pageSeconds);
	printf("  one thread waking every 20 ms and doing nothing costs %.3f CPU-s per minute on this machine\n",
	       wakeFloorPerMin(q ? 1.0 : 3.0));
	double oneStreamCpu = 0;  // mean of the two codecs, as the four pages are half each
	for (const Codec* c : {&kG722, &kOpus}) {
		Result r = runPage(*c, tmp, pageSeconds);
		oneStreamCpu += r.ourCpuPerMin / 2;
		printf("  %-6s CPU per minute of audio: ours %.3f s", c->name, r.ourCpuPerMin);
		if (r.ffmpegCpuPerMin >= 0)
			printf(", ffmpeg %.3f s, ratio ours/ffmpeg %.2f", r.ffmpegCpuPerMin,
			       r.ffmpegCpuPerMin > 0 ? r.ourCpuPerMin / r.ffmpegCpuPerMin : 0.0);
		else
			printf(", ffmpeg not installed");
		printf("  (target: ratio <= 0.5)\n");
		printf("  %-6s wake-ups of the media thread during the page: %.1f per second (target <= 55)\n", c->name,
		       r.wakeupsPerSec);
		printf("  %-6s page start latency, first packet to first frame played: %.1f ms (target <= 45 ms)\n",
		       c->name, r.latencyMs);
		printf("  %-6s allocations on the packet and frame paths in %.0f s: %llu (target 0), frames decoded %llu\n",
		       c->name, r.seconds, static_cast<unsigned long long>(r.allocs),
		       static_cast<unsigned long long>(r.decoded));
	}

	// Page starts with the side work of a network speaker: the status
	// reports (three copies, 25 ms apart) and the synced slider file.
	{
		StatusListener statusSink;
		sr_config_t cfg{};
		cfg.enabled = true;
		snprintf(cfg.dest_ip, sizeof cfg.dest_ip, "127.0.0.1");
		cfg.dest_port = uint16_t(statusSink.port());
		cfg.event_mask = 0xffffffffu;
		cfg.duplicates = 3;
		cfg.dup_delay_ms = 25;
		snprintf(cfg.device_id, sizeof cfg.device_id, "bench");
		sr_init(&cfg);
		// The page-end timer is armed at each start as on the device; its
		// heap is not polled here, so pages end by hand.
		if (!g_timer)
			// A failed step shows in the figures.
			(void)sm_timer_heap_create(8, &g_timer);
		KrvUtils::InitSingleOutputCheckTimer();
		const int starts = q ? 3 : 10;
		const double posted = longestPageStartMs(tmp, false, starts);
		const double inlined = longestPageStartMs(tmp, true, starts);
		sr_shutdown();
		printf("  page start with status reports and the slider on: longest media-thread pass of the page hook "
		       "%.2f ms over %d starts (target < 5 ms); with that work done in the hook %.2f ms\n",
		       posted, starts, inlined);
		unlink((tmp + "/slider").c_str());
	}

	// Four streams at once into the child.
	auto g1 = makePackets(kG722, q ? 3.0 : 5.0, 0x11), o1 = makePackets(kOpus, q ? 3.0 : 5.0, 0x22);
	Codec a{"g722/16000", "a", 9, "", "239.20.1.1", 5200}, b{"g722/16000", "b", 9, "", "239.20.1.2", 5202};
	Codec cc{"opus/48000", "c", 97, "", "239.20.1.3", 5204}, d{"opus/48000", "d", 97, "", "239.20.1.4", 5206};
	if (write(go[1], "g", 1) != 1)
		return 1;
	// The child idles with its streams open: all its threads, measured from
	// here so that measuring costs it nothing.
	char ready;
	if (read(back[0], &ready, 1) != 1)
		return 1;
	std::this_thread::sleep_for(seconds_d(1.0));  // its sound ports find nothing to play
	const double idleSeconds = q ? 5.0 : 20.0;
	uint64_t idle0 = cpuNs(child);
	auto ti = steady_clock::now();
	std::this_thread::sleep_for(seconds_d(idleSeconds));
	double idleCpu = double(cpuNs(child) - idle0) / 1e9 * 60.0 / duration<double>(steady_clock::now() - ti).count();
	if (write(go[1], "g", 1) != 1)
		return 1;
	std::thread sender([&] {
		Sender tx;
		tx.run({{&a, &g1}, {&b, &g1}, {&cc, &o1}, {&d, &o1}});
	});
	char line[128] = {};
	ssize_t n = read(back[0], line, sizeof(line) - 1);
	sender.join();
	int status = 0;
	waitpid(child, &status, 0);
	long kb = 0;
	unsigned long long decoded = 0;
	double fourCpu = 0, fourWakes = 0;
	if (n > 0 && sscanf(line, "%ld %llu %lf %lf", &kb, &decoded, &fourCpu, &fourWakes) == 4) {
		printf("  idle process, four multicast streams open with their sound ports, no page: %.4f CPU-s per "
		       "minute (target < 0.01)\n",
		       idleCpu);
		printf("  four pages at once in one process (2 G.722, 2 Opus): %.3f CPU-s per minute, %.2f times one "
		       "page (target < 2), %.1f wake-ups per second\n",
		       fourCpu, oneStreamCpu > 0 ? fourCpu / oneStreamCpu : 0.0, fourWakes);
		printf("  resident memory of a process receiving four streams: %.1f MB (target < 16 MB), frames "
		       "decoded %llu\n",
		       double(kb) / 1024.0, decoded);
	} else
		printf("  four-stream process failed (status %d)\n", status);
	std::string cleanup = tmp;
	unlink((tmp + "/asound.conf").c_str());
	unlink((tmp + "/G.722.sdp").c_str());
	unlink((tmp + "/Opus.sdp").c_str());
	rmdir(cleanup.c_str());
	return 0;
}
