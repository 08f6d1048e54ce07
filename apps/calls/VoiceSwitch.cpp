/*
 * Sets the talkback mixer controls and starts and stops the external voice switch process. Mixer
 * calls go to the installed platform mixer when there is one and otherwise to ALSA. Command builds
 * the argument list that Start hands to KeptProcesses together with a pid file; StopRecorded needs
 * the same pid file to end that process.
 */
#include "VoiceSwitch.h"

#include <alsa/asoundlib.h>

#include "LogSink.h"
#include "platform/Mixer.h"

namespace {
const ModuleLog kLog{"calls"};
}  // namespace

namespace talkback {

namespace {

// Each use opens its own handle and closes it again.
class AlsaTalkbackMixer : public Mixer {
public:
	bool setSwitch(const std::string& card, const std::string& element, bool on) override
	{
		if (platform::Mixer* m = platform::installedMixer())
			return m->setPlaybackSwitch(card, element, on) == platform::MixerResult::Done;
		return withElement(card, element, [on](snd_mixer_elem_t* e) {
			return snd_mixer_selem_set_playback_switch_all(e, on ? 1 : 0) == 0;
		});
	}

	bool setDb(const std::string& card, const std::string& element, int mixerChannel, long centiDb) override
	{
		if (platform::Mixer* m = platform::installedMixer())
			return m->setPlaybackDb(card, element, mixerChannel, centiDb) == platform::MixerResult::Done;
		return withElement(card, element, [&](snd_mixer_elem_t* e) {
			long step = 0;
			// The direction 1 rounds up to the next volume step when the hardware has none at
			// exactly this level.
			if (snd_mixer_selem_ask_playback_dB_vol(e, centiDb, 1, &step) < 0)
				return false;
			if (mixerChannel == platform::Mixer::AllChannels)
				return snd_mixer_selem_set_playback_volume_all(e, step) == 0;
			return snd_mixer_selem_set_playback_volume(e, snd_mixer_selem_channel_id_t(mixerChannel), step) == 0;
		});
	}

private:
	// Runs `f` on the simple element with index 0 and the given name. False when the card cannot
	// be opened or loaded, the element is missing, or `f` fails.
	template <class F>
	static bool withElement(const std::string& card, const std::string& element, F f)
	{
		snd_mixer_t* handle = nullptr;
		if (snd_mixer_open(&handle, 0) < 0)
			return false;
		bool done = false;
		snd_mixer_selem_id_t* sid;
		// Allocated on the stack, so it needs no free but is valid only inside this function.
		snd_mixer_selem_id_alloca(&sid);
		snd_mixer_selem_id_set_index(sid, 0);
		snd_mixer_selem_id_set_name(sid, element.c_str());
		if (snd_mixer_attach(handle, card.c_str()) == 0 && snd_mixer_selem_register(handle, nullptr, nullptr) == 0 &&
		    snd_mixer_load(handle) == 0) {
			if (snd_mixer_elem_t* e = snd_mixer_find_selem(handle, sid))
				done = f(e);
		}
		// Reached on success and failure alike once the open succeeded, so the handle does not
		// leak.
		snd_mixer_close(handle);
		return done;
	}
};

}  // namespace

Mixer& systemMixer()
{
	static AlsaTalkbackMixer m;
	return m;
}

std::vector<std::string> Command(const std::string& device, unsigned relayGpio, const std::string& threshold,
				 const std::string& holdTime)
{
	return {kTool, "-D", device, "-G", std::to_string(relayGpio), "-T", threshold, "-H", holdTime};
}

long GainCentiDb(int tb_gain)
{
	long g = static_cast<long>(tb_gain) * 100;
	// A gain outside -12 to 20 dB falls back to 0 dB and is not clamped: 20 gives 2000, 21 gives
	// 0.
	return g < -1200 || g > 2000 ? 0 : g;
}

bool Start(KeptProcesses& kept, const std::vector<std::string>& argv, const std::string& pidFile)
{
	// Only a positive result counts as started.
	if (kept.start(argv, pidFile) > 0)
		return true;
	kLog.perror("fork failed");
	return false;
}

void StopRecorded(KeptProcesses& kept, const std::string& pidFile)
{
	kept.stop(pidFile, kTool);
}

}  // namespace talkback
