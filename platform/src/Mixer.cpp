/*
 * Holds the process-wide mixer pointer and an in-memory mixer that keeps element values and a log
 * of accepted writes instead of driving a sound card. The setters store a value and append to the
 * log under one mutex; value() reads the stored state, while values() and writes() read the log.
 * setMixer() stores the bare pointer, so the installed object must outlive its use.
 */
#include "platform/Mixer.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<Mixer*> g_mixer{nullptr};
}  // namespace

Mixer* installedMixer()
{
	return g_mixer.load();
}

void setMixer(Mixer* m)
{
	g_mixer.store(m);
}

void MemoryMixer::addElement(const std::string& card, const std::string& element, long min, long max)
{
	std::lock_guard lock(mutex_);
	// Adding a known element again changes its range but keeps its channel values and the log.
	Element& e = elements_[{card, element}];
	e.min = min;
	e.max = max;
}

MixerResult MemoryMixer::setPlaybackVolume(const std::string& card, const std::string& element,
					   int channel, long value)
{
	std::lock_guard lock(mutex_);
	auto it = elements_.find({card, element});
	if (it == elements_.end())
		return MixerResult::NoElement;
	Element& e = it->second;
	if (value < e.min || value > e.max)
		return MixerResult::OutOfRange;
	if (channel == AllChannels) {
		// Channels stored singly are overwritten too; otherwise value() would find their old
		// numbers before it reaches its fallback.
		for (auto& [ch, v] : e.channels)
			v = value;
		e.channels[AllChannels] = value;
	} else {
		e.channels[channel] = value;
	}
	writes_.push_back({card, element, channel, value});
	return MixerResult::Done;
}

MixerResult MemoryMixer::setEnumItem(const std::string& card, const std::string& element, unsigned item)
{
	std::lock_guard lock(mutex_);
	// Unlike a volume, an item is not checked against a range, and an unknown element is created
	// here.
	elements_[{card, element}].channels[0] = item;
	writes_.push_back({card, element, 0, static_cast<long>(item)});
	return MixerResult::Done;
}

MixerResult MemoryMixer::setPlaybackSwitch(const std::string& card, const std::string& element, bool on)
{
	return setPlaybackVolume(card, element, AllChannels, on ? 1 : 0);
}

long MemoryMixer::value(const std::string& card, const std::string& element, int channel) const
{
	std::lock_guard lock(mutex_);
	auto it = elements_.find({card, element});
	if (it == elements_.end())
		return 0;
	auto ch = it->second.channels.find(channel);
	if (ch != it->second.channels.end())
		return ch->second;
	// After 5 for all channels and then 7 for channel 1, channel 1 reads 7 and channel 2 falls
	// back to 5.
	auto all = it->second.channels.find(AllChannels);
	return all != it->second.channels.end() ? all->second : 0;
}

std::vector<MemoryMixer::Write> MemoryMixer::writes() const
{
	std::lock_guard lock(mutex_);
	return writes_;
}

std::vector<long> MemoryMixer::values(const std::string& card, const std::string& element) const
{
	std::lock_guard lock(mutex_);
	std::vector<long> out;
	for (const auto& w : writes_)
		if (w.card == card && w.element == element)
			out.push_back(w.value);
	return out;
}

void MemoryMixer::clearWrites()
{
	std::lock_guard lock(mutex_);
	writes_.clear();
}

}  // namespace platform
