#pragma once
// The user data that the MQTT client hands to every callback.
#include <atomic>
#include <string>

class MQTTManagerCore;
class KorvaneAppliance;
class SoundMasking;

struct mqtt_ctx {
	MQTTManagerCore* mqtt = nullptr;
	KorvaneAppliance* app = nullptr;
	// Attached on the main thread, read on the network thread.
	std::atomic<SoundMasking*> sm{nullptr};
	std::string hostname;
};
