/*
 * Runs the boot protocol for one node on can0. The node is asked to reboot, its discovery requests
 * are answered with version and CRC until it reports boot-done, then the pages go out in list
 * order, each needing a positive answer before the next. DSPIC and STM nodes share the handshake
 * but differ in message kinds and page framing. BootLink carries the addressing, the time-outs and
 * the stop request through all phases.
 */
#include "BootTiming.h"
#include "hexboot.h"

#include "platform/CanSocket.h"
#include "BootLog.h"

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <iostream>
#include <linux/can.h>
#include <thread>

// Plain fields without a lock, so change them before an upload starts.
BootTiming& bootTiming()
{
	static BootTiming t;
	return t;
}

namespace {

enum BootMsg : uint8_t {
	kDiscovery = 2,
	kDiscoveryV2 = 3,
	kReboot = 241,
	kPageDL = 242,
	kPageData = 243,
	kBootDone = 244,
	kPageComplete = 245,
	kBootDoneV2 = 246,
};

// The fixed first word of a DSPIC page download. Its value belongs to the
// peripheral's bootloader firmware.
constexpr uint8_t kDspicPageDownload[4] = {0xA5, 0x5A, 0xC3, 0x3C};

constexpr uint32_t kBootFlag = 1u << 26;

// Bit 26 is the boot flag, bits 16 to 23 the message and the low 16 bits the node: message 242 for
// node 0x12 gives 0x04F20012.
uint32_t GetBootCanExtID(uint8_t msg, uint32_t node)
{
	return kBootFlag | static_cast<uint32_t>(msg) << 16 | (node & 0xFFFF);
}
uint8_t GetMsgID(canid_t id)
{
	return static_cast<uint8_t>(id >> 16 & 0xFF);
}
bool GetBootFlag(canid_t id)
{
	return id & kBootFlag;
}

void sleepMs(int ms)
{
	if (ms > 0)
		std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// How often a wait for the node looks whether a stop was asked.
constexpr int kStopCheckMs = 100;

class BootLink {
public:
	BootLink(platform::CanSocket& s, uint32_t node, const BootloaderStopAsked& stopAsked)
	    : s_(s), node_(node & 0xFFFF), stopAsked_(stopAsked)
	{
	}

	// A failed send is only logged; the caller notices it through the missing answer. `len` must
	// not exceed 8.
	void send(uint8_t msg, const uint8_t* data, uint8_t len)
	{
		can_frame f{};
		f.can_id = GetBootCanExtID(msg, node_) | CAN_EFF_FLAG;
		f.can_dlc = len;
		if (len)
			std::memcpy(f.data, data, len);
		int rc = s_.send(f);
		if (rc != 0)
			BootLog::Printf("CAN send failed: %s\n", std::strerror(rc));
	}
	// 1 with a frame, 0 on a time-out or once a stop was asked.
	int read(can_frame& f)
	{
		using namespace std::chrono;
		// Fixed once per call, so the short waits below cannot stretch the time-out.
		const auto end = steady_clock::now() + milliseconds(bootTiming().receiveTimeoutMs);
		for (;;) {
			if (stopAsked()) {
				stopped_ = true;
				return 0;
			}
			const long long left = duration_cast<milliseconds>(end - steady_clock::now()).count();
			if (left <= 0)
				return 0;
			// With a stop function the wait is cut into slices of at most 100 ms; without one a
			// single receive takes all the time left.
			const int got = s_.receive(f, int(stopAsked_ ? std::min<long long>(left, kStopCheckMs) : left));
			if (got != 0)
				return got == 1 ? 1 : 0;
		}
	}
	// A stop was asked, here or by a wait.
	bool stopped()
	{
		// Sticky: once seen, a stop holds even if the callback later returns false. This is also
		// how a caller tells a stopped read from a time-out.
		if (stopAsked())
			stopped_ = true;
		return stopped_;
	}
	bool fromNode(const can_frame& f) const
	{
		return (f.can_id & CAN_EFF_FLAG) && (f.can_id & 0xFFFF) == node_;
	}

private:
	bool stopAsked() const { return stopAsked_ && stopAsked_(); }

	platform::CanSocket& s_;
	uint32_t node_;
	// A reference, so the function must outlive the link; upload passes its own member.
	const BootloaderStopAsked& stopAsked_;
	bool stopped_ = false;
};

// `page` counts from 0 and is printed from 1.
int stoppedAt(size_t page, size_t count)
{
	BootLog::Printf("Update stopped before page %zu/%zu: the node stays in its bootloader\n", page + 1, count);
	return hexboot::kStopped;
}

}  // namespace

int hexboot::bootUploadCan(uint32_t node, pic_mem& mem, uint32_t crc, uint8_t swVersion, uint8_t devType)
{
	BootLog::Line() << "Software Version: " << unsigned(swVersion) << std::endl
		  << "Device Type: " << unsigned(devType) << std::endl;
	return upload(node, mem, false, crc, swVersion);
}

int hexboot::bootUploadCan(uint32_t node, stm_mem& mem, uint32_t crc, uint8_t swVersion, uint8_t devType)
{
	BootLog::Line() << "Software Version: " << unsigned(swVersion) << std::endl
		  << "Device Type: " << unsigned(devType) << std::endl;
	return upload(node, mem, true, crc, swVersion);
}

// Returns 0 when every page was accepted, -2 when the bind fails, kStopped after a stop and -1 for
// the other failures.
int hexboot::upload(uint32_t node, pic_mem& mem, bool stm, uint32_t crc, uint8_t swVersion)
{
	const BootTiming& t = bootTiming();
	platform::CanOpenError err;
	std::unique_ptr<platform::CanSocket> sock = platform::openCanSocket("can0", &err);
	if (!sock) {
		if (err.step == platform::CanOpenError::Bind) {
			BootLog::Printf("Error in socket bind: %s\n", std::strerror(err.error));
			return -2;
		}
		BootLog::Printf("Error while opening socket: %s\n", std::strerror(err.error));
		return -1;
	}
	BootLog::Printf("%s at index %d\n", "can0", sock->interfaceIndex());
	// The whole hardware id and the extended-frame flag: a node whose low
	// 11 bits are the same must not answer for the target.
	can_filter filter{};
	filter.can_id = (node & 0xFFFF) | CAN_EFF_FLAG;
	// Message and boot-flag bits are left out of the mask, so the node's ordinary frames get
	// through as well and are sorted out below.
	filter.can_mask = 0xFFFF | CAN_EFF_FLAG;
	sock->setFilters({filter});
	BootLink link(*sock, node, stopAsked_);

	BootLog::Line() << "Resetting MCU to Boot Mode ..." << std::endl;
	const uint8_t reboot = 0xFF;
	link.send(kReboot, &reboot, 1);

	// High byte first, unlike the page addresses, which go low byte first.
	const uint8_t crcBytes[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
	int timeouts = 0;
	bool match = false;
	// Handled frames do not add to `timeouts`, so a node that keeps sending them would hold the
	// loop for ever without this limit.
	const auto handshakeEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(t.handshakeMs);
	for (;;) {
		if (std::chrono::steady_clock::now() >= handshakeEnd) {
			BootLog::Line() << "Bootloader Failed: no boot-done within " << t.handshakeMs / 1000 << " s" << std::endl;
			return -1;
		}
		can_frame f{};
		bool handled = false;
		const int got = link.read(f);
		if (link.stopped())
			return stoppedAt(0, mem.pic_mem_addr.size());
		if (got && link.fromNode(f)) {
			uint8_t msg = GetMsgID(f.can_id);
			if (GetBootFlag(f.can_id)) {
				handled = true;
				if (msg == (stm ? kDiscoveryV2 : kDiscovery)) {
					uint8_t answer[8] = {swVersion, 0, 0, 0, crcBytes[0], crcBytes[1], crcBytes[2], crcBytes[3]};
					link.send(kDiscovery, answer, 8);
					BootLog::Line() << "Discovery Response" << std::endl;
				} else if (msg == kBootDone || (stm && msg == kBootDoneV2)) {
					// A non-zero first byte says that the node already has this firmware; an empty
					// frame counts as a mismatch.
					match = f.can_dlc > 0 && f.data[0] != 0;
					break;
				}
			} else if (!stm) {
				// A DSPIC frame without the boot flag is taken as a node that has not rebooted
				// yet. From an STM the same frame counts towards the six misses.
				handled = true;
				BootLog::Line() << "Waiting for reboot" << std::endl;
			}
		}
		if (!handled) {
			++timeouts;
			BootLog::Line() << "Readtimeout: " << timeouts << std::endl;
			if (timeouts >= 6) {
				BootLog::Line() << "Bootloader Failed" << std::endl;
				return -1;
			}
		}
	}
	if (match) {
		// A matching DSPIC ends with -1 and is not written; a matching STM is written again.
		BootLog::Line() << "Firmware Match" << std::endl;
		if (!stm)
			return -1;
	} else {
		BootLog::Line() << "Firmware Mismatch" << std::endl;
		BootLog::Printf("Node %x Reset ...\n", node);
	}
	sleepMs(t.afterHandshakeMs);
	BootLog::Line() << "Loading Device ..." << std::endl;

	const size_t count = mem.pic_mem_addr.size();
	const unsigned block = mem.pageBytes();
	for (size_t page = 0; page < count; ++page) {
		// Between pages: a page's frames are never cut.
		if (link.stopped())
			return stoppedAt(page, count);
		const uint32_t address = mem.pic_mem_addr[page];
		const uint8_t* bytes = &mem.picmem[page * block];
		can_frame answer{};
		bool answered = false;
		if (!stm) {
			BootLog::Printf("Writing Program Page: %x\n", address);
			uint8_t dl[8] = {kDspicPageDownload[0], kDspicPageDownload[1], kDspicPageDownload[2],
					 kDspicPageDownload[3], 0, 0, 0, 0};
			link.send(kPageDL, dl, 8);
			sleepMs(t.dspicAfterPageDlMs);
			// Three address bytes, low byte first, lead the page data.
			std::vector<uint8_t> payload = {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16)};
			payload.insert(payload.end(), bytes, bytes + block);
			uint8_t toggle = 0;
			size_t pos = 0;
			for (;;) {
				uint8_t frame[8] = {};
				size_t take = std::min<size_t>(7, payload.size() - pos);
				std::memcpy(frame + 1, payload.data() + pos, take);
				pos += take;
				// Only a frame with fewer than 7 bytes ends the transfer. 20 bytes go as 7, 7, 6
				// with control bytes 0x00, 0x10, 0x03; 14 bytes need a third, empty frame with
				// control 0x0F.
				bool last = take < 7;
				uint8_t control = static_cast<uint8_t>(toggle << 4);
				if (last)
					control |= static_cast<uint8_t>((7 - take) << 1 | 1);
				frame[0] = control;
				link.send(kPageData, frame, 8);
				toggle ^= 1;
				sleepMs(t.betweenFramesMs);
				if (last)
					break;
			}
			// Looks past up to 10 unrelated frames; a time-out gives up at once.
			for (int n = 0; n < 11; ++n) {
				if (!link.read(answer))
					break;
				if (GetMsgID(answer.can_id) == kPageData) {
					answered = true;
					break;
				}
			}
		} else {
			sleepMs(t.stmBeforePageDlMs);
			BootLog::Printf("Writing Program Page: %x\n", address);
			uint8_t dl[4] = {uint8_t(address), uint8_t(address >> 8), uint8_t(address >> 16), uint8_t(address >> 24)};
			link.send(kPageDL, dl, 4);
			// A time-out leaves this loop too and the data is still sent; the page is then judged
			// by its page-complete answer alone.
			for (int n = 0; n < 41; ++n) {
				can_frame f{};
				if (!link.read(f))
					break;
				if (GetMsgID(f.can_id) == kPageDL || f.can_dlc != 1)
					break;
			}
			// Stopped while the node made ready: none of its frames went.
			if (link.stopped())
				return stoppedAt(page, count);
			sleepMs(t.stmAfterPageDlAnswerMs);
			// Full frames only, so the page size must be a multiple of 8 or the last copy would
			// read beyond the page.
			for (unsigned k = 0; k < block; k += 8) {
				link.send(kPageData, bytes + k, 8);
				sleepMs(t.betweenFramesMs);
			}
			sleepMs(t.stmAroundPageCompleteMs);
			link.send(kPageComplete, nullptr, 0);
			sleepMs(t.stmAroundPageCompleteMs);
			for (int n = 0; n < 101; ++n) {
				if (!link.read(answer))
					break;
				// An empty frame ends the wait as well, but the length test below then fails the
				// page.
				if (GetMsgID(answer.can_id) == kPageComplete || answer.can_dlc == 0) {
					answered = true;
					break;
				}
			}
		}
		// A wait for the node's answer ends at a stop.
		if (!answered && link.stopped())
			return stoppedAt(page, count);
		// A zero first byte is a refusal. Pages are not retried: one failure ends the upload.
		if (!answered || answer.can_dlc == 0 || answer.data[0] == 0) {
			BootLog::Printf("Failed Program Page: %x\n", address);
			return -1;
		}
		BootLog::Printf("Completed Program Page: %zu/%zu\t%x\n", page + 1, count, address);
		report_progress();
	}
	sleepMs(t.beforeBootDoneMs);
	// No answer is awaited, so the 0 returned says that the pages were accepted, not that the node
	// has started.
	link.send(kBootDone, crcBytes, 4);
	BootLog::Line() << "Starting UC ..." << std::endl;
	return 0;
}
