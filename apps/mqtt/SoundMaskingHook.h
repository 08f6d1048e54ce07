#pragma once
// What the MQTT link needs of the sound-masking side: one call for each
// accepted "sm_amp" message. The masking state itself is defined with the
// amplifiers; the link only carries a pointer to it.
#include <string>
#include <vector>

class SoundMasking;
struct mqtt_ctx;

class SoundMaskingHook {
public:
	// Runs on the MQTT network thread with a copy of the message's words,
	// the unit's MAC first. The result is not used by the link.
	virtual bool ProcessMQTTCommand(SoundMasking* sm, std::vector<std::string> tokens, mqtt_ctx* ctx) = 0;

protected:
	~SoundMaskingHook() = default;
};

// The hook in force; the masking side installs its own before it attaches a
// masking state. Without one, accepted commands go nowhere.
SoundMaskingHook* soundMaskingHook();
void setSoundMaskingHook(SoundMaskingHook* hook);
