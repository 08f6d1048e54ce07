#pragma once
// The board form of the mixer seam: ALSA simple playback elements, with a
// mixer handle of its own for each call.
#include "platform/Mixer.h"

class AlsaMixer : public platform::Mixer {
public:
	platform::MixerResult setPlaybackVolume(const std::string& card, const std::string& element, int channel,
						long value) override;
	platform::MixerResult setEnumItem(const std::string& card, const std::string& element,
					  unsigned item) override;

	// The mixer in force: the installed one (tests, host set-ups), else ALSA.
	static platform::Mixer& inForce();
};
