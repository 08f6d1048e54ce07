/*
 * Starts the daemon and serves its socket: dspconfdMain() turns the command line into one device
 * configuration and a port, sets up SIGHUP, listens, and hands control to the loop. From then on
 * the work happens in the handlers, which share g_dspConfig and one AutoMessageHandler. That
 * manager is replaced when a client is accepted and when it leaves, and the amplifier monitor
 * request is walked again after each replacement. A client's departure is also when changed
 * settings are handed off through the shell.
 */
#include "Server.h"

#include <getopt.h>
#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef DSPCONFD_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "AmplifierConfig.h"
#include "AutoMessageHandler.h"
#include "Loop.h"
#include "MessageReaderJSON.h"
#include "LinkSpeakerConfig.h"
#include "MixerConfig.h"
#include "SpeakerConfig.h"
#include "ZRamplifierConfig.h"
#include "platform/Command.h"

namespace dspconfd {
namespace {

// The configuration hand-off: a constant of the program, through the shell.
constexpr const char* kHandOff =
	"systemd-run --no-block --service-type=idle /usr/local/bin/transfer_device_config ToServer || true";

// Set by --device. dspconfdMain() returns before it listens if this is still null, so the socket
// handlers can rely on it.
BaseConfig* g_dspConfig = nullptr;
std::atomic<bool> g_sighup_received{false};
struct sigaction g_app_sighup_action;

// Runs in signal context, so it keeps to an atomic store and sigaction(), which may be called
// there; printing and reloading wait for the timer.
void app_sighup_handler(int)
{
	g_sighup_received = true;
	sigaction(SIGHUP, &g_app_sighup_action, nullptr);
}

// Walks the monitor request as if a client had sent it and drops the answer: what matters is what
// the walk sets up in `amh`. A new manager therefore needs this call again.
void setup_amp_event_monitor(AutoMessageHandler& amh)
{
	const std::string request = ampEventMonitorRequest(BaseConfig::GetTypeID());
	if (request.empty() || !g_dspConfig)
		return;
	WebSocketMessage discarded;
	MessageReaderJSON reader(request, amh, g_dspConfig->GetRoot());
	reader(discarded);
}

// Decimal, leading blanks and a sign allowed, stops at the first non-digit.
bool convertPort(const char* text, int& port)
{
	// strtol() sets errno on overflow but does not clear it, so an old ERANGE would make a good
	// number look bad.
	errno = 0;
	char* end = nullptr;
	const long v = std::strtol(text, &end, 10);
	if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
		return false;
	if (v < 1 || v > 65535)
		return false;
	// Written on success alone, so the caller's default survives a refusal: "9000x" gives 9000,
	// while "70000" and "x" leave `port` as it was.
	port = static_cast<int>(v);
	return true;
}

void usage(const char* argv0)
{
	std::fprintf(stderr, "Syntax: %s --device <device type> --port [<port number>]\n", argv0);
	std::fprintf(stderr, "Where:\n");
	std::fprintf(stderr,
		     "\t<device type>=kr-mix/KR-TWXXX/KR-TWXXX-G2/KR-QDXXX/KR-QDXXX-G2/kr-zr25/kr-zr45p/kr-m730/"
		     "KR-PWXXX/kr-obx07/kr-zr450p/kr-lnk25p2/kr-rkt07\n");
}

}  // namespace

// Apart from kr-mix, values match by prefix, so a longer model name finds its family. For KR-TW
// and KR-QD, "G2" anywhere in the value picks the second generation: KR-TWXXX-G2 gives
// Amplifier2ChannelG2Config. The cast in those branches gives both arms of ?: the common type
// BaseConfig*.
BaseConfig* configForDevice(const std::string& value, Loop* loop)
{
	if (value == "kr-mix")
		return &MixerConfig::Instance(loop);
	const bool g2 = value.find("G2") != std::string::npos;
	if (value.compare(0, 5, "KR-TW") == 0)
		return g2 ? static_cast<BaseConfig*>(&Amplifier2ChannelG2Config::Instance(loop))
			  : &Amplifier2ChannelG1Config::Instance(loop);
	if (value.compare(0, 5, "KR-QD") == 0)
		return g2 ? static_cast<BaseConfig*>(&Amplifier4ChannelG2Config::Instance(loop))
			  : &Amplifier4ChannelG1Config::Instance(loop);
	if (value.compare(0, 7, "kr-zr25") == 0)
		return &ZR25pConfig::Instance(loop);
	if (value.compare(0, 8, "kr-zr45p") == 0)
		return &ZR45pConfig::Instance(loop);
	if (value.compare(0, 9, "kr-m730v2") == 0)
		return &M730V2Config::Instance(loop);
	if (value.compare(0, 9, "kr-m730v3") == 0)
		return &M730V3Config::Instance(loop);
	if (value.compare(0, 5, "KR-PW") == 0)
		return &PWMXconfig::Instance(loop);
	if (value.compare(0, 8, "kr-obx07") == 0)
		return &OBX07Config::Instance(loop);
	if (value.compare(0, 8, "kr-zr450") == 0)
		return &ZR450pConfig::Instance(loop);
	if (value.compare(0, 10, "kr-lnk25p2") == 0)
		return &LNK25P2Config::Instance(loop);
	if (value.compare(0, 8, "kr-rkt07") == 0)
		return &RKT07Config::Instance(loop);
	return nullptr;
}

std::string ampEventMonitorRequest(BaseConfig::DEVICE_T type)
{
	switch (type) {
	case BaseConfig::APPLIANCE_TYPE_AMP2CG1:
		return "{\"Interval\":\"async\",\"ampg1_2c\":{\"AmpAB\":{\"IsDualChannel\":null, \"InProtection\":null}}}";
	case BaseConfig::APPLIANCE_TYPE_AMP4CG1:
		return "{\"Interval\":\"async\",\"ampg1_4c\":{\"AmpAB\":{\"IsDualChannel\":null, \"InProtection\":null},"
		       "\"AmpCD\":{\"IsDualChannel\":null, \"InProtection\":null}}}";
	case BaseConfig::APPLIANCE_TYPE_PWA:
		return "{\"Interval\":\"async\",\"krpwxxx\":{\"InProtection\":null}}";
	case BaseConfig::APPLIANCE_TYPE_AMP4CG2:
		return "{\"Interval\":\"async\",\"ampg2_4c\":{\"AmpAB\":{\"IsDualChannel\":null, \"InProtection\":null},"
		       "\"AmpCD\":{\"IsDualChannel\":null, \"InProtection\":null}}}";
	case BaseConfig::APPLIANCE_TYPE_AMP2CG2:
		return "{\"Interval\":\"async\",\"ampg2_2c\":{\"AmpAB\":{\"IsDualChannel\":null, \"InProtection\":null}}}";
	// An empty text tells setup_amp_event_monitor() that there is nothing to watch.
	default:
		return "";
	}
}

void keepReplyMemory()
{
	// Below the threshold memory comes from the heap, not a mapping of
	// its own; a reply's text may double past the 4 MiB reply bound.
	mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * MessageHandlerJSON::kMaxReplyBytes));
	// Setting these thresholds also turns off glibc's own adjustment of them, so freeing a large
	// reply cannot move the limits.
	mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptFreeBytes));
}

int dspconfdMain(int argc, char** argv)
{
	keepReplyMemory();
	// Lines reach a pipe (the journal, a test) as they are printed.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	const char* argv0 = argc > 0 ? argv[0] : "dspconfd";
	// The default action of SIGHUP ends the process; one that arrives during start-up is ignored
	// until the handler below is installed.
	signal(SIGHUP, SIG_IGN);
	int port = 9000;
	auto loop = Loop::create();

	std::string invparam;
	auto invalid = [&invparam](const std::string& word) {
		if (!invparam.empty())
			invparam += ", ";
		invparam += word;
	};
	static const struct option options[] = {
		{"device", required_argument, nullptr, 'd'},
		{"port", optional_argument, nullptr, 'p'},
		{nullptr, 0, nullptr, 0},
	};
	// getopt's own messages are turned off, since the cases below print theirs. Its position is
	// global state, so optind is set back for a fresh scan.
	opterr = 0;
	optind = 1;
	int c;
	// In order ("-"): the word each call works on is the one optind showed
	// before it, also inside a cluster of short options ("-xy"). Words that
	// are not options are kept and named after the options, as a permuting
	// parse would.
	std::vector<std::string> rest;
	int lastInvalid = -1;
	try {
		// The ":" makes a missing argument come back as ':' instead of '?', so that it gets its
		// own message.
		for (int word = optind; (c = getopt_long(argc, argv, "-:", options, nullptr)) != -1; word = optind) {
			switch (c) {
			case 1:
				rest.emplace_back(optarg);
				break;
			case 'd':
				if (BaseConfig* config = configForDevice(optarg, loop.get()))
					g_dspConfig = config;
				else
					invalid(optarg);
				break;
			case 'p': {
				const char* value = optarg;
				// For an optional argument getopt_long() takes only the "--port=9000" form. For
				// "--port 9000" the next word is fetched here, and optind steps over it so that it
				// is not reported as a stray word. A word starting with "--" is left to be parsed
				// as the next option.
				if (!value && optind < argc && std::string(argv[optind]).rfind("--", 0) != 0)
					value = argv[optind++];
				if (!value)
					std::printf("%s: Using default port %d\n", argv0, port);
				else if (!convertPort(value, port))
					std::printf("%s: Invalid port number %s using default port %d\n", argv0, value, port);
				break;
			}
			case ':':
				std::fprintf(stderr, "%s: Missing argument for %s\n", argv0, argv[optind - 1]);
				break;
			default:
				// "-xy" comes here twice with the same word, once for each letter, and is named
				// once.
				if (word != lastInvalid && word < argc)
					invalid(argv[word]);
				lastInvalid = word;
				break;
			}
		}
	} catch (const std::exception& e) {
		// A second --device of another family.
		std::fprintf(stderr, "%s: %s\n", argv0, e.what());
		return 1;
	}
	for (const std::string& word : rest)
		invalid(word);
	// A "--" ends the scan with the words after it unread; they are refused too.
	for (int i = optind; i < argc; i++)
		invalid(argv[i]);

	bool valid = true;
	if (!g_dspConfig) {
		std::fprintf(stderr, "%s: Device type not specified\n", argv0);
		valid = false;
	}
	if (!invparam.empty()) {
		std::fprintf(stderr, "%s: Invalid parameter(s) %s\n", argv0, invparam.c_str());
		valid = false;
	}
	if (!valid) {
		usage(argv0);
		return 1;
	}

	g_app_sighup_action = {};
	g_app_sighup_action.sa_handler = app_sighup_handler;
	sigemptyset(&g_app_sighup_action.sa_mask);
	g_app_sighup_action.sa_flags = 0;
	sigaction(SIGHUP, &g_app_sighup_action, nullptr);
	auto sighupTimer = loop->every(std::chrono::milliseconds(1000), std::chrono::milliseconds(1000), [] {
		// exchange() reads and clears the flag in one step, so a signal arriving during the reload
		// is kept for the next tick. Several signals within one second lead to one reload.
		if (g_sighup_received.exchange(false) && g_dspConfig) {
			std::printf("SIGHUP received, reloading presets\n");
			g_dspConfig->ReloadPresets();
		}
	});

	// The current manager: with the client's session while one is served, with a null session in
	// between. The handlers capture it by reference because the object behind it changes.
	std::unique_ptr<AutoMessageHandler> amh;
	Loop* lp = loop.get();
	ServerHandlers handlers;
	handlers.onConnect = [&amh, lp](Session& ws, const std::string& url) {
		std::printf("onConnect called with ws: %s header %s\n", ws.describe().c_str(), url.c_str());
		// One client is served at a time; a further one is closed with the normal closure code
		// 1000 and the manager stays as it is.
		if (amh && amh->IsConnected()) {
			ws.close(1000);
			return;
		}
		// The old manager's watches end before the new one's begin.
		amh.reset();
		amh = std::make_unique<AutoMessageHandler>(&ws, lp);
		setup_amp_event_monitor(*amh);
	};
	handlers.answer = [&amh](Session&, std::string_view payload, bool) {
		// The request ends at its first NUL byte; without one find() gives npos and substr() takes
		// the whole payload.
		std::string text(payload.substr(0, payload.find('\0')));
		std::printf("Received: %s\n", text.c_str());
		return answerRequest(std::move(text), *amh, g_dspConfig->GetRoot());
	};
	handlers.doNow = [&amh](const std::vector<std::string_view>& payloads) {
		// Cut at the first NUL as in `answer`, so a request reads the same on both paths. The
		// copies own their text while doWritesNow() works on them.
		std::vector<std::string> texts;
		texts.reserve(payloads.size());
		for (std::string_view p : payloads)
			texts.emplace_back(p.substr(0, p.find('\0')));
		std::vector<WaitingRequests::Done> out;
		out.reserve(texts.size());
		for (ReadBack& r : doWritesNow(texts, *amh, g_dspConfig->GetRoot()))
			out.push_back({std::move(r.text), r.answered});
		return out;
	};
	handlers.onDisconnect = [&amh, lp](Session& ws, uint16_t, std::vector<std::string> undone, size_t unanswered) {
		std::printf("onDisconnect called with ws: %s\n", ws.describe().c_str());
		// A client refused in onConnect may end up here as well. It is not the manager's session,
		// so it must neither replace the manager nor start a hand-off.
		if (!amh || !amh->IsConnected() || amh->GetSession() != &ws)
			return;
		if (unanswered > 0) {
			for (std::string& text : undone)
				text.resize(std::min(text.size(), text.find('\0')));
			// Done before IsUpdated() is asked: these writes can mark the configuration updated,
			// and would otherwise miss this client's hand-off.
			const size_t walked = applyUnanswered(undone, *amh, g_dspConfig->GetRoot());
			std::printf("Client %s left %zu requests unanswered: their writes took effect (%zu walked)\n",
				    ws.describe().c_str(), unanswered, walked);
		}
		// The flag is cleared with the hand-off, so a later client that changes nothing does not
		// start another.
		if (g_dspConfig->IsUpdated()) {
			platform::commands().shell(kHandOff);
			g_dspConfig->Updated(false);
		}
		amh.reset();
		amh = std::make_unique<AutoMessageHandler>(nullptr, lp);
		setup_amp_event_monitor(*amh);
	};

	std::string why;
	if (!loop->listen(port, std::move(handlers), &why)) {
		// The service manager restarts a failed start, not a clean exit.
		std::fprintf(stderr, "%s: cannot listen on 127.0.0.1:%d: %s\n", argv0, port, why.c_str());
		return 1;
	}
	// Said once it is so: whoever waits for this line may connect.
	std::printf("%s : Listening to 127.0.0.1:%d\n", argv0, port);
	// Has to exist before the loop runs, since the request handlers dereference it. With no client
	// yet, it watches the amplifier on its own.
	amh = std::make_unique<AutoMessageHandler>(nullptr, lp);
	setup_amp_event_monitor(*amh);
#ifdef DSPCONFD_HAVE_SYSTEMD
	// Sent after listening has begun, so units that systemd starts after this one can connect at
	// once.
	sd_notify(0, "READY=1");
#endif
	loop->run();
	return 0;
}

}  // namespace dspconfd
