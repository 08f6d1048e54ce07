/*
 * Mixes mono audio between numbered slots, where a matrix of flags says which slot feeds which.
 * Slot 0 is the bridge's own master port: a frame put there is kept by record(), and a frame
 * fetched from there runs mix(), which pulls from the sources, sums for each sink and pushes the
 * results out. The bridge therefore has no clock of its own and moves one frame for each fetch.
 * One mutex covers the slots and the mixing buffers, so ports are added, removed and connected
 * between passes, not during one.
 */
#include "media/ConferenceBridge.h"

#include "media/MediaEngine.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <re.h>
#include <rem.h>
}

namespace {

// A port of another clock rate seen at the bridge's: librem's FIR
// resampler each way, state kept here so that no frame allocates.
class ResamplePort : public MediaPort {
public:
	// `inner` is only referenced and must outlive this adapter. tmp_ takes the longer of the two
	// frames: with 20 ms at 48000 Hz inside and 16000 Hz outside, buf_ holds 960 samples and tmp_
	// 960, of which 320 go out. Both buffers serve both directions, which works because the bridge
	// calls getFrame() and putFrame() in turn under its mutex.
	ResamplePort(MediaPort& inner, const MediaFormat& outer)
		: MediaPort(inner.name(), outer), inner_(inner), buf_(inner.format().samplesPerFrame, 0),
		  tmp_(std::max(inner.format().samplesPerFrame, outer.samplesPerFrame), 0)
	{
		auresamp_init(&down_);
		auresamp_init(&up_);
		ok_ = auresamp_setup(&down_, inner.format().clockRate, 1, outer.clockRate, 1) == 0 &&
		      auresamp_setup(&up_, outer.clockRate, 1, inner.format().clockRate, 1) == 0;
	}
	bool ok() const { return ok_; }

	[[nodiscard]] sm_status_t getFrame(MediaFrame& frame) override
	{
		MediaFrame in;
		in.buf = buf_.data();
		in.size = buf_.size() * sizeof(int16_t);
		inner_.getFrame(in);
		frame.type = in.type;
		if (in.type != MediaFrameType::Audio)
			return SM_SUCCESS;
		// librem wants room for the input's length even going down.
		size_t outc = tmp_.size();
		// `outc` goes in as the room in tmp_ and comes back as the samples written. Too few for a
		// whole frame counts as no audio, so the bridge does not mix a partly filled frame.
		if (auresamp(&down_, tmp_.data(), &outc, buf_.data(), buf_.size()) != 0 ||
		    outc < format_.samplesPerFrame) {
			frame.type = MediaFrameType::None;
			return SM_SUCCESS;
		}
		memcpy(frame.buf, tmp_.data(), format_.frameBytes());
		frame.size = format_.frameBytes();
		return SM_SUCCESS;
	}

	sm_status_t putFrame(const MediaFrame& frame) override
	{
		MediaFrame out;
		out.buf = buf_.data();
		out.size = buf_.size() * sizeof(int16_t);
		out.type = MediaFrameType::None;
		if (frame.type == MediaFrameType::Audio && frame.buf) {
			size_t outc = tmp_.size();
			if (auresamp(&up_, tmp_.data(), &outc, static_cast<const int16_t*>(frame.buf),
				     format_.samplesPerFrame) == 0 &&
			    outc >= buf_.size()) {
				memcpy(buf_.data(), tmp_.data(), buf_.size() * sizeof(int16_t));
				out.type = MediaFrameType::Audio;
			}
		}
		// Passed on even without audio, as type None, so that the inner port still gets its call
		// for every frame.
		return inner_.putFrame(out);
	}

	bool mayIdle() const override { return inner_.mayIdle(); }

private:
	MediaPort& inner_;
	std::vector<int16_t> buf_;
	std::vector<int16_t> tmp_;
	struct auresamp down_ {}, up_ {};  // inner to bridge, bridge to inner
	bool ok_ = false;
};

}  // namespace

class ConferenceBridge::Master : public MediaPort {
public:
	Master(ConferenceBridge& b, const MediaFormat& fmt) : MediaPort("Master/sound", fmt), b_(b) {}
	[[nodiscard]] sm_status_t getFrame(MediaFrame& frame) override { return b_.mix(frame); }
	sm_status_t putFrame(const MediaFrame& frame) override { return b_.record(frame); }
	bool mayIdle() const override { return b_.mayIdle(); }

private:
	ConferenceBridge& b_;
};

// Buffers and flag rows get their full size here, so a mixing pass need not allocate. Slot 0 is
// taken by the master from the start and is not given up.
ConferenceBridge::ConferenceBridge(unsigned maxSlots, const MediaFormat& format) : format_(format)
{
	slots_.resize(maxSlots);
	for (Slot& s : slots_) {
		s.to.assign(maxSlots, false);
		s.rx.assign(format.samplesPerFrame, 0);
	}
	acc_.assign(format.samplesPerFrame, 0);
	out_.assign(format.samplesPerFrame, 0);
	master_ = std::make_unique<Master>(*this, format);
	slots_[0].port = master_.get();
	slots_[0].original = master_.get();
}

ConferenceBridge::~ConferenceBridge() = default;

sm_status_t ConferenceBridge::create(unsigned maxSlots, const MediaFormat& format, ConferenceBridge** out)
{
	// Slot 0 belongs to the master, so two slots are the least that leave room for a port.
	if (!out || maxSlots < 2 || format.channelCount != 1 || format.samplesPerFrame == 0)
		return SM_EINVAL;
	*out = new ConferenceBridge(maxSlots, format);
	return SM_SUCCESS;
}

MediaPort* ConferenceBridge::masterPort()
{
	return master_.get();
}

// Call with mutex_ held, since it reads the slot's port. An empty slot counts as invalid.
bool ConferenceBridge::validSlot(int slot) const
{
	return slot >= 0 && size_t(slot) < slots_.size() && slots_[size_t(slot)].port;
}

sm_status_t ConferenceBridge::addPort(MediaPort* port, int* slot)
{
	if (!port || !slot)
		return SM_EINVAL;
	const MediaFormat& f = port->format();
	// Every pass moves exactly one frame per port, so the frame lengths in time must agree. Clock
	// rates may differ: 20 ms is 160 samples at 8000 Hz and 320 at 16000 Hz, which the adapter
	// converts.
	if (f.channelCount != 1 || f.ptimeUsec() != format_.ptimeUsec())
		return SM_EINVAL;
	std::unique_ptr<MediaPort> adapter;
	if (f.clockRate != format_.clockRate) {
		auto rs = std::make_unique<ResamplePort>(*port, format_);
		if (!rs->ok())
			return SM_MEDIA_ECLOCKRATE;
		adapter = std::move(rs);
	}
	std::lock_guard<std::mutex> lock(mutex_);
	for (size_t i = 1; i < slots_.size(); ++i) {
		if (!slots_[i].port) {
			slots_[i].adapter = std::move(adapter);
			slots_[i].port = slots_[i].adapter ? slots_[i].adapter.get() : port;
			slots_[i].original = port;
			// Both the row (whom the slot feeds) and the column (who feeds it) are cleared, so a
			// new port starts with no connections.
			std::fill(slots_[i].to.begin(), slots_[i].to.end(), false);
			for (Slot& s : slots_)
				s.to[i] = false;
			*slot = int(i);
			return SM_SUCCESS;
		}
	}
	return SM_ETOOMANY;
}

sm_status_t ConferenceBridge::removePort(int slot)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (slot <= 0 || !validSlot(slot))
		return SM_EINVAL;
	clearSlot(size_t(slot));
	return SM_SUCCESS;
}

// Clears every slot that holds `port`, as addPort() does not stop a port from being added twice.
// It compares `original`, because `port` may be the resampling adapter.
void ConferenceBridge::forgetPort(const MediaPort* port)
{
	std::lock_guard<std::mutex> lock(mutex_);
	for (size_t i = 1; i < slots_.size(); ++i)
		if (slots_[i].port && slots_[i].original == port)
			clearSlot(i);
}

// Call with mutex_ held. The slot's pointer is dropped before the adapter it may point to is
// freed.
void ConferenceBridge::clearSlot(size_t slot)
{
	Slot& s = slots_[slot];
	s.port = nullptr;
	s.original = nullptr;
	s.adapter.reset();
	std::fill(s.to.begin(), s.to.end(), false);
	for (Slot& o : slots_)
		o.to[slot] = false;
}

sm_status_t ConferenceBridge::connect(int source, int sink)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!validSlot(source) || !validSlot(sink))
		return SM_EINVAL;
	// A slot may be connected to itself, but mix() passes over that pair.
	slots_[size_t(source)].to[size_t(sink)] = true;
	// A sound port that slept on an idle bridge has work again.
	MediaEngine::get().wakeClocks();
	return SM_SUCCESS;
}

sm_status_t ConferenceBridge::disconnect(int source, int sink)
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!validSlot(source) || !validSlot(sink))
		return SM_EINVAL;
	slots_[size_t(source)].to[size_t(sink)] = false;
	return SM_SUCCESS;
}

bool ConferenceBridge::mayIdle() const
{
	// Any port that plays on its own or must send on time keeps the
	// bridge's clock going.
	std::lock_guard<std::mutex> lock(mutex_);
	for (size_t i = 1; i < slots_.size(); ++i)
		if (slots_[i].port && !slots_[i].port->mayIdle())
			return false;
	return true;
}

bool ConferenceBridge::connected(int source, int sink) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	return validSlot(source) && validSlot(sink) && slots_[size_t(source)].to[size_t(sink)];
}

MediaPort* ConferenceBridge::portAt(int slot) const
{
	std::lock_guard<std::mutex> lock(mutex_);
	if (!validSlot(slot))
		return nullptr;
	// Hands back the port that was given to addPort(), not the adapter in front of it.
	return slot == 0 ? slots_[0].port : slots_[size_t(slot)].original;
}

sm_status_t ConferenceBridge::record(const MediaFrame& frame)
{
	std::lock_guard<std::mutex> lock(mutex_);
	Slot& s0 = slots_[0];
	// A missing or short frame marks the slot silent instead of leaving older samples to be mixed.
	// Of two frames recorded before a pass, the later one counts.
	s0.rxAudio = frame.type == MediaFrameType::Audio && frame.buf &&
		     frame.size >= format_.samplesPerFrame * sizeof(int16_t);
	if (s0.rxAudio)
		memcpy(s0.rx.data(), frame.buf, format_.samplesPerFrame * sizeof(int16_t));
	return SM_SUCCESS;
}

sm_status_t ConferenceBridge::mix(MediaFrame& frame)
{
	const size_t n = format_.samplesPerFrame;
	std::lock_guard<std::mutex> lock(mutex_);
	// Take one frame from every port that feeds anyone.
	for (size_t i = 1; i < slots_.size(); ++i) {
		Slot& s = slots_[i];
		s.rxAudio = false;
		// A port connected to nobody is not asked for a frame in this pass.
		if (!s.port || std::find(s.to.begin(), s.to.end(), true) == s.to.end())
			continue;
		MediaFrame f;
		f.buf = s.rx.data();
		f.size = n * sizeof(int16_t);
		s.port->getFrame(f);
		s.rxAudio = f.type == MediaFrameType::Audio;
	}
	// Mix for each sink; slot 0's mix is the frame to play.
	frame.type = MediaFrameType::None;
	for (size_t k = 0; k < slots_.size(); ++k) {
		if (!slots_[k].port)
			continue;
		bool any = false;
		// The sum starts anew for each sink, since every sink has its own set of sources.
		std::fill(acc_.begin(), acc_.end(), 0);
		for (size_t i = 0; i < slots_.size(); ++i) {
			const Slot& s = slots_[i];
			// Leaving out i == k keeps a party from hearing itself.
			if (i == k || !s.port || !s.to[k] || !s.rxAudio)
				continue;
			any = true;
			for (size_t j = 0; j < n; ++j)
				acc_[j] += s.rx[j];
		}
		// The master's mix goes straight into the caller's buffer, which needs room for n samples.
		// The other sinks share out_, which the next sink with audio overwrites. Clamping happens
		// once, after all sources are summed: 30000 + 10000 gives 32767 and does not wrap to a
		// negative value.
		int16_t* dst = k == 0 ? static_cast<int16_t*>(frame.buf) : out_.data();
		if (any)
			for (size_t j = 0; j < n; ++j)
				dst[j] = int16_t(std::clamp<int32_t>(acc_[j], -32768, 32767));
		if (k == 0) {
			if (any) {
				frame.type = MediaFrameType::Audio;
				frame.size = n * sizeof(int16_t);
			}
			continue;
		}
		// A port fed by nobody still gets silence, so a call keeps
		// sending on time.
		MediaFrame f;
		// With None the buffer may still hold an earlier sink's samples, so the type decides, not
		// the contents.
		f.type = any ? MediaFrameType::Audio : MediaFrameType::None;
		f.buf = out_.data();
		f.size = n * sizeof(int16_t);
		slots_[k].port->putFrame(f);
	}
	// Slot 0's recording is used once.
	slots_[0].rxAudio = false;
	return SM_SUCCESS;
}
