#pragma once
// The MQTT client: TLS connection to the paging server's broker, login,
// will, the list of subscribed topics and publishing. The connection is
// driven by a network thread of its own that reconnects with a back-off.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct mosquitto;

enum MQTTMessageType {
	MQTT_MSG_TYPE_CONNECT = 0,
	MQTT_MSG_TYPE_PLACEHOLDER = 1,
	MQTT_MSG_TYPE_PROTECTION = 2,
	MQTT_MSG_TYPE_MAX = 3,
	MQTT_MSG_TYPE_INVALID = 3,
};
using mqtt_msg_type = MQTTMessageType;

class MQTTManagerCore {
public:
	static constexpr int kPort = 8883;
	static constexpr int kKeepAliveSeconds = 60;
	static constexpr std::chrono::seconds kReconnectDelay{2};
	static constexpr std::chrono::seconds kReconnectDelayMax{30};

	// Never throws for set-up failures: they leave `client` null.
	explicit MQTTManagerCore(const std::string& hostname);
	virtual ~MQTTManagerCore();
	MQTTManagerCore(const MQTTManagerCore&) = delete;
	MQTTManagerCore& operator=(const MQTTManagerCore&) = delete;

	void start_loop();
	// The link goes down for good: the network thread ends (see stop_loop);
	// the object stays for those that still hold it.
	void stop() { stop_loop(); }
	int subscribe(const std::string& topic);
	int unsubscribe(const std::string& topic);
	void resubscribe();
	bool publish(const std::string& topic, const std::string& payload);
	int publish(int* mid, const char* topic, int payloadlen, const void* payload, int qos, bool retain);
	// A message the server is to have whenever the link is up: published
	// now when connected, and on every (re)connection. A later announcement
	// on the same topic replaces the earlier one.
	void announce(const std::string& topic, const std::string& payload);
	// No longer announced on `topic`.
	void withdraw(const std::string& topic);

	struct mosquitto* client = nullptr;
	const std::string MQTT_PWD_FILE = "/etc/mosquitto/mqtt_pwd";
	const std::string MQTT_CRT_FILE = "/etc/mosquitto/marloCA.crt";
	std::mutex subscriptions_mutex;
	std::vector<std::string> subscriptions;
	const std::string MQTT_RCV_CHECKIN = "checkin";
	const std::string MQTT_RCV_CHECKIN_EXCLUDE = "checkin_exclude";
	const std::string MQTT_RCV_SM_AMP = "sm_amp";
	const std::string checkin_file = "/etc/korvane/check-in";
	const std::string checkin_exclude_file = "/etc/korvane/checkin_exclude";
	const std::string sm_file = "/etc/korvane/sm_info";
	const std::string sm_ramp_cmd = "/usr/local/bin/sm_ramp";
	const std::string hostname;
	std::string device_id_;

	// The pause before the next connection attempt: doubles up to the maximum.
	static std::chrono::seconds next_reconnect_delay(std::chrono::seconds current);

	// The major version a VERSION.config line names; false when the line
	// does not begin with a number (an empty line is version 0).
	static bool parse_major_version(const std::string& line, long& major);

protected:
	// Ends the network thread; callbacks have stopped when it returns. A
	// connection attempt in progress is cut short, so this takes moments
	// even with a broker that drops the attempt.
	void stop_loop();

private:
	static void on_connect(struct mosquitto* mosq, void* obj, int rc);
	static void on_disconnect(struct mosquitto* mosq, void* obj, int rc);
	void network_loop();
	void wait_before_reconnect();

	// Under it the connected flag is raised and the announcements are
	// published, so each one goes out once per connection.
	std::mutex announcements_mutex_;
	std::vector<std::pair<std::string, std::string>> announcements_;
	std::thread network_;
	std::mutex wait_mutex_;
	std::condition_variable wake_;
	std::atomic<bool> stopping_{false};
	bool ended_ = false;  // under wait_mutex_: the network thread is done
	std::atomic<bool> connected_{false};
	std::atomic<bool> reconnect_now_{false};
	std::atomic<bool> disconnect_reported_{false};
	std::chrono::seconds backoff_{kReconnectDelay};  // network thread only
};
