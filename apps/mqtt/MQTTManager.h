#pragma once
// The appliance's MQTT link: check-in topics, sound-masking commands and the
// publications of the personalities.
#include "MQTTManagerCore.h"
#include "mqtt_ctx.h"

#include <cstddef>
#include <memory>
#include <string>

struct mosquitto;
struct mosquitto_message;
class KorvaneAppliance;
class SoundMasking;

class MQTTManager : public MQTTManagerCore {
public:
	// Larger payloads are not commands of the server and are dropped.
	static constexpr size_t kMaxPayload = 1024;

	MQTTManager(const std::string& hostname, KorvaneAppliance* app);
	~MQTTManager() override;

	void with_soundmasking(SoundMasking* sm);
	void unsubscribe_soundmasking();

	// Message callback; `obj` is the manager's mqtt_ctx.
	static void on_message(struct mosquitto* mosq, void* obj, const struct mosquitto_message* msg);

	std::unique_ptr<mqtt_ctx> ctx;
	std::string device_id_;
};
