// Small services of the personality base: the CAN configuration text,
// muted stations and the MQTT-side pipe; the forwards to its components
// that need more than a line.
#include "KorvaneAppliance.h"

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "KorvaneLogger.h"
#include "LogSink.h"
#include "MQTTManager.h"
#include "platform/Paths.h"
#include "PageMuteList.h"

namespace {

const ModuleLog kLog{"personality"};

const std::string kMqttPipe = "/tmp/krv_mqtt_read";
const std::string kCanConfigFile = "/etc/korvane/canconfig.xml";

}  // namespace

// Sends one newline-terminated line to the pipe's reader. Nothing here creates the pipe, so it
// must exist already.
void write_to_pipe(const std::string& message)
{
	// The pipe lives in a shared folder: never follow a planted link.
	int fd = open(platform::path(kMqttPipe).c_str(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
	// With O_NONBLOCK, opening a FIFO for writing fails at once when nobody has it open for
	// reading: the message is then dropped without a log line, and the caller does not hang
	// waiting for a reader.
	if (fd < 0)
		return;
	kLog.printf("Writing %s to pipe\n", message.c_str());
	std::string line = message + "\n";
	if (write(fd, line.data(), line.size()) < 0)
		kLog.perror("write");
	close(fd);
}

// Returns 0 on success and 1 on failure. There is no O_CREAT, so a path that does not exist is an
// error.
int WritePathFD(const std::string& path, const std::string& value)
{
	int fd = open(platform::path(path).c_str(), O_WRONLY | O_CLOEXEC);
	if (fd < 0) {
		kLog.perror("Error opening file");
		return 1;
	}
	if (write(fd, value.data(), value.size()) < 0) {
		kLog.perror("Error writing to file");
		close(fd);
		return 1;
	}
	close(fd);
	return 0;
}

void KorvaneAppliance::CheckProtectionStatus()
{
	// Check() stands first so that it runs even while mqtt is null; the other way round, the
	// notice would go unchecked.
	if (protectionNotice_.Check() && mqtt)
		mqtt->publish("protection_mode", macAddr);
}

void KorvaneAppliance::SetClock(platform::Clock* clock)
{
	clock_ = clock;
	slider_.SetClock(clock);
	protectionNotice_.SetClock(clock);
	ethernetReset_.SetClock(clock);
}

std::string KorvaneAppliance::GetCANXMLConfig()
{
	const std::string path = platform::path(kCanConfigFile);
	// A folder in its place would report a length nobody can read.
	struct stat st;
	if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
		return {};
	// Opening at the end lets tellg() give the size, which is why the seek back to 0 must come
	// before the read.
	std::ifstream f(path, std::ios::binary | std::ios::ate);
	if (!f.is_open())
		return {};
	const std::streamoff length = f.tellg();
	if (length <= 0)
		return {};
	std::string text(static_cast<std::size_t>(length), '\0');
	f.seekg(0);
	// A file that shrank since its size was taken reads short and sets failbit: the caller gets an
	// empty text, not one padded with null characters.
	if (!f.read(text.data(), length))
		return {};
	return text;
}

void KorvaneAppliance::CheckForSIPNotifyTimeout()
{
	// Counts calls, not seconds, so the length of the timeout depends on how often this runs.
	if (++timeSinceSIPNotify_ >= PageMuteList::kLapsePasses)
		ClearMutedStations();
}

void KorvaneAppliance::ClearMutedStations()
{
	if (pageMuteVector_.empty())
		return;
	pageMuteVector_.clear();
	timeSinceSIPNotify_ = 0;
	kLog.info(" SIP Notify Timeout....clearing muted stations");
}

void KorvaneAppliance::MuteList(std::vector<unsigned>& list, unsigned port, bool mute)
{
	// Erasing first keeps a port from being listed twice: muting 5 in {3, 5} gives {3}, then {3,
	// 5} again. Unmuting a port that is not listed changes nothing.
	list.erase(std::remove(list.begin(), list.end(), port), list.end());
	if (mute)
		list.push_back(port);
	std::sort(list.begin(), list.end());
}

void KorvaneAppliance::RemoveMutedPorts(std::vector<unsigned>& ports)
{
	// set_difference needs both ranges sorted. With ports {7, 2, 4} and 2 muted, the caller gets
	// {4, 7}: the result is in ascending order, not in the order passed in.
	std::sort(ports.begin(), ports.end());
	std::sort(pageMuteVector_.begin(), pageMuteVector_.end());
	std::vector<unsigned> kept;
	std::set_difference(ports.begin(), ports.end(), pageMuteVector_.begin(), pageMuteVector_.end(),
			    std::back_inserter(kept));
	ports = std::move(kept);
}
