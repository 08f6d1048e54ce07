// Small services of the personality base: LED, volume slider,
// protection marker, the CAN configuration text, muted stations, Ethernet reset and the MQTT-side pipe.
#include "KorvaneAppliance.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "KorvaneConfiguration.h"
#include "KorvaneLogger.h"
#include "KorvaneUtils.h"
#include "lib/CAN/KorvanePort.h"
#include "MQTTManager.h"
#include "platform/Command.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"

namespace {

const std::string kSliderFifo = "/usr/local/bin/extChannel";
const std::string kSliderPositionFile = "/etc/korvane/vctrl_vol";
const std::string kSliderEnableFile = "/etc/korvane/slider_enabled";
const std::string kProtectionMarker = "/etc/korvane/protection";
const std::string kMqttPipe = "/tmp/krv_mqtt_read";
const std::string kCanConfigFile = "/etc/korvane/canconfig.xml";

void info(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::INFO, text);
}

void error(const std::string& text)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::ERROR, text);
}

}  // namespace

void write_to_pipe(const std::string& message)
{
	// The pipe lives in a shared folder: never follow a planted link.
	int fd = open(platform::path(kMqttPipe).c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
	if (fd < 0)
		return;
	std::printf("Writing %s to pipe\n", message.c_str());
	std::string line = message + "\n";
	if (write(fd, line.data(), line.size()) < 0)
		std::perror("write");
	close(fd);
}

int WritePathFD(const std::string& path, const std::string& value)
{
	int fd = open(platform::path(path).c_str(), O_WRONLY | O_CLOEXEC);
	if (fd < 0) {
		std::perror("Error opening file");
		return 1;
	}
	if (write(fd, value.data(), value.size()) < 0) {
		std::perror("Error writing to file");
		close(fd);
		return 1;
	}
	close(fd);
	return 0;
}

void KorvaneAppliance::SetLEDStatus(int status)
{
	if (status == ledStatus_)
		return;
	const char* words = status == 1 ? "status green on" : status == 2 ? "status green on yes" : "status red on yes";
	ledStatus_ = status;
	platform::commands().shell(platform::path("/usr/local/bin/led_controller") + " " + words);
}

int KorvaneAppliance::InitializeVolumeSlider()
{
	const std::string fifo = platform::path(kSliderFifo);
	info("Initializing Volume Slider");
	if (unlink(fifo.c_str()) == 0)
		info("InitializeVolumeSlider: Removed existing extChannel file");
	if (mkfifo(fifo.c_str(), 0660) != 0) {
		error("InitializeVolumeSlider: Unable to create FIFO named pipe");
		return -1;
	}
	int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CREAT | O_CLOEXEC, 0660);
	if (fd < 0)
		error("InitializeVolumeSlider: Unable to open FIFO named pipe");
	if (chmod(fifo.c_str(), 0770) != 0)
		error("InitializeVolumeSlider: Unable to chmod FIFO named pipe");
	else if (chown(fifo.c_str(), 0, 33) != 0)
		error("InitializeVolumeSlider: Unable to chown FIFO named pipe");
	else
		info("InitializeVolumeSlider: Created FIFO '/usr/local/bin/extChannel' successfully");
	return fd;
}

bool KorvaneAppliance::vctrl_fs_write(uint8_t position)
{
	int err = platform::replaceFile(platform::path(kSliderPositionFile),
					std::to_string(std::min<uint8_t>(position, 8)));
	if (err)
		error(std::string("Cannot write ") + kSliderPositionFile + ": " + std::strerror(err));
	return err == 0;
}

uint8_t KorvaneAppliance::vctrl_fs_read()
{
	const std::string path = platform::path(kSliderPositionFile);
	std::ifstream f(path);
	if (!f.is_open()) {
		info("Vol file not created, creating and writing max");
		vctrl_fs_write(8);
		return 8;
	}
	std::string line;
	std::getline(f, line);
	errno = 0;
	char* end = nullptr;
	long value = std::strtol(line.c_str(), &end, 10);
	if (end == line.c_str()) {
		info("Invalid number (" + line + ") in " + kSliderPositionFile + ". Writing max pos");
		vctrl_fs_write(8);
		return 8;
	}
	// Out-of-range numbers saturate in strtol and clamp like any other.
	return static_cast<uint8_t>(std::clamp<long>(value, 0, 8));
}

bool KorvaneAppliance::CheckVolumeSliderEnabled()
{
	const std::string path = platform::path(kSliderEnableFile);
	if (access(path.c_str(), F_OK) != 0)
		return false;
	if (!sliderFileDeadline_)
		sliderFileDeadline_ = clock().now() + std::chrono::minutes(60);
	return true;
}

void KorvaneAppliance::ServeSliderFileDeadline()
{
	if (!sliderFileDeadline_ || clock().now() < *sliderFileDeadline_)
		return;
	sliderFileDeadline_.reset();
	const std::string path = platform::path(kSliderEnableFile);
	if (unlink(path.c_str()) != 0)
		error(std::string("Failed to delete slider_enabled after 60 min: ") + std::strerror(errno));
	else
		sliderEnabled_ = false;
}

void KorvaneAppliance::CheckProtectionStatus()
{
	auto now = clock().now();
	if (mqtt_protection_message_time_ != platform::Clock::TimePoint{} &&
	    now - mqtt_protection_message_time_ < std::chrono::milliseconds(60000))
		return;
	const std::string marker = platform::path(kProtectionMarker);
	if (suppressProtetionMessage_) {
		suppressProtetionMessage_ = false;
		unlink(marker.c_str());
		return;
	}
	struct stat st;
	if (stat(marker.c_str(), &st) != 0)
		return;
	auto wallSeconds = std::chrono::duration_cast<std::chrono::seconds>(clock().wallNow().time_since_epoch()).count();
	if (wallSeconds - st.st_mtime > 29)
		return;
	info("Suppress MQTT Protection mode message for " + std::to_string(60) + " seconds");
	mqtt_protection_message_time_ = now;
	if (mqtt)
		mqtt->publish("protection_mode", macAddr);
}

std::string KorvaneAppliance::GetCANXMLConfig()
{
	const std::string path = platform::path(kCanConfigFile);
	// A folder in its place would report a length nobody can read.
	struct stat st;
	if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		return {};
	std::ifstream f(path, std::ios::binary | std::ios::ate);
	if (!f.is_open())
		return {};
	const std::streamoff length = f.tellg();
	if (length <= 0)
		return {};
	std::string text(static_cast<std::size_t>(length), '\0');
	f.seekg(0);
	if (!f.read(text.data(), length))
		return {};
	return text;
}

void KorvaneAppliance::CheckForSIPNotifyTimeout()
{
	if (++timeSinceSIPNotify_ >= 3600)
		ClearMutedStations();
}

void KorvaneAppliance::ClearMutedStations()
{
	if (pageMuteVector_.empty())
		return;
	pageMuteVector_.clear();
	timeSinceSIPNotify_ = 0;
	info(" SIP Notify Timeout....clearing muted stations");
}

int KorvaneAppliance::GetCallLevel(int level, const std::string&, const std::string&, KorvanePort* port)
{
	if ((level != KorvanePort::CALL_LVL_NORMAL && level != KorvanePort::CALL_LVL_URGENT) || !port)
		return level;
	const bool day = configuration_ ? IsDayCOS(configuration_->GetDayStart(), configuration_->GetNightStart())
					: IsDayCOS("08:00:00", "17:00:00");
	const port_cos_t cos = port->GetCoSInfo();
	const port_cos_level_t& now = day ? cos.day : cos.night;
	return !now.bNormal && now.bUrgent ? KorvanePort::CALL_LVL_URGENT : KorvanePort::CALL_LVL_NORMAL;
}

void KorvaneAppliance::MuteList(std::vector<unsigned>& list, unsigned port, bool mute)
{
	list.erase(std::remove(list.begin(), list.end(), port), list.end());
	if (mute)
		list.push_back(port);
	std::sort(list.begin(), list.end());
}

void KorvaneAppliance::RemoveMutedPorts(std::vector<unsigned>& ports)
{
	std::sort(ports.begin(), ports.end());
	std::sort(pageMuteVector_.begin(), pageMuteVector_.end());
	std::vector<unsigned> kept;
	std::set_difference(ports.begin(), ports.end(), pageMuteVector_.begin(), pageMuteVector_.end(),
			    std::back_inserter(kept));
	ports = std::move(kept);
}

bool KorvaneAppliance::CanResetEthernet() const
{
	auto now = std::chrono::duration_cast<std::chrono::seconds>(clock().wallNow().time_since_epoch()).count();
	return !ethernetResetInProgress_ &&
	       now - lastEthernetResetTime_ >= static_cast<std::time_t>(ethernetResetCooldownSec_);
}

int KorvaneAppliance::ResetEthernetLink(const std::string& interface)
{
	LoggerManager::getInstance()->log(KorvaneLogLevel::WARNING, "ResetEthernetLink: cycling interface " + interface);
	// The interface name is the program's own ("eth0"), never outside text,
	// but it still goes as an argument, not through a shell line.
	int down = platform::commands().run({"/sbin/ip", "link", "set", interface, "down"}).status;
	UpdateWatchdogTimer();
	clock().sleepFor(std::chrono::milliseconds(750));
	int up = platform::commands().run({"/sbin/ip", "link", "set", interface, "up"}).status;
	UpdateWatchdogTimer();
	clock().sleepFor(std::chrono::seconds(2));
	UpdateWatchdogTimer();
	return down | up;
}
