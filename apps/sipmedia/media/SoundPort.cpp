#include "media/SoundPort.h"

#include "media/KorvaneMedia.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <time.h>

namespace {

// Every live sound port, for releaseEverywhere.
std::mutex g_portsMutex;
std::vector<SoundPort*> g_ports;

int64_t monoNs()
{
	timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Interleaved `from` channels to `to` channels, `frames` sample frames.
void convertChannels(const int16_t* in, unsigned from, int16_t* out, unsigned to, unsigned frames)
{
	if (from == to) {
		memcpy(out, in, size_t(frames) * from * sizeof(int16_t));
		return;
	}
	for (unsigned f = 0; f < frames; ++f) {
		int32_t sum = 0;
		for (unsigned c = 0; c < from; ++c)
			sum += in[f * from + c];
		int16_t mono = int16_t(sum / int32_t(from));
		for (unsigned c = 0; c < to; ++c)
			out[f * to + c] = from == 1 ? in[f] : mono;
	}
}

}  // namespace

class SoundPort::CardWatch : public MediaEngineSource {
public:
	explicit CardWatch(SoundPort& p) : p_(p) {}
	void onReadable() override { p_.onCardReady(); }

private:
	SoundPort& p_;
};

SoundPort::SoundPort(const Config& cfg) : cfg_(cfg) {}

sm_status_t SoundPort::create(const Config& cfg, SoundPort** out)
{
	if (!out || cfg.format.channelCount == 0 || cfg.format.clockRate == 0 || cfg.format.samplesPerFrame == 0 ||
	    cfg.format.samplesPerFrame % cfg.format.channelCount != 0 || cfg.format.bitsPerSample != 16)
		return SM_EINVAL;
	if (!(cfg.dir & SM_MEDIA_DIR_ENCODING_DECODING))
		return SM_EINVAL;
	std::unique_ptr<SoundPort> sp(new SoundPort(cfg));
	{
		std::lock_guard<std::mutex> lock(g_portsMutex);
		g_ports.push_back(sp.get());
	}
	const MediaFormat& fmt = cfg.format;
	if (!cfg.noDevice) {
		sm_status_t st = SM_SUCCESS;
		if (cfg.dir & SM_MEDIA_DIR_DECODING) {
			const char* name = media_sound_device_name(cfg.playbackDev);
			if (!name)
				return SM_MEDIA_EAUD_INVDEV;
			sp->play_ = media_open_sound_device(name, false, fmt, st);
			if (!sp->play_)
				return st ? st : SM_MEDIA_EAUD_SYSERR;
		}
		if (cfg.dir & SM_MEDIA_DIR_ENCODING) {
			const char* name = media_sound_device_name(cfg.captureDev);
			if (!name)
				return SM_MEDIA_EAUD_INVDEV;
			sp->cap_ = media_open_sound_device(name, true, fmt, st);
			if (!sp->cap_)
				return st ? st : SM_MEDIA_EAUD_SYSERR;
		}
	}
	// Room for a port of up to two channels more than the device.
	size_t room = size_t(fmt.samplesPerFrame / fmt.channelCount) * 8;
	sp->portBuf_.assign(room, 0);
	sp->devBuf_.assign(room, 0);
	sp->capBuf_.assign(room, 0);
	sp->capPortBuf_.assign(room, 0);
	sp->period_ = int64_t(fmt.ptimeUsec()) * 1000;
	if (cfg.ownThread) {
		if (sp->play_) {
			sp->npfds_ = sp->play_->pollDescriptors(sp->pfds_, kMaxPollFds);
			for (int i = 0; i < sp->npfds_; ++i)
				sp->watch_[i] = std::make_unique<CardWatch>(*sp);
		}
		if (!MediaEngine::get().addClock(sp.get())) {
			sp->npfds_ = 0;
			return SM_ETOOMANY;
		}
		// The card is listened to from the first frame on, a period from
		// now, like any other port.
		sp->clocked_ = true;
	}
	*out = sp.release();
	return SM_SUCCESS;
}

SoundPort::~SoundPort()
{
	{
		std::lock_guard<std::mutex> lock(g_portsMutex);
		g_ports.erase(std::remove(g_ports.begin(), g_ports.end(), this), g_ports.end());
	}
	if (clocked_ && !closed_) {
		MediaEngine::get().removeClock(this);
		watchCard(false);
	}
}

void SoundPort::destroy(SoundPort* snd)
{
	if (!snd)
		return;
	std::unique_ptr<SoundDevice> play;
	std::unique_ptr<SoundDevice> cap;
	{
		// Waits for a frame of this port under way, no longer: from then
		// on the media thread finds it closed.
		std::lock_guard<std::mutex> lock(snd->mutex_);
		snd->port_ = nullptr;
		snd->closed_ = true;
		// The card's descriptors leave the loop before they close: a
		// number used again must not reach this port's watch.
		for (int i = 0; i < snd->npfds_; ++i)
			MediaEngine::get().remove(snd->pfds_[i].fd, snd->watch_[i].get());
		play = std::move(snd->play_);
		cap = std::move(snd->cap_);
	}
	// Closed here, out of the lock the media thread takes, and before the
	// return: the device is free for the next port at once (a card opens
	// once at a time).
	play.reset();
	cap.reset();
	if (snd->clocked_)
		MediaEngine::get().removeClock(snd);
	MediaEngine::get().retire(snd);
}

unsigned SoundPort::releaseEverywhere(const MediaPort* port)
{
	unsigned held = 0;
	std::lock_guard<std::mutex> lock(g_portsMutex);
	for (SoundPort* sp : g_ports) {
		std::lock_guard<std::mutex> portLock(sp->mutex_);
		if (sp->port_ == port) {
			sp->port_ = nullptr;
			++held;
		}
	}
	return held;
}

void SoundPort::watchCard(bool on)
{
	if (watching_ == on)
		return;
	watching_ = on;
	for (int i = 0; i < npfds_; ++i) {
		if (on)
			MediaEngine::get().add(pfds_[i].fd, watch_[i].get(), uint32_t(pfds_[i].events));
		else
			MediaEngine::get().remove(pfds_[i].fd, watch_[i].get());
	}
}

void SoundPort::onCardReady()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (closed_)
		return;
	// The device reads its own descriptors' meaning (and clears its timer
	// queue, for those that have one) from their revents.
	for (int i = 0; i < npfds_; ++i)
		pfds_[i].revents = 0;
	if (poll(pfds_, nfds_t(npfds_), 0) < 0)
		return;
	unsigned short rev = play_->pollEvents(pfds_, npfds_);
	const unsigned frames = cfg_.format.samplesPerFrame / cfg_.format.channelCount;
	if ((rev & (POLLOUT | POLLERR)) && play_->writable() >= long(frames))
		MediaEngine::get().dueNow(this);
}

sm_status_t SoundPort::connect(MediaPort* port)
{
	if (!port)
		return SM_EINVAL;
	const MediaFormat& pf = port->format();
	if (pf.clockRate != cfg_.format.clockRate)
		return SM_MEDIA_ECLOCKRATE;
	if (pf.bitsPerSample != 16 || pf.channelCount == 0 || pf.channelCount > 8 ||
	    pf.samplesPerFrame / pf.channelCount != cfg_.format.samplesPerFrame / cfg_.format.channelCount)
		return SM_EINVAL;
	{
		std::lock_guard<std::mutex> lock(mutex_);
		port_ = port;
	}
	if (clocked_)
		MediaEngine::get().wakeClocks();
	return SM_SUCCESS;
}

sm_status_t SoundPort::disconnect()
{
	std::lock_guard<std::mutex> lock(mutex_);
	port_ = nullptr;
	return SM_SUCCESS;
}

MediaPort* SoundPort::connectedPort() const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return port_;
}

void SoundPort::fail()
{
	if (!failed_.exchange(true))
		media_sound_failed();
}

void SoundPort::tick()
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!closed_)
		tickLocked();
}

void SoundPort::tickLocked()
{
	ticks_.fetch_add(1, std::memory_order_relaxed);
	mayIdle_.store(false, std::memory_order_relaxed);
	if (failed_.load(std::memory_order_relaxed))
		return;
	const MediaFormat& fmt = cfg_.format;
	const unsigned frames = fmt.samplesPerFrame / fmt.channelCount;
	const unsigned portCh = port_ ? port_->format().channelCount : fmt.channelCount;

	MediaFrame played;
	if (cfg_.dir & SM_MEDIA_DIR_DECODING) {
		played.buf = portBuf_.data();
		played.size = size_t(frames) * portCh * sizeof(int16_t);
		if (port_)
			port_->getFrame(played);
		if (played.type == MediaFrameType::Audio)
			convertChannels(portBuf_.data(), portCh, devBuf_.data(), fmt.channelCount, frames);
		else
			memset(devBuf_.data(), 0, size_t(frames) * fmt.channelCount * sizeof(int16_t));
	}

	MediaFrame captured;
	if (cfg_.dir & SM_MEDIA_DIR_ENCODING) {
		captured.buf = capBuf_.data();
		captured.size = size_t(frames) * fmt.channelCount * sizeof(int16_t);
		captured.type = MediaFrameType::Audio;
		if (cap_ && cap_->read(capBuf_.data(), frames) == SoundIo::Failed) {
			fail();
			return;
		}
		if (!cap_)
			memset(capBuf_.data(), 0, captured.size);
	}

	if ((cfg_.dir & SM_MEDIA_DIR_ENCODING_DECODING) == SM_MEDIA_DIR_ENCODING_DECODING &&
	    !g_talkback_bail.load(std::memory_order_relaxed)) {
		MediaFrame out = played;
		out.buf = devBuf_.data();
		out.size = size_t(frames) * fmt.channelCount * sizeof(int16_t);
		talkback_callback(&out, size_t(frames) * fmt.channelCount, &captured);
	}

	if ((cfg_.dir & SM_MEDIA_DIR_DECODING) && play_) {
		switch (play_->write(devBuf_.data(), frames)) {
		case SoundIo::Underrun:
			underruns_.fetch_add(1, std::memory_order_relaxed);
			g_num_underflows.fetch_add(1, std::memory_order_relaxed);
			break;
		case SoundIo::Full:
			dropped_.fetch_add(1, std::memory_order_relaxed);
			break;
		case SoundIo::Failed:
			fail();
			return;
		default:
			break;
		}
	}
	if (played.type == MediaFrameType::Audio) {
		audio_.fetch_add(1, std::memory_order_relaxed);
		if (firstAudioNs_.load(std::memory_order_relaxed) == 0)
			firstAudioNs_.store(monoNs(), std::memory_order_relaxed);
		mayIdle_.store(false, std::memory_order_relaxed);
	} else {
		mayIdle_.store(cfg_.dir == SM_MEDIA_DIR_DECODING && (!port_ || port_->mayIdle()),
			       std::memory_order_relaxed);
	}

	if ((cfg_.dir & SM_MEDIA_DIR_ENCODING) && port_) {
		convertChannels(capBuf_.data(), fmt.channelCount, capPortBuf_.data(), portCh, frames);
		MediaFrame toPort;
		toPort.type = MediaFrameType::Audio;
		toPort.buf = capPortBuf_.data();
		toPort.size = size_t(frames) * portCh * sizeof(int16_t);
		port_->putFrame(toPort);
	}
}

bool SoundPort::audioWaiting() const
{
	// Busy connecting: the next wake-up or beat will tell.
	std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
	if (!lock.owns_lock())
		return true;
	return port_ && port_->audioWaiting();
}

// After a frame: whether to stop ticking until a stream has audio.
bool SoundPort::sleepNow()
{
	if (!mayIdle_.load(std::memory_order_relaxed)) {
		emptyRun_ = 0;
		return false;
	}
	// Nothing to play for a while. A wake-up that brings nothing for us
	// sleeps again at once.
	if (++emptyRun_ < kIdleFrames)
		return false;
	emptyRun_ = kIdleFrames;
	if (play_)
		play_->stop();
	sleeps_.fetch_add(1, std::memory_order_relaxed);
	return true;
}

int64_t SoundPort::onDue(int64_t dueNs, int64_t nowNs)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (closed_)
		return 0;
	if (cardPaced()) {
		// The card asks for frames; audio arriving tops it up. Either
		// way a frame is written only when there is room for it.
		if (failed_.load(std::memory_order_relaxed))
			return 0;
		watchCard(true);
		const unsigned frames = cfg_.format.samplesPerFrame / cfg_.format.channelCount;
		if (play_->writable() < long(frames))
			return 0;
		tickLocked();
		if (failed_.load(std::memory_order_relaxed) || sleepNow())
			watchCard(false);
		return 0;
	}
	tickLocked();
	if (sleepNow())
		return 0;
	int64_t next = dueNs + period_;
	if (nowNs - next > 5 * period_)
		next = nowNs;  // stalled for long: do not race to catch up
	return next;
}

SoundPortStats SoundPort::stats() const
{
	SoundPortStats s;
	s.ticks = ticks_.load();
	s.sleeps = sleeps_.load();
	s.audioFrames = audio_.load();
	s.underruns = underruns_.load();
	s.dropped = dropped_.load();
	s.firstAudioNs = firstAudioNs_.load();
	s.failed = failed_.load();
	return s;
}

[[nodiscard]] sm_status_t media_snd_port_connect(SoundPort* snd, MediaPort* port)
{
	return snd ? snd->connect(port) : SM_EINVAL;
}

sm_status_t media_snd_port_disconnect(SoundPort* snd)
{
	return snd ? snd->disconnect() : SM_EINVAL;
}

[[nodiscard]] sm_status_t media_snd_port_destroy(SoundPort* snd)
{
	if (!snd)
		return SM_EINVAL;
	SoundPort::destroy(snd);
	return SM_SUCCESS;
}
