/*
 * Runs one output's playback port from creation to destruction. CreateSoundPort picks the audio
 * format from the codec, SoundPortAttach connects a stream to the port, and SoundPortDisconnect or
 * SoundPortDestroy ends it, after which another codec can be used. mutex_ guards the sound port
 * through these steps, while the priority, its time stamp and the codec are atomics that their
 * getters read without the lock.
 */
#include "PortController.h"

#include "KorvaneShared.h"
#include "SipLog.h"
#include "VolumeController.h"
#include "media/SoundPort.h"
#include "LogSink.h"

#include <chrono>
#include <cstdio>
#include <iostream>

namespace {
const ModuleLog kLog{"paging"};
}  // namespace

namespace {

const char* const kSender = "PortController";

// vs matters for port 1 alone: with it, port 1 gets CH2, the same element as port 2.
const char* elementFor(unsigned port, bool vs)
{
	switch (port) {
	case 1:
		return vs ? "CH2" : "CH1";
	case 2:
		return "CH2";
	case 3:
		return "CH3";
	case 4:
		return "CH4";
	default:
		kLog.eprintf("HD_ASSERT: %s", "Unsupported port number...\n");
		std::fflush(stderr);
		return "UNKNOWN";
	}
}

struct CodecFormat {
	unsigned rate;
	unsigned channels;
	unsigned samplesPerFrame;
	const char* line;
};

const CodecFormat* formatFor(CodecType ct)
{
	// samplesPerFrame counts the samples of all channels in 20 ms: 48000 * 2 / 50 = 1920 for Opus,
	// 16000 / 50 = 320 for G722, 8000 / 50 = 160 for G711. The rows are static, so the returned
	// pointer stays valid after the call.
	static const CodecFormat opus{48000, 2, 1920, "Creating OPUS SoundPort"};
	static const CodecFormat g722{16000, 1, 320, "Creating G722 SoundPort"};
	static const CodecFormat g711{8000, 1, 160, "Creating G711 SoundPort"};
	switch (ct) {
	case CODEC_OPUS:
		return &opus;
	case CODEC_G722:
		return &g722;
	case CODEC_G711:
		return &g711;
	default:
		return nullptr;
	}
}

}  // namespace

PortController::PortController(unsigned port, int cdev, int pdev, bool vs, platform::Clock& clock)
	: capture_device(cdev), playback_device(pdev), priority(LOWEST_PRIORITY), clock_(&clock)
{
	volumeController = std::make_unique<VolumeController>("default", elementFor(port, vs));
	changeTimestamp = now().u64;
}

PortController::~PortController()
{
	std::lock_guard lock(mutex_);
	if (snd_port) {
		// Nothing is left to do when it fails.
		(void)media_snd_port_disconnect(snd_port);
		(void)media_snd_port_destroy(snd_port);
	}
}

PortTimestamp PortController::now() const
{
	const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now().time_since_epoch());
	return {static_cast<uint64_t>(ns.count())};
}

PortTimestamp PortController::SetPriority(unsigned p)
{
	// One clock reading serves both the stored stamp and the returned one, so the owner's later
	// LogPriority call shows the time of the change, not of the logging.
	const PortTimestamp t = now();
	priority = p;
	changeTimestamp = t.u64;
	return t;
}

void PortController::LogPriority(unsigned p, PortTimestamp t)
{
	// The two numbers are 32-bit words, not seconds and a fraction: 5000000000 ns is 1 *
	// 4294967296 + 705032704 and shows as 1.705032704.
	kLog.out() << "SetPriority" << ": priority = " << p << "   time = " << t.hi() << "." << t.lo() << std::endl;
}

SoundPort* PortController::GetSoundPort() const
{
	std::lock_guard lock(mutex_);
	return snd_port;
}

sm_status_t PortController::CreateSoundPort(CodecType ct)
{
	std::lock_guard lock(mutex_);
	// The existing port keeps its format even when ct names another codec; to change codec,
	// destroy the port first.
	if (snd_port) {
		sm_log(3, kSender, "SoundPort already exists");
		return SM_SUCCESS;
	}
	codec_type = ct;
	const CodecFormat* f = formatFor(ct);
	if (!f) {
		kLog.eprintf("HD_ASSERT: %s", "Not a valid codec...\n");
		std::fflush(stderr);
		return SM_SUCCESS;
	}
	sm_log(3, kSender, "%s", f->line);
	SoundPort::Config cfg;
	cfg.playbackDev = playback_device;
	cfg.dir = SM_MEDIA_DIR_DECODING;
	cfg.format.clockRate = f->rate;
	cfg.format.channelCount = f->channels;
	cfg.format.samplesPerFrame = f->samplesPerFrame;
	cfg.format.bitsPerSample = 16;
	SoundPort* created = nullptr;
	sm_status_t st = SoundPort::create(cfg, &created);
	if (st != SM_SUCCESS) {
		sm_perror(kSender, "Failed to create sound port", st);
		return st;
	}
	snd_port = created;
	sm_log(3, kSender, "%s: Created Sound Port %p", "CreateSoundPort", static_cast<void*>(created));
	return SM_SUCCESS;
}

sm_status_t PortController::SoundPortAttach(MediaPort* stream_port)
{
	std::lock_guard lock(mutex_);
	sm_log(3, kSender, "Stream Port %s: Connecting to Sound Port %p", stream_port ? stream_port->name() : "(none)",
	       static_cast<void*>(snd_port));
	// Without a stream or a sound port nothing is connected and the caller gets SM_EINVAL.
	sm_status_t st = stream_port && snd_port ? media_snd_port_connect(snd_port, stream_port) : SM_EINVAL;
	if (st != SM_SUCCESS)
		sm_perror(kSender, "Error: pjmedia_snd_port_connect failed", st);
	return st;
}

sm_status_t PortController::SoundPortDisconnect()
{
	std::lock_guard lock(mutex_);
	if (!snd_port)
		return SM_SUCCESS;
	sm_log(3, kSender, "  Disconnecting PJMEDIA Sound Port %p", static_cast<void*>(snd_port));
	sm_status_t st = media_snd_port_disconnect(snd_port);
	// Returning here leaves snd_port and codec_type as they were, so the disconnect can be tried
	// again.
	if (st != SM_SUCCESS) {
		sm_perror(kSender, "Unable to disconnect sound port", st);
		return st;
	}
	st = destroyLocked();
	if (st != SM_SUCCESS)
		sm_perror(kSender, "Unable to destroy sound port", st);
	return st;
}

sm_status_t PortController::SoundPortDestroy()
{
	std::lock_guard lock(mutex_);
	return destroyLocked();
}

// The caller must hold mutex_. SoundPortDisconnect calls this and not SoundPortDestroy, because
// one thread must not lock a std::mutex twice.
sm_status_t PortController::destroyLocked()
{
	codec_type = CODEC_NONE;
	if (!snd_port)
		return SM_SUCCESS;
	sm_log(3, kSender, "  Destroying PJMEDIA Sound Port %p", static_cast<void*>(snd_port));
	sm_status_t st = media_snd_port_destroy(snd_port);
	if (st != SM_SUCCESS)
		sm_perror(kSender, "Unable to destroy sound port", st);
	// The port is gone for us either way: never destroy it twice.
	snd_port = nullptr;
	return st;
}

void PortController::SetBaseVolume(int bV)
{
	volumeController->SetBaseVolume(bV);
}

int PortController::GetBaseVolume() const
{
	return volumeController->GetBaseVolume();
}
