/*
 * Keeps one open descriptor per station mode file from construction to destruction and switches
 * relays by writing single characters at offset 0. '1' and '2' connect the channel of that number,
 * '0' disconnects. OpenPorts() and ClosePorts() pass their stations one by one to WriteMode(),
 * while GetPortChannel() reads the mode file anew, so no copy of the relay state is kept here.
 */
#include "HBXPortController.h"

#include "platform/Paths.h"
#include "LogSink.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {
const ModuleLog kLog{"lib"};
}  // namespace

const char* const HBXPortController::relay_path = "/sys/relays/stations";

namespace {

void assertLine(const std::string& text)
{
	kLog.eprintf("HD_ASSERT: %s", text.c_str());
}

}  // namespace

std::string HBXPortController::ModePath(unsigned station)
{
	return std::string(relay_path) + "/st" + std::to_string(station) + "/mode";
}

HBXPortController::HBXPortController()
{
	// -1 marks slots not yet opened, so the clean-up below closes just those that were.
	portRelayFd_.fill(-1);
	for (unsigned st = 1; st <= kStations; ++st) {
		std::string mode = ModePath(st);
		int fd = open(platform::path(mode).c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
		if (fd < 0) {
			// The text is built before the closes, which could change errno.
			std::string text = "Error accessing RELAY via " + mode + " " + std::strerror(errno);
			for (int opened : portRelayFd_) {
				if (opened >= 0)
					close(opened);
			}
			throw std::runtime_error(text);
		}
		portRelayFd_[st - 1] = fd;
	}
}

HBXPortController::~HBXPortController()
{
	for (int fd : portRelayFd_) {
		if (fd >= 0)
			close(fd);
	}
}

unsigned HBXPortController::GetPortChannel(unsigned port) const
{
	if (port == 0 || port > kStations)
		return 0;
	int fd = portRelayFd_[port - 1];
	if (fd < 0)
		throw std::runtime_error("Invalid relay file descriptor");
	// pread at offset 0: several threads read these descriptors, and a
	// shared file position would let one thread's read move another's.
	char c = 0;
	ssize_t n = pread(fd, &c, 1, 0);
	// A read that meets the end of the file sets no errno, so EIO is reported for it.
	if (n != 1)
		throw std::runtime_error(std::string("read failed: ") + std::strerror(n < 0 ? errno : EIO));
	return c == '1' ? 1 : c == '2' ? 2 : 0;
}

void HBXPortController::WriteMode(unsigned station, char mode, const char* errorText) const
{
	if (station == 0)
		return;
	if (station > kStations) {
		assertLine("HBXPortController - station " + std::to_string(station) + " outside 1-24\n");
		return;
	}
	int fd = portRelayFd_[station - 1];
	// F_GETFD fails on a closed descriptor, which is thus caught before the write.
	if (fd < 0 || fcntl(fd, F_GETFD) < 0)
		throw std::runtime_error(std::string(errorText) + std::to_string(fd) + " " + std::strerror(fd < 0 ? EBADF : errno));
	ssize_t n = pwrite(fd, &mode, 1, 0);
	(void)n;
}

void HBXPortController::OpenPorts(const std::vector<unsigned>& portVector, unsigned channel) const
{
	char mode = channel == 1 ? '1' : '2';
	// A throw ends the loop: with stations 3, 5 and 7 and a bad descriptor at 5, station 3 is
	// switched and 7 is not.
	for (unsigned st : portVector)
		WriteMode(st, mode, "Error accessing RELAY using fd: ");
}

void HBXPortController::ClosePorts(const std::vector<unsigned>& portVector) const
{
	if (portVector.empty()) {
		assertLine("HBXPortController::ClosePorts - attempting to close ports with empty port vector\n");
		return;
	}
	for (unsigned st : portVector)
		WriteMode(st, '0', "Error accessing RELAY with fd: ");
}
