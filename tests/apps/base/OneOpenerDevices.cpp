// The board's sound devices as the tests of the appliance program may ask
// for them (linked into appliance_forced_orders): with KORVANE_ONE_OPENER=1
// each device admits one opener at a time, as a board's device does. An
// open of a device that is open already is refused, with the WARNING line
// "Sound device <pcm> (playback|capture) is open already: refused"; the
// devices are the ALSA PCMs of the test's configuration. Unarmed, the
// program opens its devices as the appliance does.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "LogSink.h"
#include "media/SoundDevice.h"

namespace {

const ModuleLog kLog{"media"};

std::mutex g_mutex;
// The devices open now, as "<pcm> playback" or "<pcm> capture".
std::set<std::string> g_open;

class OnlyOpener : public SoundDevice {
public:
	OnlyOpener(std::unique_ptr<SoundDevice> device, std::string name)
	    : device_(std::move(device)), name_(std::move(name))
	{
	}
	~OnlyOpener() override
	{
		device_.reset();
		std::lock_guard<std::mutex> lock(g_mutex);
		g_open.erase(name_);
	}

	SoundIo write(const int16_t* pcm, unsigned frames) override { return device_->write(pcm, frames); }
	SoundIo read(int16_t* pcm, unsigned frames) override { return device_->read(pcm, frames); }
	void stop() override { device_->stop(); }
	int pollDescriptors(pollfd* fds, int max) override { return device_->pollDescriptors(fds, max); }
	unsigned short pollEvents(pollfd* fds, int n) override { return device_->pollEvents(fds, n); }
	long writable() override { return device_->writable(); }

private:
	std::unique_ptr<SoundDevice> device_;
	std::string name_;
};

std::unique_ptr<SoundDevice> openOnce(const char* pcmName, bool capture, const MediaFormat& fmt, sm_status_t& status)
{
	const std::string name = std::string(pcmName) + (capture ? " capture" : " playback");
	{
		std::lock_guard<std::mutex> lock(g_mutex);
		if (!g_open.insert(name).second) {
			status = SM_MEDIA_EAUD_SYSERR;
			kLog.warning("Sound device " + name + " is open already: refused");
			return nullptr;
		}
	}
	std::unique_ptr<SoundDevice> device = media_open_alsa(pcmName, capture, fmt, status);
	if (!device) {
		std::lock_guard<std::mutex> lock(g_mutex);
		g_open.erase(name);
		return nullptr;
	}
	return std::make_unique<OnlyOpener>(std::move(device), name);
}

// Before main: the program's first open already goes through it.
[[maybe_unused]] const bool installed = [] {
	const char* armed = std::getenv("KORVANE_ONE_OPENER");
	if (!armed || std::strcmp(armed, "1") != 0)
		return false;
	media_set_sound_device_opener(&openOnce);
	return true;
}();

}  // namespace
