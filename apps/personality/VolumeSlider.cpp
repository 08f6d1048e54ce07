/*
 * Makes the slider's FIFO, keeps its position as a number in a text file and ends an enable period
 * by deleting the enable file. CheckEnableFile() arms deadline_ and ServeDeadline() acts on it, so
 * the period ends only while the run loop keeps calling the latter. CheckEnableFile() does not
 * change enabled_; its caller does that through SetEnabled().
 */
#include "VolumeSlider.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "KorvaneLogger.h"
#include "LogSink.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"

namespace {

const std::string kSliderFifo = "/usr/local/bin/extChannel";
const std::string kSliderPositionFile = "/etc/korvane/vctrl_vol";
const std::string kSliderEnableFile = "/etc/korvane/slider_enabled";
constexpr uint8_t kMaxPosition = 8;

const ModuleLog kLog{"personality"};

}  // namespace

int VolumeSlider::OpenFifo()
{
	const std::string fifo = platform::path(kSliderFifo);
	kLog.info("Initializing Volume Slider");
	// mkfifo() fails on an existing path, so a FIFO left by an earlier run has to go first.
	if (unlink(fifo.c_str()) == 0)
		kLog.info("InitializeVolumeSlider: Removed existing extChannel file");
	if (mkfifo(fifo.c_str(), 0660) != 0) {
		kLog.error("InitializeVolumeSlider: Unable to create FIFO named pipe");
		return -1;
	}
	// On Linux, O_RDWR opens a FIFO without waiting for another end, and reads see no end of file
	// when a writer closes.
	int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CREAT | O_CLOEXEC, 0660);
	if (fd < 0)
		kLog.error("InitializeVolumeSlider: Unable to open FIFO named pipe");
	// The mode given to mkfifo() is cut by the umask; chmod() is not.
	if (chmod(fifo.c_str(), 0770) != 0)
		kLog.error("InitializeVolumeSlider: Unable to chmod FIFO named pipe");
	else if (chown(fifo.c_str(), 0, 33) != 0)
		kLog.error("InitializeVolumeSlider: Unable to chown FIFO named pipe");
	else
		kLog.info("InitializeVolumeSlider: Created FIFO '/usr/local/bin/extChannel' successfully");
	return fd;
}

bool VolumeSlider::WritePosition(uint8_t position)
{
	int err = platform::replaceFile(platform::path(kSliderPositionFile),
					std::to_string(std::min(position, kMaxPosition)));
	if (err)
		kLog.error(std::string("Cannot write ") + kSliderPositionFile + ": " + std::strerror(err));
	return err == 0;
}

uint8_t VolumeSlider::ReadPosition()
{
	const std::string path = platform::path(kSliderPositionFile);
	std::ifstream f(path);
	if (!f.is_open()) {
		kLog.info("Vol file not created, creating and writing max");
		WritePosition(kMaxPosition);
		return kMaxPosition;
	}
	std::string line;
	std::getline(f, line);
	errno = 0;
	char* end = nullptr;
	long value = std::strtol(line.c_str(), &end, 10);
	// No digits at all. Text that merely starts with a number passes: "5x" gives 5, "-3" clamps to
	// 0 and "42" to 8.
	if (end == line.c_str()) {
		kLog.info("Invalid number (" + line + ") in " + kSliderPositionFile + ". Writing max pos");
		WritePosition(kMaxPosition);
		return kMaxPosition;
	}
	// Out-of-range numbers saturate in strtol and clamp like any other.
	return static_cast<uint8_t>(std::clamp<long>(value, 0, kMaxPosition));
}

bool VolumeSlider::CheckEnableFile()
{
	const std::string path = platform::path(kSliderEnableFile);
	if (access(path.c_str(), F_OK) != 0)
		return false;
	if (!deadline_)
		deadline_ = clock().now() + std::chrono::minutes(60);
	return true;
}

void VolumeSlider::ServeDeadline()
{
	if (!deadline_ || clock().now() < *deadline_)
		return;
	// Cleared before the unlink, so a failed delete is not retried on each pass; the next
	// CheckEnableFile() that finds the file starts a new hour.
	deadline_.reset();
	const std::string path = platform::path(kSliderEnableFile);
	if (unlink(path.c_str()) != 0)
		kLog.error(std::string("Failed to delete slider_enabled after 60 min: ") + std::strerror(errno));
	else
		enabled_ = false;
}
