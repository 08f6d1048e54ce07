// Frame sender and sniffer on the CAN seam, for tests that need a second
// process on the bus (KORVANE_CAN=host and KORVANE_ROOT pick the bus).
//
//   cantool send <iface> <id>#<data> ...     8 hex digits: extended id
//   cantool dump <iface> [-n count] [<id>:<mask> | <id>~<mask>] ...
//
// dump prints "ready" once its socket is bound, then one line per frame:
// "<iface>  <id>   [<len>]  <bytes>", and ends after `count` frames.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/CanSocket.h"

namespace {

int usage()
{
	std::fprintf(stderr,
		     "usage: cantool send <iface> <id>#<data> ...\n"
		     "       cantool dump <iface> [-n count] [<id>:<mask>|<id>~<mask>] ...\n");
	return 2;
}

bool parseHex(const std::string& text, unsigned long& value)
{
	// strtoul reads empty text as 0 and leaves end at the terminator, so emptiness has to be
	// refused here. Eight hex digits are enough for a 32-bit id.
	if (text.empty() || text.size() > 8)
		return false;
	char* end = nullptr;
	value = std::strtoul(text.c_str(), &end, 16);
	return *end == '\0';
}

// Dots in the data are skipped, so 123#01.02 and 123#0102 are the same two-byte frame, and nothing
// after the '#' gives a frame without data.
bool parseFrame(const std::string& text, can_frame& frame)
{
	frame = {};
	auto hash = text.find('#');
	unsigned long id = 0;
	if (hash == std::string::npos || !parseHex(text.substr(0, hash), id))
		return false;
	frame.can_id = static_cast<canid_t>(id);
	// The number of digits picks the format, not the value: 123# is a standard id, 00000123# an
	// extended one.
	if (hash == 8)
		frame.can_id |= CAN_EFF_FLAG;
	std::string data;
	for (char c : text.substr(hash + 1))
		if (c != '.')
			data += c;
	// Two digits make a byte and a classic frame carries at most 8, so 16 digits is the limit; it
	// also keeps the writes to frame.data in bounds.
	if (data.size() % 2 || data.size() > 16)
		return false;
	for (std::size_t i = 0; i < data.size(); i += 2) {
		unsigned long byte = 0;
		if (!parseHex(data.substr(i, 2), byte))
			return false;
		frame.data[frame.len++] = static_cast<uint8_t>(byte);
	}
	return true;
}

bool parseFilter(const std::string& text, can_filter& filter)
{
	auto sep = text.find_first_of(":~");
	unsigned long id = 0, mask = 0;
	if (sep == std::string::npos || !parseHex(text.substr(0, sep), id) || !parseHex(text.substr(sep + 1), mask))
		return false;
	// Unlike in parseFrame, eight digits add no CAN_EFF_FLAG here. A filter that should tell
	// extended frames from standard ones has to carry bit 31 in both its id and its mask.
	filter.can_id = static_cast<canid_t>(id);
	filter.can_mask = static_cast<canid_t>(mask);
	if (text[sep] == '~')
		filter.can_id |= CAN_INV_FILTER;
	return true;
}

std::unique_ptr<platform::CanSocket> open(const char* iface)
{
	platform::CanOpenError err;
	auto socket = platform::openCanSocket(iface, &err);
	if (!socket)
		std::fprintf(stderr, "cantool: cannot open %s (step %d): %s\n", iface, static_cast<int>(err.step),
			     std::strerror(err.error));
	return socket;
}

int send(int argc, char** argv)
{
	// Every argument is parsed before the bus is opened, so one bad frame means that none is sent.
	// A send that fails later stops the run, with the earlier frames already handed over.
	std::vector<can_frame> frames;
	for (int i = 3; i < argc; ++i) {
		can_frame f;
		if (!parseFrame(argv[i], f)) {
			std::fprintf(stderr, "cantool: bad frame '%s'\n", argv[i]);
			return 2;
		}
		frames.push_back(f);
	}
	auto socket = open(argv[2]);
	if (!socket)
		return 1;
	for (const can_frame& f : frames) {
		if (int e = socket->send(f)) {
			std::fprintf(stderr, "cantool: send: %s\n", std::strerror(e));
			return 1;
		}
	}
	return 0;
}

int dump(int argc, char** argv)
{
	long count = -1;
	std::vector<can_filter> filters;
	bool filtered = false;
	for (int i = 3; i < argc; ++i) {
		std::string arg = argv[i];
		if (arg == "-n" && i + 1 < argc) {
			count = std::strtol(argv[++i], nullptr, 10);
			continue;
		}
		can_filter f;
		if (!parseFilter(arg, f)) {
			std::fprintf(stderr, "cantool: bad filter '%s'\n", arg.c_str());
			return 2;
		}
		filters.push_back(f);
		filtered = true;
	}
	auto socket = open(argv[2]);
	if (!socket)
		return 1;
	// A raw CAN socket given an empty filter list receives nothing, so without filters the socket
	// is left as opened. The filters go in before "ready", so a process that waits for that line
	// can send at once.
	if (filtered && socket->setFilters(filters) != 0)
		return 1;
	std::printf("ready\n");
	std::fflush(stdout);
	for (long seen = 0; count < 0 || seen < count;) {
		can_frame f;
		int r = socket->receive(f, -1);
		if (r < 0) {
			std::fprintf(stderr, "cantool: receive: %s\n", std::strerror(-r));
			return 1;
		}
		if (r == 0)
			continue;
		++seen;
		if (f.can_id & CAN_EFF_FLAG)
			std::printf("%s  %08X   [%u] ", argv[2], f.can_id & CAN_EFF_MASK, unsigned(f.len));
		else
			std::printf("%s  %03X   [%u] ", argv[2], f.can_id & CAN_SFF_MASK, unsigned(f.len));
		for (unsigned i = 0; i < f.len; ++i)
			std::printf(" %02X", f.data[i]);
		std::printf("\n");
		// Standard output to a pipe is fully buffered; without the flush a test reading along
		// would see the frames late.
		std::fflush(stdout);
	}
	return 0;
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc < 3)
		return usage();
	std::string verb = argv[1];
	if (verb == "send")
		return send(argc, argv);
	if (verb == "dump")
		return dump(argc, argv);
	return usage();
}
