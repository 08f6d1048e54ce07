#pragma once
// Playback elements of a sound card's mixer. The board form (ALSA) lives
// with the code that links ALSA; the in-memory form stands in on hosts,
// which have no sound card.
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

namespace platform {

enum class MixerResult {
	Done,        // the volume was set
	OutOfRange,  // outside the element's playback range: nothing set
	NoElement,   // no such card or element: nothing set
};

class Mixer {
public:
	// Channel value that sets every channel of the element.
	static constexpr int AllChannels = -1000;

	virtual ~Mixer() = default;
	// Sets the raw playback volume of one channel (an ALSA channel id) or of
	// AllChannels of the simple element (name, index 0) on the card.
	virtual MixerResult setPlaybackVolume(const std::string& card, const std::string& element,
					      int channel, long value) = 0;
	// Selects item `item` of the enumerated element (name, index 0) on
	// channel 0, as codec routing switches are set.
	virtual MixerResult setEnumItem(const std::string& card, const std::string& element, unsigned item)
	{
		(void)card;
		(void)element;
		(void)item;
		return MixerResult::NoElement;
	}
	// Sets the playback switch of every channel of the element.
	virtual MixerResult setPlaybackSwitch(const std::string& card, const std::string& element, bool on)
	{
		(void)card;
		(void)element;
		(void)on;
		return MixerResult::NoElement;
	}
	// Sets one channel (or AllChannels) to the volume step of `centiDb`
	// hundredths of a dB, the next higher step when none matches exactly.
	virtual MixerResult setPlaybackDb(const std::string& card, const std::string& element, int channel,
					  long centiDb)
	{
		(void)card;
		(void)element;
		(void)channel;
		(void)centiDb;
		return MixerResult::NoElement;
	}
};

// The mixer a test or a host set-up installed; nullptr when none is, and the
// caller then uses the board form.
Mixer* installedMixer();
// nullptr removes the installed one.
void setMixer(Mixer* m);

// Elements exist once added; every set is recorded in order.
class MemoryMixer : public Mixer {
public:
	struct Write {
		std::string card;
		std::string element;
		int channel;
		long value;
		bool operator==(const Write&) const = default;
	};

	void addElement(const std::string& card, const std::string& element, long min, long max);
	MixerResult setPlaybackVolume(const std::string& card, const std::string& element, int channel,
				      long value) override;
	// Enumerated elements exist once set; each set is recorded as a write
	// on channel 0 with the item as value.
	MixerResult setEnumItem(const std::string& card, const std::string& element, unsigned item) override;
	// A switch is an element added with range 0..1; the write records 1
	// for on, on AllChannels.
	MixerResult setPlaybackSwitch(const std::string& card, const std::string& element, bool on) override;
	// In memory a step is one hundredth of a dB: the value is `centiDb`.
	MixerResult setPlaybackDb(const std::string& card, const std::string& element, int channel,
				  long centiDb) override
	{
		return setPlaybackVolume(card, element, channel, centiDb);
	}

	// The current value of a channel (0 when never set).
	long value(const std::string& card, const std::string& element, int channel) const;
	std::vector<Write> writes() const;
	// The values set on one element, in order.
	std::vector<long> values(const std::string& card, const std::string& element) const;
	void clearWrites();

private:
	struct Element {
		long min = 0;
		long max = 0;
		std::map<int, long> channels;
	};
	mutable std::mutex mutex_;
	std::map<std::pair<std::string, std::string>, Element> elements_;
	std::vector<Write> writes_;
};

class ScopedMixer {
public:
	explicit ScopedMixer(Mixer& m) { setMixer(&m); }
	~ScopedMixer() { setMixer(nullptr); }
	ScopedMixer(const ScopedMixer&) = delete;
	ScopedMixer& operator=(const ScopedMixer&) = delete;
};

}  // namespace platform
