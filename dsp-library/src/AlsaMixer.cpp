/*
 * Sets a playback volume or an enumerated item on a sound card through ALSA's simple mixer
 * interface. Each setter opens its own mixer handle, loads the card's elements, finds one by name
 * and closes the handle again, so no ALSA state survives between calls. Callers reach an
 * implementation through inForce, which prefers an installed platform mixer to this one.
 */
#include "zeltadsp/AlsaMixer.h"

#include <alsa/asoundlib.h>

platform::MixerResult AlsaMixer::setPlaybackVolume(const std::string& card, const std::string& element,
						   int channel, long value)
{
	snd_mixer_t* mixer = nullptr;
	if (snd_mixer_open(&mixer, 0) < 0)
		return platform::MixerResult::NoElement;
	// Stands as the answer for a failed attach, load, lookup or write; later steps overwrite it
	// only when they know better.
	platform::MixerResult result = platform::MixerResult::NoElement;
	snd_mixer_selem_id_t* sid = nullptr;
	// ALSA needs this order: attach, register, then load. The chain stops at the first failure,
	// and sid is freed only inside the branch where its allocation succeeded.
	if (snd_mixer_attach(mixer, card.c_str()) >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
	    snd_mixer_load(mixer) >= 0 && snd_mixer_selem_id_malloc(&sid) >= 0) {
		snd_mixer_selem_id_set_index(sid, 0);
		snd_mixer_selem_id_set_name(sid, element.c_str());
		snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, sid);
		long min = 0;
		long max = 0;
		if (elem && snd_mixer_selem_get_playback_volume_range(elem, &min, &max) >= 0) {
			// Both ends are allowed: with a range of 0 to 87, 87 is written and 88 gives
			// OutOfRange without a write.
			if (value < min || value > max) {
				result = platform::MixerResult::OutOfRange;
			} else {
				int rc = channel == AllChannels
						 ? snd_mixer_selem_set_playback_volume_all(elem, value)
						 : snd_mixer_selem_set_playback_volume(
							   elem, static_cast<snd_mixer_selem_channel_id_t>(channel), value);
				result = rc >= 0 ? platform::MixerResult::Done : platform::MixerResult::NoElement;
			}
		}
		snd_mixer_selem_id_free(sid);
	}
	snd_mixer_close(mixer);
	return result;
}

platform::MixerResult AlsaMixer::setEnumItem(const std::string& card, const std::string& element, unsigned item)
{
	snd_mixer_t* mixer = nullptr;
	if (snd_mixer_open(&mixer, 0) < 0)
		return platform::MixerResult::NoElement;
	platform::MixerResult result = platform::MixerResult::NoElement;
	snd_mixer_selem_id_t* sid = nullptr;
	if (snd_mixer_attach(mixer, card.c_str()) >= 0 && snd_mixer_selem_register(mixer, nullptr, nullptr) >= 0 &&
	    snd_mixer_load(mixer) >= 0 && snd_mixer_selem_id_malloc(&sid) >= 0) {
		snd_mixer_selem_id_set_index(sid, 0);
		snd_mixer_selem_id_set_name(sid, element.c_str());
		snd_mixer_elem_t* elem = snd_mixer_find_selem(mixer, sid);
		if (elem && snd_mixer_selem_is_enumerated(elem)) {
			// Items count from zero, so with 4 items the last one accepted is 3.
			int items = snd_mixer_selem_get_enum_items(elem);
			if (items >= 0 && item >= static_cast<unsigned>(items))
				result = platform::MixerResult::OutOfRange;
			else if (snd_mixer_selem_set_enum_item(elem, SND_MIXER_SCHN_FRONT_LEFT, item) >= 0)
				result = platform::MixerResult::Done;
		}
		snd_mixer_selem_id_free(sid);
	}
	snd_mixer_close(mixer);
	return result;
}

platform::Mixer& AlsaMixer::inForce()
{
	// Built on first use and kept until the program ends, so the returned reference stays valid.
	static AlsaMixer alsa;
	platform::Mixer* m = platform::installedMixer();
	return m ? *m : alsa;
}
