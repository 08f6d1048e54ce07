// A peripheral in boot mode on the host CAN bus, for the bootloader's
// tests: it answers the boot protocol as a node would, rebuilds the pages
// it is sent and checks the CRC of the final boot-done against them.
//
//   boot_node_sim <hid> stm|dspic <result file> [match] [stop-after=<pages>] [chatty]
//
// "chatty": asked to reboot, the node never does and keeps sending its
// ordinary frames until it is killed (two minutes at most).
// The result file gets "pages=<n> crc=<ok|bad> started=<0|1>" at the end.
#include "crc32.h"

#include "platform/CanSocket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <linux/can.h>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kBootFlag = 1u << 26;

struct Node {
	platform::CanSocket& sock;
	uint16_t hid;

	void send(uint8_t msg, std::vector<uint8_t> data)
	{
		can_frame f{};
		f.can_id = kBootFlag | static_cast<uint32_t>(msg) << 16 | hid | CAN_EFF_FLAG;
		f.can_dlc = static_cast<uint8_t>(data.size());
		std::memcpy(f.data, data.data(), data.size());
		sock.send(f);
	}
	// The next frame addressed to this node; false after 20 s of silence.
	bool next(can_frame& f)
	{
		for (;;) {
			if (sock.receive(f, 20000) != 1)
				return false;
			if ((f.can_id & CAN_EFF_FLAG) && (f.can_id & 0xFFFF) == hid)
				return true;
		}
	}
};

uint8_t msgOf(const can_frame& f)
{
	return static_cast<uint8_t>(f.can_id >> 16 & 0xFF);
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc < 4)
		return 2;
	const uint16_t hid = static_cast<uint16_t>(std::strtoul(argv[1], nullptr, 0));
	const bool stm = std::string(argv[2]) == "stm";
	const std::string resultFile = argv[3];
	bool match = false;
	int stopAfter = -1;
	bool chatty = false;
	for (int i = 4; i < argc; ++i) {
		std::string a = argv[i];
		if (a == "match")
			match = true;
		else if (a == "chatty")
			chatty = true;
		else if (a.rfind("stop-after=", 0) == 0)
			stopAfter = std::atoi(a.c_str() + 11);
	}
	auto sock = platform::openCanSocket("can0");
	if (!sock)
		return 3;
	// Tells the test it is on the bus.
	std::ofstream(resultFile + ".ready") << "ready\n";
	Node node{*sock, hid};
	can_frame f{};
	do {
		if (!node.next(f))
			return 4;
	} while (msgOf(f) != 241);
	// Two minutes at most, should the test that started it be gone.
	for (int n = 0; chatty && n < 6000; ++n) {
		can_frame talk{};
		talk.can_id = static_cast<uint32_t>(1) << 16 | node.hid | CAN_EFF_FLAG;
		talk.can_dlc = 1;
		sock->send(talk);
		sock->receive(talk, 20);
	}
	if (chatty)
		return 0;
	node.send(stm ? 3 : 2, {1, 2, 3, 4, 5, 6, 7, 8});
	do {
		if (!node.next(f))
			return 5;
	} while (msgOf(f) != 2);
	node.send(244, {static_cast<uint8_t>(match ? 1 : 0)});

	std::vector<std::vector<uint8_t>> pages;
	std::vector<uint8_t> page;
	bool started = false;
	uint32_t sentCrc = 0;
	while (node.next(f)) {
		uint8_t msg = msgOf(f);
		if (stopAfter >= 0 && static_cast<int>(pages.size()) >= stopAfter)
			continue;  // the node went silent
		if (msg == 242) {
			page.clear();
			if (stm)
				node.send(242, {1});
		} else if (msg == 243) {
			if (stm) {
				page.insert(page.end(), f.data, f.data + 8);
			} else {
				unsigned fill = f.data[0] >> 1 & 7;
				page.insert(page.end(), f.data + 1, f.data + 8 - (f.data[0] & 1 ? fill : 0));
				if (f.data[0] & 1) {
					// The page's address leads the payload.
					page.erase(page.begin(), page.begin() + 3);
					pages.push_back(page);
					node.send(243, {1});
				}
			}
		} else if (msg == 245 && stm) {
			pages.push_back(page);
			node.send(245, {1});
		} else if (msg == 244 && f.can_dlc == 4) {
			sentCrc = static_cast<uint32_t>(f.data[0]) << 24 | f.data[1] << 16 | f.data[2] << 8 | f.data[3];
			started = true;
			break;
		}
	}
	// The CRC as the node computes it: all written pages but the last (and
	// on the DSPIC the first), padded with blank pages.
	const size_t block = stm ? 2048 : 3072;
	const size_t numPages = stm ? 119 : 16;
	uint32_t crc = 0;
	size_t pos = stm ? 0 : 1;
	for (; !pages.empty() && pos + 1 < pages.size(); ++pos)
		crc32(pages[pos].data(), static_cast<unsigned>(pages[pos].size()), &crc);
	std::vector<uint8_t> blank(block, 0xFF);
	for (size_t k = pos; k < numPages; ++k)
		crc32(blank.data(), static_cast<unsigned>(block), &crc);
	std::ofstream(resultFile) << "pages=" << pages.size() << " crc=" << (started && crc == sentCrc ? "ok" : "bad")
				  << " started=" << (started ? 1 : 0) << "\n";
	return 0;
}
