/*
 * Command line tool that lists the peripherals on the CAN bus or writes a firmware image to one of
 * them. main reads the options first; discovery then returns at once, while an update goes on to
 * check the hardware id, find the image and print what it holds. Only a real flash takes the lock
 * file, so listing and --info do not wait for another process that holds it. The exit status is 0
 * on success and 1 on failure.
 */
#include "CanFlashTool.h"
#include "KR6040Bootloader.h"

#include "platform/Paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <iostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// File names are appended directly, so the closing slash is needed. Both paths go through
// platform::path before they are used on disk.
const char* const kFirmwareDir = "/lib/firmware/";
const char* const kLockFile = "/run/lock/korvane-can-fw.lock";

void print_usage(const char* program)
{
	const std::string p = program;
	std::cout << "CAN Firmware Update Tool\n"
		     "\n"
		     "Usage: " << p << " [OPTIONS]\n"
		     "\n"
		     "Discovery Mode:\n"
		     "  -D, --discover       Discover all HIDs on the CAN bus\n"
		     "  -t, --timeout <sec>  Discovery timeout in seconds (default: 10)\n"
		     "\n"
		     "Update Mode (requires --hid and --hex):\n"
		     "  -h, --hid <id>       Hardware ID (decimal or hex with 0x prefix)\n"
		     "  -f, --hex <file>     Hex file path or name (if name only, looks in " << kFirmwareDir << ")\n"
		     "\n"
		     "Optional Arguments:\n"
		     "  -d, --dspic          Target is DSPIC device (default: STM32)\n"
		     "  -i, --info           Only display firmware info, don't flash\n"
		     "  -v, --verbose        Verbose output\n"
		     "      --help           Display this help message\n"
		     "\n"
		     "Examples:\n"
		     "  " << p << " --discover                    # Find all devices on CAN bus\n"
		     "  " << p << " -D -t 30 -v                   # Discover with 30s timeout, verbose\n"
		     "  " << p << " --hid 0x1234 --hex sdxl.hex\n"
		     "  " << p << " -h 4660 -f /lib/firmware/J6040.hex --dspic\n"
		     "  " << p << " -h 0xABCD -f vlctrl\n"
		     "  " << p << " -h 0x1234 -f sdxl --info      # Show firmware info only\n"
		     "\n"
		     "Known Firmware Files:\n"
		     "  J6040.hex    - DSPIC Gen2 Button\n"
		     "  scs.hex      - Small Color Sign\n"
		     "  sd.hex       - Standard Display\n"
		     "  sdxl.hex     - Display XL (STM32)\n"
		     "  vlctrl.hex   - Volume Controller (STM32)\n"
		     "  strobe.hex   - Strobe device\n";
	std::cout.flush();
}

// Formats apart from the stream, which stays in decimal for the numbers printed beside it.
std::string upperHex(unsigned v)
{
	char buf[16];
	std::snprintf(buf, sizeof buf, "%X", v);
	return buf;
}

}  // namespace

std::string get_device_type_name(uint8_t type)
{
	// Indexed by the type number, so the order is fixed and a new type goes at the end: 7 is
	// Display XL, and 9 or above is Unknown. discover_devices sets type 1 for messages 2 and 244,
	// which shows as Button (Gen2).
	static const char* const names[] = {"Button (Gen1)", "Button (Gen2)", "Button (STM32)", "Display", "SPL",
					    "NFC Reader",    "Volume Controller", "Display XL", "Strobe"};
	return type < std::size(names) ? names[type] : "Unknown";
}

std::optional<uint16_t> parse_hid(const std::string& text)
{
	if (text.empty())
		return std::nullopt;
	// Without 0x the digits are decimal even after a leading zero, so 010 is 10, and 4D2 is
	// refused rather than taken for hex. A bare 0x is too short to count as a prefix and fails at
	// the x.
	const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
	const std::string digits = hex ? text.substr(2) : text;
	unsigned long v = 0;
	for (char c : digits) {
		int d;
		if (c >= '0' && c <= '9')
			d = c - '0';
		else if (hex && c >= 'a' && c <= 'f')
			d = c - 'a' + 10;
		else if (hex && c >= 'A' && c <= 'F')
			d = c - 'A' + 10;
		else
			return std::nullopt;
		// The range is checked after each digit, so v stays small and a long input cannot wrap
		// round into range: 65536 is refused at its last digit, when 6553 becomes 65536.
		v = v * (hex ? 16 : 10) + static_cast<unsigned long>(d);
		// A typo must never name another peripheral.
		if (v > 0xFFFF)
			return std::nullopt;
	}
	return static_cast<uint16_t>(v);
}

bool file_exists(const std::string& path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0;
}

// Tries the name as given, then the firmware folder, then the name with its suffix relative to the
// working directory. For sdxl that is sdxl, /lib/firmware/sdxl.hex and sdxl.hex. The first hit
// wins, so a file called sdxl in the working directory hides the installed image.
std::string resolve_hex_path(const std::string& name)
{
	if (file_exists(name))
		return name;
	std::string withSuffix = name.find(".hex") == std::string::npos ? name + ".hex" : name;
	std::string candidate = platform::path(kFirmwareDir + withSuffix);
	if (file_exists(candidate))
		return candidate;
	if (file_exists(withSuffix))
		return withSuffix;
	// Nothing was found. The caller has to check the result again, and gets the firmware folder's
	// path to name in its message.
	return candidate;
}

int main(int argc, char** argv)
{
	std::string hidText, hexText;
	bool isSTM = true, infoOnly = false, verbose = false, discover = false;
	int timeout = 10;
	static const option longOptions[] = {
		{"hid", required_argument, nullptr, 'h'}, {"hex", required_argument, nullptr, 'f'},
		{"dspic", no_argument, nullptr, 'd'},     {"info", no_argument, nullptr, 'i'},
		{"verbose", no_argument, nullptr, 'v'},   {"discover", no_argument, nullptr, 'D'},
		{"timeout", required_argument, nullptr, 't'}, {"help", no_argument, nullptr, 'H'},
		{nullptr, 0, nullptr, 0},
	};
	int c;
	// -h takes the hardware id; help is --help or -H.
	while ((c = getopt_long(argc, argv, "h:f:divHDt:", longOptions, nullptr)) != -1) {
		switch (c) {
		case 'h':
			hidText = optarg;
			break;
		case 'f':
			hexText = optarg;
			break;
		case 'd':
			isSTM = false;
			break;
		case 'i':
			infoOnly = true;
			break;
		case 'v':
			verbose = true;
			break;
		case 'D':
			discover = true;
			break;
		case 't': {
			char* end = nullptr;
			long v = std::strtol(optarg, &end, 10);
			// end shows whether the whole text was used: 10s stops at the s and is refused, as is
			// text without digits. The upper limit keeps the cast to int in range and also catches
			// a number too big for long, which strtol returns as LONG_MAX.
			if (end == optarg || *end != '\0' || v <= 0 || v > 86400) {
				std::cerr << "Error: timeout must be a positive integer" << std::endl;
				return 1;
			}
			timeout = static_cast<int>(v);
			break;
		}
		case 'H':
			print_usage(argv[0]);
			return 0;
		default:
			print_usage(argv[0]);
			return 1;
		}
	}
	if (discover)
		return discover_devices(timeout, verbose);
	if (hidText.empty()) {
		std::cerr << "Error: --hid is required (or use --discover to find devices)" << std::endl << std::endl;
		print_usage(argv[0]);
		return 1;
	}
	if (hexText.empty()) {
		std::cerr << "Error: --hex is required" << std::endl << std::endl;
		print_usage(argv[0]);
		return 1;
	}
	std::optional<uint16_t> hid = parse_hid(hidText);
	if (!hid) {
		std::cerr << "Error: Invalid HID value: " << hidText << std::endl
			  << "  HID must be a decimal number or hex with 0x prefix (e.g., 1234 or 0x4D2)" << std::endl;
		return 1;
	}
	std::string path = resolve_hex_path(hexText);
	if (!file_exists(path)) {
		std::cerr << "Error: Hex file not found: " << path << std::endl << "  Tried: " << hexText << std::endl;
		if (path != hexText)
			std::cerr << "  Also tried: " << path << std::endl;
		return 1;
	}
	sFirmwareData fw = KR6040Bootloader::KR6040GetFirmwareData(path, isSTM);
	std::cout << "=== CAN Firmware Update ===" << std::endl
		  << "  HID:       0x" << upperHex(*hid) << " (" << *hid << ")" << std::endl
		  << "  Hex File:  " << path << std::endl
		  << "  Target:    " << (isSTM ? "STM32" : "DSPIC") << std::endl
		  << "  Dev Type:  " << get_device_type_name(fw.uDevType) << " (" << unsigned(fw.uDevType) << ")"
		  << std::endl
		  << "  SW Ver:    " << unsigned(fw.uSwVersion) << std::endl
		  << "  FW CRC:    0x" << upperHex(fw.uCRC) << std::endl
		  << "  Mode:      " << (infoOnly ? "Info Only" : "Flash") << std::endl
		  << "===========================" << std::endl
		  << std::endl;
	if (infoOnly)
		return 0;

	// flock waits until any other holder lets go. The descriptor stays open through the update, so
	// the lock lasts until this process ends; closing it earlier would let a second flash start.
	// O_NOFOLLOW makes the open fail if the lock path is a symbolic link.
	const std::string lock = platform::path(kLockFile);
	int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
	if (fd < 0 || flock(fd, LOCK_EX) != 0) {
		std::cerr << "Unable to acquire CAN firmware lock: " << std::strerror(errno) << std::endl;
		if (fd >= 0)
			close(fd);
		return 1;
	}
	std::cout << "Starting firmware update..." << std::endl
		  << "  This may take a minute. Do not power off the device." << std::endl
		  << std::endl;
	// The constructor does the update: nothing else is called on the object, and the result is
	// read from the static flag right after.
	KR6040Bootloader update(*hid, path, isSTM, {});
	if (KR6040Bootloader::updateSuccess) {
		std::cout << std::endl
			  << "=== UPDATE SUCCESSFUL ===" << std::endl
			  << "  HID 0x" << upperHex(*hid) << " updated successfully." << std::endl;
		return 0;
	}
	std::cerr << std::endl
		  << "=== UPDATE FAILED ===" << std::endl
		  << "  Failed to update HID 0x" << upperHex(*hid) << std::endl
		  << "  Check device connection and try again." << std::endl;
	return 1;
}
