#include "MQTTManagerCore.h"

#include "LogSink.h"
#include "mqtt_ctx.h"
#include "platform/Paths.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <fstream>
#include <mosquitto.h>

#ifndef KORVANE_MQTT_DEFAULT_PASSWORD
#error "KORVANE_MQTT_DEFAULT_PASSWORD must be set by the build"
#endif

namespace {
// The link's lines: information on standard output, errors ("[MQTT] Error: ")
// on standard error.
const ModuleLog kLog{"MQTT"};
}  // namespace

namespace {

constexpr const char* kVersionFile = "/opt/marlo/appliance/VERSION.config";
constexpr const char* kUserName = "korvane";
constexpr const char* kWillTopic = "WILL";
constexpr int kQos = 1;

void initLibrary()
{
	static std::once_flag once;
	std::call_once(once, [] { mosquitto_lib_init(); });
}

// The network thread connects with a blocking connect, which a broker that
// drops the attempt holds for the kernel's two minutes; this signal,
// caught without SA_RESTART, cuts it short when the link stops.
int interruptSignal()
{
	return SIGRTMIN + 1;
}

void onInterrupt(int) {}

void installInterrupt()
{
	static std::once_flag once;
	std::call_once(once, [] {
		struct sigaction a {};
		a.sa_handler = onInterrupt;
		sigemptyset(&a.sa_mask);
		a.sa_flags = 0;
		sigaction(interruptSignal(), &a, nullptr);
	});
}

bool readFirstLine(const std::string& file, std::string& line)
{
	std::ifstream in(platform::path(file), std::ios::binary);
	if (!in)
		return false;
	line.clear();
	char c;
	// A first line longer than any sane secret or version is cut, not read
	// without end.
	while (line.size() < 4096 && in.get(c) && c != '\n')
		line += c;
	return true;
}

MQTTManagerCore* coreOf(void* obj)
{
	auto* ctx = static_cast<mqtt_ctx*>(obj);
	return ctx ? ctx->mqtt : nullptr;
}

}  // namespace

bool MQTTManagerCore::parse_major_version(const std::string& line, long& major)
{
	major = 0;
	if (line.empty())
		return true;
	std::string head = line.substr(0, line.find('.'));
	size_t i = 0;
	while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i])))
		i++;
	bool negative = false;
	if (i < head.size() && (head[i] == '+' || head[i] == '-')) {
		negative = head[i] == '-';
		i++;
	}
	if (i == head.size() || !std::isdigit(static_cast<unsigned char>(head[i])))
		return false;
	long v = 0;
	for (; i < head.size() && std::isdigit(static_cast<unsigned char>(head[i])); i++)
		v = std::min<long>(v * 10 + (head[i] - '0'), INT_MAX);
	major = negative ? -v : v;
	return true;
}

MQTTManagerCore::MQTTManagerCore(const std::string& host) : hostname(host)
{
	std::string version;
	if (!readFirstLine(kVersionFile, version)) {
		kLog.eprintf("[MQTT] Error: No version file, not starting MQTTManagerCore\n");
		return;
	}
	long major = 0;
	if (!parse_major_version(version, major)) {
		kLog.eprintf("[MQTT] Error: Invalid version format: %s\n", version.c_str());
		return;
	}
	if (major < 3) {
		kLog.eprintf("[MQTT] Error: Must be running version >=3.0 (v%s)\n", version.c_str());
		return;
	}

	initLibrary();
	client = mosquitto_new(nullptr, true, nullptr);
	if (!client) {
		kLog.eprintf("[MQTT] Error: Failed to create mosquitto client: %s, hostname [%s]\n", std::strerror(errno),
			  hostname.c_str());
		return;
	}
	mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);

	std::string password;
	if (!readFirstLine(MQTT_PWD_FILE, password)) {
		kLog.eprintf("[MQTT] Error: Error opening password file, setting password to default\n");
		password = KORVANE_MQTT_DEFAULT_PASSWORD;
	}
	mosquitto_username_pw_set(client, kUserName, password.c_str());
	std::fill(password.begin(), password.end(), '\0');
	mosquitto_will_set(client, kWillTopic, 0, nullptr, 0, false);
	mosquitto_connect_callback_set(client, on_connect);
	mosquitto_disconnect_callback_set(client, on_disconnect);

	int rc = mosquitto_tls_set(client, platform::path(MQTT_CRT_FILE).c_str(), nullptr, nullptr, nullptr, nullptr);
	if (rc != MOSQ_ERR_SUCCESS) {
		kLog.eprintf("[MQTT] Error: Failed to set TLS certificate: %s\n", mosquitto_strerror(rc));
		mosquitto_destroy(client);
		client = nullptr;
		return;
	}
}

MQTTManagerCore::~MQTTManagerCore()
{
	stop_loop();
	if (client)
		mosquitto_destroy(client);
}

void MQTTManagerCore::start_loop()
{
	if (!client || network_.joinable())
		return;
	// Our own thread drives the client: publishers on other threads only
	// queue packets and wake it.
	mosquitto_threaded_set(client, true);
	installInterrupt();
	network_ = std::thread([this] {
		network_loop();
		std::lock_guard<std::mutex> lock(wait_mutex_);
		ended_ = true;
		wake_.notify_all();
	});
}

void MQTTManagerCore::stop_loop()
{
	if (!network_.joinable())
		return;
	{
		std::lock_guard<std::mutex> lock(wait_mutex_);
		stopping_ = true;
	}
	wake_.notify_all();
	mosquitto_disconnect(client);
	// Again until the thread is done: it may enter a connect just after a
	// signal went by.
	std::unique_lock<std::mutex> lock(wait_mutex_);
	while (!ended_) {
		pthread_kill(network_.native_handle(), interruptSignal());
		wake_.wait_for(lock, std::chrono::milliseconds(50), [this] { return ended_; });
	}
	lock.unlock();
	network_.join();
}

// The connection is made on the network thread, so the caller never waits
// for it. Connecting blocks this thread: the library's non-blocking connect
// with TLS never notices a refused connection. Its own loop also gives up for
// good on TLS, protocol or login errors; this one keeps trying until the
// manager goes away.
void MQTTManagerCore::network_loop()
{
	int rc = mosquitto_connect(client, hostname.c_str(), kPort, kKeepAliveSeconds);
	if (rc != MOSQ_ERR_SUCCESS)
		kLog.eprintf("[MQTT] Error: Failed to connect: %s, %s\n", mosquitto_strerror(rc), std::strerror(errno));
	while (!stopping_) {
		rc = mosquitto_loop(client, 1000, 1);
		if (rc == MOSQ_ERR_SUCCESS || stopping_)
			continue;
		// A handshake that fails (an untrusted certificate, say) reaches no
		// callback: say so here.
		if (!disconnect_reported_.exchange(false) && rc != MOSQ_ERR_NO_CONN)
			kLog.eprintf("[MQTT] Error: Connection attempt failed: %s\n", mosquitto_strerror(rc));
		if (reconnect_now_.exchange(false)) {
			rc = mosquitto_reconnect(client);
			if (rc == MOSQ_ERR_SUCCESS)
				continue;
			kLog.eprintf("[MQTT] Error: Reconnect async failed '%s'\n", mosquitto_strerror(rc));
		}
		wait_before_reconnect();
		if (stopping_)
			break;
		// The handshake may fail within the connect itself: such a try
		// reaches neither a callback nor the loop's result.
		rc = mosquitto_reconnect(client);
		if (rc != MOSQ_ERR_SUCCESS)
			kLog.eprintf("[MQTT] Error: Connection attempt failed: %s\n", mosquitto_strerror(rc));
	}
}

void MQTTManagerCore::wait_before_reconnect()
{
	std::unique_lock<std::mutex> lock(wait_mutex_);
	wake_.wait_for(lock, backoff_, [this] { return stopping_.load(); });
	backoff_ = next_reconnect_delay(backoff_);
}

std::chrono::seconds MQTTManagerCore::next_reconnect_delay(std::chrono::seconds current)
{
	return std::min(current * 2, kReconnectDelayMax);
}

void MQTTManagerCore::on_connect(struct mosquitto*, void* obj, int rc)
{
	MQTTManagerCore* core = coreOf(obj);
	if (rc != 0) {
		kLog.eprintf("[MQTT] Error: Connection failed, rc=%d\n", rc);
		return;
	}
	kLog.printf("[MQTT] Connected to broker\n");
	if (!core)
		return;
	core->backoff_ = kReconnectDelay;
	core->resubscribe();
	std::lock_guard<std::mutex> lock(core->announcements_mutex_);
	core->connected_ = true;
	for (const auto& [topic, payload] : core->announcements_)
		core->publish(topic, payload);
}

void MQTTManagerCore::on_disconnect(struct mosquitto*, void* obj, int rc)
{
	MQTTManagerCore* core = coreOf(obj);
	if (core)
		core->disconnect_reported_ = true;
	bool wasConnected = core && core->connected_.exchange(false);
	if (rc == 0) {
		kLog.printf("[MQTT] Disconnected (clean)\n");
		return;
	}
	kLog.eprintf("[MQTT] Error: Unexpected disconnect, rc=%d\n", rc);
	// A lost connection is tried again at once; failed attempts wait for
	// the back-off instead of spinning.
	if (wasConnected && core && !core->stopping_)
		core->reconnect_now_ = true;
}

int MQTTManagerCore::subscribe(const std::string& topic)
{
	std::lock_guard<std::mutex> lock(subscriptions_mutex);
	if (std::find(subscriptions.begin(), subscriptions.end(), topic) == subscriptions.end())
		subscriptions.push_back(topic);
	return mosquitto_subscribe(client, nullptr, topic.c_str(), kQos);
}

int MQTTManagerCore::unsubscribe(const std::string& topic)
{
	std::lock_guard<std::mutex> lock(subscriptions_mutex);
	auto it = std::find(subscriptions.begin(), subscriptions.end(), topic);
	if (it != subscriptions.end())
		subscriptions.erase(it);
	return mosquitto_unsubscribe(client, nullptr, topic.c_str());
}

void MQTTManagerCore::resubscribe()
{
	std::lock_guard<std::mutex> lock(subscriptions_mutex);
	for (const auto& topic : subscriptions) {
		int rc = mosquitto_subscribe(client, nullptr, topic.c_str(), kQos);
		if (rc == MOSQ_ERR_SUCCESS)
			kLog.printf("[MQTT] Re-subscribed topic='%s'\n", topic.c_str());
		else
			kLog.eprintf("[MQTT] Error: Re-subscribe failed topic='%s': %s\n", topic.c_str(),
				  mosquitto_strerror(rc));
	}
}

bool MQTTManagerCore::publish(const std::string& topic, const std::string& payload)
{
	int rc = MOSQ_ERR_INVAL;
	errno = 0;
	if (client && payload.size() <= static_cast<size_t>(INT_MAX))
		rc = mosquitto_publish(client, nullptr, topic.c_str(), static_cast<int>(payload.size()),
				       payload.data(), kQos, false);
	if (rc != MOSQ_ERR_SUCCESS) {
		kLog.eprintf("[MQTT] Error: Failed to publish topic='%s': %s, %s\n", topic.c_str(), mosquitto_strerror(rc),
			  std::strerror(errno));
		return false;
	}
	kLog.printf("[MQTT] Published topic='%s' payload='%s'\n", topic.c_str(), payload.c_str());
	return true;
}

void MQTTManagerCore::announce(const std::string& topic, const std::string& payload)
{
	std::lock_guard<std::mutex> lock(announcements_mutex_);
	auto it = std::find_if(announcements_.begin(), announcements_.end(),
			       [&](const auto& a) { return a.first == topic; });
	if (it == announcements_.end())
		announcements_.emplace_back(topic, payload);
	else
		it->second = payload;
	// Not connected yet: the connection publishes it.
	if (connected_)
		publish(topic, payload);
}

void MQTTManagerCore::withdraw(const std::string& topic)
{
	std::lock_guard<std::mutex> lock(announcements_mutex_);
	std::erase_if(announcements_, [&](const auto& a) { return a.first == topic; });
}

int MQTTManagerCore::publish(int* mid, const char* topic, int payloadlen, const void* payload, int qos, bool retain)
{
	return mosquitto_publish(client, mid, topic, payloadlen, payload, qos, retain);
}
