/*
 * Sets playback volumes and enumerated items on ALSA mixer controls, opening the card's mixer
 * afresh for each call. Both setters pass a lambda to withElement, which finds the element, runs
 * the lambda and cleans up. Callers reach a mixer through inForce, which prefers an installed one
 * over ALSA.
 */
#include "zeltadsp/AlsaMixer.h"

#include <alsa/asoundlib.h>

namespace {

// Runs `use` on the simple element (name, index 0) of the card's mixer,
// opened for this call only; NoElement when there is none.
template <class Use>
platform::MixerResult withElement(const std::string& card, const std::string& element, Use use)
{
	snd_mixer_t* mixer = nullptr;
	if (snd_mixer_open(&mixer, 0) < 0)
		return platform::MixerResult::NoElement;
	// Stands unless the element is found, so a failed open, attach or load looks the same to the
	// caller as a missing element.
	platform::MixerResult result = platform::MixerResult::NoElement;
	snd_mixer_selem_id_t* sid = nullptr;
	// The order matters: elements exist only after the card is attached, the simple element class
	// registered and the mixer loaded. The id comes last, so it needs freeing only inside this
	// block.
	if (snd_mixer_attach(mixer, card.c_str()) >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
	    snd_mixer_load(mixer) >= 0 && snd_mixer_selem_id_malloc(&sid) >= 0) {
		snd_mixer_selem_id_set_index(sid, 0);
		snd_mixer_selem_id_set_name(sid, element.c_str());
		// elem belongs to the mixer and is valid only until the close below, so use must not keep
		// it.
		if (snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, sid))
			result = use(elem);
		snd_mixer_selem_id_free(sid);
	}
	snd_mixer_close(mixer);
	return result;
}

}  // namespace

platform::MixerResult AlsaMixer::setPlaybackVolume(const std::string& card, const std::string& element,
						   int channel, long value)
{
	return withElement(card, element, [&](snd_mixer_elem_t* elem) {
		long min = 0;
		long max = 0;
		if (snd_mixer_selem_get_playback_volume_range(elem, &min, &max) < 0)
			return platform::MixerResult::NoElement;
		// Values are the control's raw units, not dB, and are refused rather than clamped.
		if (value < min || value > max)
			return platform::MixerResult::OutOfRange;
		int rc = channel == AllChannels
				 ? snd_mixer_selem_set_playback_volume_all(elem, value)
				 : snd_mixer_selem_set_playback_volume(elem, static_cast<snd_mixer_selem_channel_id_t>(channel),
								       value);
		return rc >= 0 ? platform::MixerResult::Done : platform::MixerResult::NoElement;
	});
}

platform::MixerResult AlsaMixer::setEnumItem(const std::string& card, const std::string& element, unsigned item)
{
	return withElement(card, element, [&](snd_mixer_elem_t* elem) {
		if (!snd_mixer_selem_is_enumerated(elem))
			return platform::MixerResult::NoElement;
		int items = snd_mixer_selem_get_enum_items(elem);
		// A negative count is an error code; the check is then skipped and the set call below
		// decides. Testing the sign first keeps the cast from turning it into a huge count.
		if (items >= 0 && item >= static_cast<unsigned>(items))
			return platform::MixerResult::OutOfRange;
		return snd_mixer_selem_set_enum_item(elem, SND_MIXER_SCHN_FRONT_LEFT, item) >= 0
			       ? platform::MixerResult::Done
			       : platform::MixerResult::NoElement;
	});
}

platform::Mixer& AlsaMixer::inForce()
{
	static AlsaMixer alsa;
	// Asked on each call, so a mixer installed later takes effect at once; the static one is built
	// on first use.
	platform::Mixer* m = platform::installedMixer();
	return m ? *m : alsa;
}
