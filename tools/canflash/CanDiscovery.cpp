/*
 * Listens on can0 for a set time and prints a table of the peripherals heard, one row per hardware
 * id. discover_devices opens the socket, narrows it to four message kinds and folds each frame
 * into a map keyed by the low 16 bits of the CAN id. Several messages from one peripheral add up
 * in the same record, and the table is printed once the time is over. Nothing is sent, so a
 * peripheral that stays silent is not listed.
 */
#include "CanFlashTool.h"

#include "platform/CanSocket.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <linux/can.h>
#include <map>

namespace {

struct DiscoveredDevice {
	uint16_t hid = 0;
	uint8_t devType = 0;
	uint8_t swVersion = 0;
	uint8_t serialA = 0;
	uint8_t serialB = 0;
	char text[4] = {};
	uint16_t serialNumber = 0;
	bool details = false;
};

uint16_t get_hid(canid_t id)
{
	return static_cast<uint16_t>(id & 0xFFFF);
}
// Bits 16 to 23 of the id: 0x01021234 is message 2 from hardware id 0x1234.
uint8_t get_msg_id(canid_t id)
{
	return static_cast<uint8_t>(id >> 16 & 0xFF);
}

long secondsNow()
{
	return static_cast<long>(
		std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
			.count());
}

// Serial text from the bus: up to four characters, non-printable ones
// shown as '?'.
std::string serialText(const char (&text)[4])
{
	std::string s;
	for (char c : text) {
		if (c == 0)
			break;
		s += c >= 0x20 && c < 0x7F ? c : '?';
	}
	return s;
}

}  // namespace

int discover_devices(int timeoutSeconds, bool verbose)
{
	std::cout << "=== CAN Device Discovery ===" << std::endl
		  << "Listening for devices on " << "can0" << " for " << timeoutSeconds << " seconds..." << std::endl
		  << std::endl;
	platform::CanOpenError err;
	std::unique_ptr<platform::CanSocket> sock = platform::openCanSocket("can0", &err);
	if (!sock) {
		if (err.step == platform::CanOpenError::Socket)
			std::cerr << "Error: Failed to open CAN socket" << std::endl;
		else if (err.step == platform::CanOpenError::InterfaceIndex)
			std::cerr << "Error: Failed to get interface index for " << "can0" << std::endl;
		else
			std::cerr << "Error: Failed to bind CAN socket" << std::endl;
		return 1;
	}
	// The filters let through messages 2, 3, 244 (0xF4) and 246 (0xF6). In the mask, bit 31
	// demands an extended frame, 0x02000000 demands that id bit 25 is clear and 0x00FF0000
	// compares the message byte. So 0x81021234 masks to 0x80020000 and passes, while 0x83021234
	// masks to 0x82020000 and does not.
	std::vector<can_filter> filters;
	for (canid_t id : {0x80020000u, 0x80030000u, 0x80F40000u, 0x80F60000u})
		filters.push_back({id, 0x82FF0000u});
	sock->setFilters(filters);

	std::map<uint16_t, DiscoveredDevice> devices;
	unsigned received = 0;
	const long start = secondsNow();
	// Whole seconds are compared: a start at 5.9 s counts as 5, so a 10 s run ends at 15.0, after
	// 9.1 s. A receive already waiting can add up to a second.
	while (secondsNow() - start < timeoutSeconds) {
		can_frame f{};
		if (sock->receive(f, 1000) != 1)
			continue;
		if (!(f.can_id & CAN_EFF_FLAG))
			continue;
		++received;
		const canid_t id = f.can_id & CAN_EFF_MASK;
		const uint16_t hid = get_hid(id);
		const uint8_t msg = get_msg_id(id);
		if (verbose)
			std::printf("  [RX] CAN ID: 0x%x HID: 0x%x MSG: 0x%x DLC: %u\n", id, hid, msg, f.can_dlc);
		// Starts from the record already held, so what one message lacks is kept from another: the
		// version from message 246 survives a later message 3.
		DiscoveredDevice d = devices.count(hid) ? devices[hid] : DiscoveredDevice{};
		d.hid = hid;
		if (msg == 2 && f.can_dlc == 8) {
			d.devType = 1;
			d.serialA = f.data[0];
			d.serialB = f.data[1];
			for (int i = 0; i < 4; ++i)
				d.text[i] = static_cast<char>(f.data[2 + i]);
			d.serialNumber = static_cast<uint16_t>(f.data[6] | f.data[7] << 8);
		} else if (msg == 3 && f.can_dlc == 8) {
			d.details = true;
			d.serialA = f.data[0];
			d.serialB = f.data[1];
			// Three letters here against four in message 2, which moves the number to bytes 5 and
			// 6 and leaves byte 7 for the type. Bytes 23, 4, 'D', 'C', 'S', 1, 0 print as
			// 23W04-DCS-1.
			for (int i = 0; i < 3; ++i)
				d.text[i] = static_cast<char>(f.data[2 + i]);
			d.text[3] = 0;
			d.serialNumber = static_cast<uint16_t>(f.data[5] | f.data[6] << 8);
			d.devType = f.data[7];
		} else if (msg == 244) {
			d.devType = 1;
		} else if (msg == 246 && f.can_dlc > 2) {
			d.details = true;
			d.devType = f.data[1];
			d.swVersion = f.data[2];
		}
		devices[hid] = d;
		if (verbose) {
			if (msg == 2 || msg == 3)
				std::printf("    -> Discovery from HID 0x%x\n", hid);
			else if (msg == 244)
				std::printf("    -> BootDone V1 from HID 0x%x\n", hid);
			else if (msg == 246)
				std::printf("    -> BootDone V2 from HID 0x%x DevType: %x SW: %x\n", hid, d.devType,
					    d.swVersion);
		}
	}
	sock.reset();
	std::cout << std::endl << "=== Discovered Devices ===" << std::endl;
	if (!devices.empty()) {
		std::cout << std::endl
			  << "  HID      | Device Type        | SW Ver | Serial" << std::endl
			  << "  ---------+--------------------+--------+-------------------" << std::endl;
		for (const auto& [hid, d] : devices) {
			char row[160];
			// Messages 2 and 244 carry no version, so a peripheral known only by them shows a
			// dash.
			std::string version = d.details ? std::to_string(d.swVersion) : "-";
			std::snprintf(row, sizeof row, "  0x%04x | %-18s | %6s | %02uW%02u-%s-%u", hid,
				      get_device_type_name(d.devType).c_str(), version.c_str(), unsigned(d.serialA),
				      unsigned(d.serialB), serialText(d.text).c_str(), unsigned(d.serialNumber));
			std::cout << row << std::endl;
		}
		std::cout << std::endl << "Found " << devices.size() << " device(s)." << std::endl;
	} else {
		std::cout << "No devices found." << std::endl
			  << std::endl
			  << "Tips:" << std::endl
			  << "  - Make sure the CAN interface is up: ip link set can0 up type can bitrate 500000" << std::endl
			  << "  - Ensure devices are powered and connected to the CAN bus" << std::endl
			  << "  - Try increasing the timeout with --timeout" << std::endl;
	}
	if (verbose)
		std::cout << std::endl << "Received " << received << " CAN messages during discovery." << std::endl;
	std::cout << std::endl;
	return 0;
}
