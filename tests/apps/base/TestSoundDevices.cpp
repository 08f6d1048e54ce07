// The board's sound devices as the tests of the appliance program may ask
// for them (linked into appliance_forced_orders). Unarmed, the program
// opens its devices as the appliance does.
//
// KORVANE_ONE_OPENER=1: each device admits one opener at a time, as a
// board's device does. An open of a device that is open already is
// refused, with the WARNING line "Sound device <pcm> (playback|capture) is
// open already: refused"; the devices are the ALSA PCMs of the test's
// configuration.
//
// KORVANE_SOUND_FAULT=<file>: every device fails while <file> exists:
// opens are refused and open devices report Failed, so a test can take the
// sound card away and give it back. An open device looks at the file every
// few frames only: it does so on the media thread.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <utility>

#include "LogSink.h"
#include "media/SoundDevice.h"

namespace {

const ModuleLog kLog{"media"};

// Set before main, read from then on.
bool g_oneOpener = false;
const char* g_faultFile = nullptr;  // in the environment, which the program leaves alone

std::mutex g_mutex;
// The devices open now, as "<pcm> playback" or "<pcm> capture".
std::set<std::string> g_open;

bool faultPresent()
{
	return ::access(g_faultFile, F_OK) == 0;
}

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

// A device that fails while the fault file exists.
class FaultableDevice : public SoundDevice {
public:
	explicit FaultableDevice(std::unique_ptr<SoundDevice> inner) : inner_(std::move(inner)) {}

	SoundIo write(const int16_t* pcm, unsigned frames) override
	{
		return faulty() ? SoundIo::Failed : inner_->write(pcm, frames);
	}
	SoundIo read(int16_t* pcm, unsigned frames) override
	{
		return faulty() ? SoundIo::Failed : inner_->read(pcm, frames);
	}
	void stop() override { inner_->stop(); }
	int pollDescriptors(pollfd* fds, int max) override { return inner_->pollDescriptors(fds, max); }
	unsigned short pollEvents(pollfd* fds, int n) override { return inner_->pollEvents(fds, n); }
	long writable() override { return inner_->writable(); }

private:
	bool faulty()
	{
		if (calls_++ % 5 == 0)
			faulty_ = faultPresent();
		return faulty_;
	}

	std::unique_ptr<SoundDevice> inner_;
	unsigned calls_ = 0;
	bool faulty_ = false;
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

std::unique_ptr<SoundDevice> openTestDevice(const char* pcmName, bool capture, const MediaFormat& fmt, sm_status_t& status)
{
	if (g_faultFile && faultPresent()) {
		status = SM_EINVALIDOP;
		return nullptr;
	}
	std::unique_ptr<SoundDevice> device =
		g_oneOpener ? openOnce(pcmName, capture, fmt, status) : media_open_alsa(pcmName, capture, fmt, status);
	if (device && g_faultFile)
		device = std::make_unique<FaultableDevice>(std::move(device));
	return device;
}

// Before main: the program's first open already goes through it.
[[maybe_unused]] const bool installed = [] {
	const char* oneOpener = std::getenv("KORVANE_ONE_OPENER");
	g_oneOpener = oneOpener && std::strcmp(oneOpener, "1") == 0;
	const char* faultFile = std::getenv("KORVANE_SOUND_FAULT");
	if (faultFile && *faultFile)
		g_faultFile = faultFile;
	if (!g_oneOpener && !g_faultFile)
		return false;
	// The one-opener tests take every device the program knows as there;
	// the fault's take the devices the test's configuration defines.
	media_set_sound_device_opener(&openTestDevice, g_oneOpener ? OpenerDevices::Own : OpenerDevices::Board);
	return true;
}();

}  // namespace
