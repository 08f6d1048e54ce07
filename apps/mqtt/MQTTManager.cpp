/*
 * Subscribes to the appliance's topics and turns each message into a command. on_message runs on
 * the network thread the core starts: it checks length and text, splits the payload into tokens
 * and picks a handler by topic. The context links the C callback to its manager and carries the
 * sound-masking pointer, which is stored and loaded atomically because messages may arrive
 * meanwhile. It must be filled before the loop starts and outlive it.
 */
#include "MQTTManager.h"

#include "CheckinFiles.h"
#include "KorvaneUtils.h"
#include "LogSink.h"
#include "SoundMaskingHook.h"

#include <cctype>
#include <mosquitto.h>
#include <vector>

namespace {
// The link's lines: information on standard output, errors ("[MQTT] Error: ")
// on standard error.
const ModuleLog kLog{"MQTT"};
}  // namespace

namespace {

bool isBlankChar(char c)
{
	return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Text only: control bytes (NUL included) other than white space.
bool isText(const char* p, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		auto c = static_cast<unsigned char>(p[i]);
		// Bytes from 0x80 up pass, so UTF-8 text is accepted; a tab (0x09) passes as white space,
		// an escape (0x1b) does not.
		if ((c < 0x20 && !isBlankChar(static_cast<char>(c))) || c == 0x7f)
			return false;
	}
	return true;
}

// Pieces between blanks, white space trimmed from both ends, empty ones dropped.
std::vector<std::string> tokenize(const std::string& text)
{
	std::vector<std::string> tokens;
	// Only spaces separate tokens: a tab inside a piece stays in it, while a newline after "start"
	// is trimmed off.
	for (const std::string& piece : split(text, ' ')) {
		size_t b = 0, e = piece.size();
		while (b < e && isBlankChar(piece[b]))
			b++;
		while (e > b && isBlankChar(piece[e - 1]))
			e--;
		if (e > b)
			tokens.push_back(piece.substr(b, e - b));
	}
	return tokens;
}

bool isUnitMac(const std::string& word)
{
	// Room for six colon-separated pairs (17 characters) and the terminator.
	char mac[18] = {};
	GetMacAddress(mac);
	std::string withColons(mac);
	std::string stripped = withColons;
	RemoveCharsFromString(stripped, ":");
	return word == withColons || word == stripped;
}

void handleCheckinExclude(const MQTTManagerCore& core, const std::vector<std::string>& tokens)
{
	if (tokens[0] == "0") {
		kLog.printf("[MQTT] checkin exclude with 0 message, returning\n");
		return;
	}
	// Only the first token is written; later ones are ignored.
	CheckinFiles::replace(core.checkin_exclude_file, tokens[0]);
}

void handleCheckin(const MQTTManagerCore& core, const std::vector<std::string>& tokens)
{
	if (tokens[0] == "start") {
		CheckinFiles::replace(core.checkin_file, "");
	} else if (tokens[0] == "stop") {
		CheckinFiles::remove(core.checkin_file);
		// The exclusions go with the check-in, so none carry over to the next "start".
		CheckinFiles::remove(core.checkin_exclude_file);
	} else {
		kLog.eprintf("[MQTT] Error: Invalid checkin command\n");
	}
}

void handleSoundMasking(mqtt_ctx* ctx, const std::vector<std::string>& tokens)
{
	if (!isUnitMac(tokens[0])) {
		kLog.eprintf("[MQTT] Error: Bad mac in mqtt sm_amp\n");
		return;
	}
	SoundMasking* sm = ctx->sm.load();
	SoundMaskingHook* hook = soundMaskingHook();
	if (sm && hook)
		(void)hook->ProcessMQTTCommand(sm, tokens, ctx);
}

}  // namespace

MQTTManager::MQTTManager(const std::string& host, KorvaneAppliance* app) : MQTTManagerCore(host)
{
	// The core leaves the client null when its own setup fails; the context then stays null too,
	// and no loop starts.
	if (!client)
		return;
	ctx = std::make_unique<mqtt_ctx>();
	ctx->mqtt = this;
	ctx->app = app;
	ctx->hostname = host;
	mosquitto_user_data_set(client, ctx.get());
	// The core lists the topic before it calls the library, so a subscribe made before the
	// connection is sent again by on_connect.
	int rc = subscribe(MQTT_RCV_CHECKIN);
	if (rc != 0)
		kLog.eprintf("[MQTT] Error: Error subscribing topic='checkin' rc=%d\n", rc);
	rc = subscribe(MQTT_RCV_CHECKIN_EXCLUDE);
	if (rc != 0)
		kLog.eprintf("[MQTT] Error: Error subscribing topic='checkin_exclude' rc=%d\n", rc);
	mosquitto_message_callback_set(client, on_message);
	start_loop();
}

// The context is a member of this class and is gone before the core's destructor runs, so the
// core's own stop_loop would come too late.
MQTTManager::~MQTTManager()
{
	// The callbacks use the context: the network thread ends first.
	stop_loop();
}

void MQTTManager::with_soundmasking(SoundMasking* sm)
{
	int rc = subscribe(MQTT_RCV_SM_AMP);
	if (rc != 0)
		kLog.eprintf("[MQTT] Error: Error subscribing topic='sm_amp' rc=%d\n", rc);
	if (ctx)
		ctx->sm.store(sm);
}

void MQTTManager::unsubscribe_soundmasking()
{
	unsubscribe(MQTT_RCV_SM_AMP);
	if (ctx)
		ctx->sm.store(nullptr);
}

void MQTTManager::on_message(struct mosquitto*, void* obj, const struct mosquitto_message* msg)
{
	auto* ctx = static_cast<mqtt_ctx*>(obj);
	if (!ctx || !ctx->mqtt || !msg || !msg->topic)
		return;
	const std::string topic(msg->topic);
	size_t len = msg->payloadlen > 0 ? static_cast<size_t>(msg->payloadlen) : 0;
	const char* bytes = static_cast<const char*>(msg->payload);
	if (len > kMaxPayload) {
		kLog.eprintf("[MQTT] Error: Message on topic [%s] too long (%zu bytes), dropped\n", topic.c_str(), len);
		return;
	}
	// Checked before the text is logged, so control bytes such as escapes never reach the log.
	if (len > 0 && (!bytes || !isText(bytes, len))) {
		kLog.eprintf("[MQTT] Error: Message on topic [%s] is not text, dropped\n", topic.c_str());
		return;
	}
	const std::string text(len > 0 ? bytes : "", len);
	std::vector<std::string> tokens = tokenize(text);

	std::string listed;
	for (const auto& t : tokens)
		listed += t + ", ";
	kLog.printf("[MQTT] Topic [%s] with message - [%s] - Tokens [ %s]\n", topic.c_str(), text.c_str(), listed.c_str());
	// The handlers read tokens[0] unchecked and rely on this return.
	if (tokens.empty()) {
		kLog.printf("[MQTT] Empty message\n");
		return;
	}

	const MQTTManagerCore& core = *ctx->mqtt;
	if (topic == core.MQTT_RCV_CHECKIN_EXCLUDE)
		handleCheckinExclude(core, tokens);
	else if (topic == core.MQTT_RCV_CHECKIN)
		handleCheckin(core, tokens);
	else if (topic == core.MQTT_RCV_SM_AMP)
		handleSoundMasking(ctx, tokens);
}
