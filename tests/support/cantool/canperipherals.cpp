// Simulated CAN peripherals on the bus for the demo roots and tests: each
// one announces itself as a new peripheral does, once a second, until the
// appliance answers it (a frame carrying its hardware id or, for a display,
// a frame to the displays) or has heard it kAnnouncements times, then stays
// quiet. Presses are separate one-shot frames (`cantool send`).
//
//   canperipherals [--announce-again] <iface> <kind>:<serial> ...
//     kind: switch | volume | display | displayxl
//     serial: year, week, type letters, sequence, e.g. 2304DCS00001
//     --announce-again: once answered, each announces itself one more
//       time, as a peripheral whose answer was lost or came late does
//       (tests: the unit meets a repeat the bus allows in every run)
//
// Prints "ready" once bound and one line per peripheral the appliance
// answered; ends on SIGTERM or SIGINT.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "DevTypes.h"
#include "PeripheralFrames.h"
#include "SerialNo.h"
#include "platform/CanSocket.h"

namespace {

volatile std::sig_atomic_t g_stop = 0;

// Announcements once the appliance is on the bus: an appliance without
// peripheral firmware images takes a peripheral without answering it.
constexpr int kAnnouncements = 5;

void onSignal(int)
{
	g_stop = 1;
}

struct Kind {
	const char* name;
	eDevTypes type;
	bool display;
};

constexpr Kind kKinds[] = {
	{"switch", eDevTypeButtonSTM32, false},
	{"volume", eDevTypeVol, false},
	{"display", eDevTypeDisplay, true},
	{"displayxl", eDevTypeDisplayXL, true},
};

struct Peripheral {
	std::string text;  // as given
	const Kind* kind = nullptr;
	uint16_t hid = 0;
	can_frame announcement{};
	bool answered = false;
	bool again = false;  // one more announcement is due
	int heard = 0;  // announcements since the appliance was on the bus
};

bool parseFrameText(const std::string& text, can_frame& frame)
{
	// discoveryFrameText's form: 8 hex digits, '#', 16 hex digits.
	frame = {};
	if (text.size() != 25 || text[8] != '#')
		return false;
	frame.can_id = static_cast<canid_t>(std::stoul(text.substr(0, 8), nullptr, 16)) | CAN_EFF_FLAG;
	frame.len = 8;
	for (int i = 0; i < 8; ++i)
		frame.data[i] = static_cast<uint8_t>(std::stoul(text.substr(9 + 2 * i, 2), nullptr, 16));
	return true;
}

bool parsePeripheral(const std::string& arg, Peripheral& p)
{
	auto colon = arg.find(':');
	if (colon == std::string::npos)
		return false;
	const std::string name = arg.substr(0, colon);
	for (const Kind& k : kKinds)
		if (name == k.name)
			p.kind = &k;
	serialno_t sn{};
	if (!p.kind || !ParseSerialNumberText(arg.substr(colon + 1), sn))
		return false;
	p.text = arg;
	p.hid = HashSerialNumberV2(sn);
	return parseFrameText(discoveryFrameText(sn, p.kind->type), p.announcement);
}

// Frames from the appliance to the displays' port.
bool toDisplays(canid_t id)
{
	return (id & 0xFF00FF00u) == 0x02001900u;
}

}  // namespace

int main(int argc, char** argv)
{
	int first = 1;
	bool announceAgain = false;
	if (argc > 1 && std::string(argv[1]) == "--announce-again") {
		announceAgain = true;
		++first;
	}
	if (argc - first < 2) {
		std::fprintf(stderr, "usage: canperipherals [--announce-again] <iface> "
				     "<switch|volume|display|displayxl>:<serial> ...\n");
		return 2;
	}
	const char* iface = argv[first];
	std::vector<Peripheral> peripherals;
	for (int i = first + 1; i < argc; ++i) {
		Peripheral p;
		if (!parsePeripheral(argv[i], p)) {
			std::fprintf(stderr, "canperipherals: bad peripheral '%s'\n", argv[i]);
			return 2;
		}
		peripherals.push_back(p);
	}
	struct sigaction sa{};
	sa.sa_handler = onSignal;
	sigaction(SIGTERM, &sa, nullptr);
	sigaction(SIGINT, &sa, nullptr);

	platform::CanOpenError err;
	auto socket = platform::openCanSocket(iface, &err);
	if (!socket) {
		std::fprintf(stderr, "canperipherals: cannot open %s: %s\n", iface, std::strerror(err.error));
		return 1;
	}
	std::printf("ready\n");
	std::fflush(stdout);
	bool applianceSeen = false;
	while (!g_stop) {
		for (Peripheral& p : peripherals) {
			if (p.again) {
				socket->send(p.announcement);
				p.again = false;
			}
			if (p.answered || p.heard >= kAnnouncements)
				continue;
			socket->send(p.announcement);
			if (applianceSeen)
				++p.heard;
		}
		// A second of listening between announcements.
		for (int slice = 0; slice < 10 && !g_stop; ++slice) {
			can_frame f;
			int r = socket->receive(f, 100);
			if (r < 0 && r != -EINTR) {
				std::fprintf(stderr, "canperipherals: receive: %s\n", std::strerror(-r));
				return 1;
			}
			if (r != 1 || !(f.can_id & CAN_EFF_FLAG))
				continue;
			const canid_t id = f.can_id & CAN_EFF_MASK;
			// Peripherals' requests carry 0x01 in the top byte, presses 0x03.
			if ((id >> 24) != 0x01 && (id >> 24) != 0x03)
				applianceSeen = true;
			for (Peripheral& p : peripherals) {
				if (p.answered)
					continue;
				// A peripheral's own announcements carry 0x01 in the top
				// byte; another simulated peripheral's are no answer.
				const bool mine = (id & 0xFFFFu) == p.hid && (id >> 24) != 0x01;
				if (mine || (p.kind->display && toDisplays(id))) {
					p.answered = true;
					p.again = announceAgain;
					std::printf("peripheral %s answered\n", p.text.c_str());
					std::fflush(stdout);
				}
			}
		}
	}
	return 0;
}
