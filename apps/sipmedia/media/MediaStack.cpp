/*
 * Joins call audio to the sound device: one slot holds the open sound port, and one bridge, made
 * on first use, is what that port plays from. Replacing the device takes three steps: empty the
 * slot under its mutex, destroy the old port with the mutex released, then lock again and open a
 * new one if the slot is still empty. The program's hook is called after the lock taken here is
 * released. Opening a device takes the bridge's mutex inside the slot's, so code holding the
 * bridge's mutex must not go for the slot's.
 */
#include "media/MediaStack.h"

#include "SipLog.h"
#include "SipUserAgent.h"

#include <atomic>

namespace {

std::recursive_mutex g_slotMutex;
std::atomic<SoundPort*> g_slot{nullptr};
std::mutex g_confMutex;
ConferenceBridge* g_conf = nullptr;
int g_capDev = kDefaultSoundDevice;
int g_playDev = kDefaultSoundDevice;

void tellProgram(int operation)
{
	if (!sua_is_created())
		return;
	const sua_callback* cb = sua_get_callbacks();
	if (cb && cb->on_snd_dev_operation)
		cb->on_snd_dev_operation(operation);
}

// A setting of 0 keeps the default, 16000 Hz or 20 ms. The frame is samples per millisecond times
// the frame time: 16000 / 1000 * 20 gives 320, and 8000 Hz gives 160.
MediaFormat bridgeFormat()
{
	MediaFormat f;
	unsigned rate = 16000, ptime = 20;
	if (sua_is_created()) {
		if (const sua_media_config* mc = sua_get_media_config()) {
			if (mc->clock_rate)
				rate = mc->clock_rate;
			if (mc->audio_frame_ptime)
				ptime = mc->audio_frame_ptime;
		}
	}
	f.clockRate = rate;
	f.channelCount = 1;
	f.samplesPerFrame = rate / 1000 * ptime;
	return f;
}

// Opens the bridge's device into the slot (slot mutex held).
[[nodiscard]] sm_status_t openBridgeDevice(bool null, int cap, int play)
{
	ConferenceBridge* conf = sm_conf();
	if (!conf)
		return SM_ENOMEM;
	SoundPort::Config cfg;
	cfg.captureDev = cap;
	cfg.playbackDev = play;
	// Without a capture device the port only plays, which is the decoding direction.
	cfg.dir = cap == kNoSoundDevice ? SM_MEDIA_DIR_DECODING : SM_MEDIA_DIR_ENCODING_DECODING;
	cfg.format = conf->format();
	cfg.noDevice = null;
	SoundPort* snd = nullptr;
	sm_status_t st = SoundPort::create(cfg, &snd);
	if (st != SM_SUCCESS)
		return st;
	sm_check("media", "Unable to connect sound port to the bridge", snd->connect(conf->masterPort()));
	g_slot.store(snd);
	return SM_SUCCESS;
}

// Empties the slot (slot mutex held); the caller destroys the port after
// letting go of the mutex, as the port's frame may be inside a hook that
// needs it.
SoundPort* takeSlot()
{
	return g_slot.exchange(nullptr);
}

}  // namespace

SoundPort* media_stack_snd_port()
{
	return g_slot.load();
}

void media_stack_set_snd_port(SoundPort* snd)
{
	g_slot.store(snd);
}

std::recursive_mutex& media_stack_snd_mutex()
{
	return g_slotMutex;
}

ConferenceBridge* sm_conf()
{
	std::lock_guard<std::mutex> lock(g_confMutex);
	if (!g_conf) {
		// A failed creation leaves g_conf null, so the next call tries again.
		ConferenceBridge* b = nullptr;
		if (ConferenceBridge::create(16, bridgeFormat(), &b) == SM_SUCCESS)
			g_conf = b;
	}
	return g_conf;
}

[[nodiscard]] sm_status_t sm_conf_add_port(MediaPort* port, int* slot)
{
	ConferenceBridge* conf = sm_conf();
	return conf ? conf->addPort(port, slot) : SM_ENOMEM;
}

sm_status_t sm_conf_remove_port(int slot)
{
	ConferenceBridge* conf = sm_conf();
	return conf ? conf->removePort(slot) : SM_ENOMEM;
}

[[nodiscard]] sm_status_t sm_conf_connect(int source, int sink)
{
	ConferenceBridge* conf = sm_conf();
	if (!conf)
		return SM_ENOMEM;
	sm_status_t st = conf->connect(source, sink);
	if (st != SM_SUCCESS)
		return st;
	bool opened = false;
	{
		// Check and opening share one hold of the mutex, so two threads connecting at once do not
		// both open a device.
		std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
		if (!g_slot.load()) {
			st = openBridgeDevice(false, g_capDev, g_playDev);
			opened = st == SM_SUCCESS;
		}
	}
	if (opened)
		tellProgram(1);
	return st;
}

sm_status_t sm_conf_disconnect(int source, int sink)
{
	ConferenceBridge* conf = sm_conf();
	return conf ? conf->disconnect(source, sink) : SM_ENOMEM;
}

[[nodiscard]] sm_status_t sm_set_snd_dev(int capture_dev, int playback_dev)
{
	sm_status_t st;
	SoundPort* old;
	{
		std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
		// Kept for sm_conf_connect and sm_set_null_snd_dev, which open with the devices chosen
		// last.
		g_capDev = capture_dev;
		g_playDev = playback_dev;
		old = takeSlot();
	}
	SoundPort::destroy(old);
	{
		std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
		// Another thread may have filled the slot while the mutex was free; its port stays and
		// counts as success.
		st = g_slot.load() ? SM_SUCCESS : openBridgeDevice(false, capture_dev, playback_dev);
	}
	if (st == SM_SUCCESS)
		tellProgram(1);
	return st;
}

[[nodiscard]] sm_status_t sm_set_null_snd_dev()
{
	sm_status_t st;
	SoundPort* old;
	{
		std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
		old = takeSlot();
	}
	bool hadDevice = old != nullptr;
	SoundPort::destroy(old);
	{
		std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
		st = g_slot.load() ? SM_SUCCESS : openBridgeDevice(true, g_capDev, g_playDev);
	}
	if (hadDevice)
		tellProgram(0);
	return st;
}

void sm_close_snd_dev()
{
	SoundPort* old;
	{
		std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
		old = takeSlot();
	}
	bool hadDevice = old != nullptr;
	SoundPort::destroy(old);
	if (hadDevice)
		tellProgram(0);
}

void sm_media_shutdown()
{
	SoundPort* old;
	{
		std::lock_guard<std::recursive_mutex> lock(g_slotMutex);
		old = takeSlot();
	}
	SoundPort::destroy(old);
	// The sound port goes first because it plays from the bridge. With g_conf null again, a later
	// sm_conf() makes a new bridge from the settings of that time.
	std::lock_guard<std::mutex> lock(g_confMutex);
	// The slot's port no longer reads the bridge; a pass may still hold
	// the bridge through it.
	MediaEngine::get().retire(g_conf);
	g_conf = nullptr;
}

void sm_conf_forget_port(const MediaPort* port)
{
	// Looks at g_conf directly: sm_conf() would make a bridge just to forget a port, and would
	// lock this non-recursive mutex a second time.
	std::lock_guard<std::mutex> lock(g_confMutex);
	if (g_conf)
		g_conf->forgetPort(port);
}
