// The MQTT link without a broker: set-up gates, the subscription list and
// message handling driven straight through the message callback.
#include "MQTTManager.h"
#include "SoundMaskingHook.h"
#include "SoundMaskingDouble.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>
#include <mosquitto.h>
#include <string>
#include <sys/stat.h>
#include <vector>

using testsupport::TempRoot;

namespace {

struct Output {
	std::string out, err;
};

// Runs f with both streams redirected and returns what it printed. gtest permits one capturer per
// stream at a time, so f must not call captured() itself.
template <class F>
Output captured(F f)
{
	testing::internal::CaptureStdout();
	testing::internal::CaptureStderr();
	f();
	Output o;
	o.err = testing::internal::GetCapturedStderr();
	o.out = testing::internal::GetCapturedStdout();
	return o;
}

// Leaves mqtt_pwd out on purpose: a test that needs the password file writes it, and one that
// doesn't gets the fallback path.
void writeLinkFiles(const TempRoot& root, const std::string& version)
{
	root.write("/opt/marlo/appliance/VERSION.config", version);
	root.write("/etc/mosquitto/marloCA.crt", "not read before a connection\n");
}

bool contains(const std::string& text, const std::string& part)
{
	return text.find(part) != std::string::npos;
}

}  // namespace

// The gate reads the first line only, skips leading blanks and compares the major number.
// "\n3.1\n" therefore counts as an empty version and prints "(v)", while "-4.0" parses as a number
// below 3 and gets the "must be running" message, not the format one. The twenty-digit major is
// beyond 64 bits and must still pass.
TEST(MQTTManagerCore, VersionGate)
{
	struct Case {
		const char* version;  // nullptr: no file
		bool starts;
		const char* message;
	} cases[] = {
		{nullptr, false, "[MQTT] Error: No version file, not starting MQTTManagerCore\n"},
		{"3.0.1\n", true, ""},
		{"3\n", true, ""},
		{"  10.2\n", true, ""},
		{"2.9\n", false, "[MQTT] Error: Must be running version >=3.0 (v2.9)\n"},
		{"\n3.1\n", false, "[MQTT] Error: Must be running version >=3.0 (v)\n"},
		{"", false, "[MQTT] Error: Must be running version >=3.0 (v)\n"},
		{"v3.1\n", false, "[MQTT] Error: Invalid version format: v3.1\n"},
		{".3\n", false, "[MQTT] Error: Invalid version format: .3\n"},
		{"-4.0\n", false, "[MQTT] Error: Must be running version >=3.0 (v-4.0)\n"},
		{"99999999999999999999.0\n", true, ""},
	};
	for (const auto& c : cases) {
		// A new root for each case, so the nullptr case can't find a version file left by another
		// one.
		TempRoot root;
		// Certificate and password are in place for every case, which leaves the version as the
		// one reason for a refusal.
		root.write("/etc/mosquitto/marloCA.crt", "x");
		root.write("/etc/mosquitto/mqtt_pwd", "pw\n");
		if (c.version)
			root.write("/opt/marlo/appliance/VERSION.config", c.version);
		bool started = false;
		// The core lives and dies inside the lambda, so its destructor's output is compared too;
		// the client pointer has to be turned into a bool before that.
		Output o = captured([&] {
			MQTTManagerCore core("127.0.0.1");
			started = core.client != nullptr;
		});
		EXPECT_EQ(started, c.starts) << (c.version ? c.version : "no file");
		EXPECT_EQ(o.err, c.message) << (c.version ? c.version : "no file");
	}
}

TEST(MQTTManagerCore, SetUpFailuresLeaveTheLinkDisabled)
{
	TempRoot root;
	// The version passes, so set-up gets as far as the certificate step and fails there.
	root.write("/opt/marlo/appliance/VERSION.config", "3.0.1\n");
	// No certificate-authority file.
	Output o = captured([] {
		MQTTManagerCore core("127.0.0.1");
		EXPECT_EQ(core.client, nullptr);
		// Publishing with a null client has to return false and report the failure.
		EXPECT_FALSE(core.publish("protection_mode", "00:1a:2b:3c:4d:5e"));
	});
	EXPECT_TRUE(contains(o.err, "[MQTT] Error: Failed to set TLS certificate: ")) << o.err;
	EXPECT_TRUE(contains(o.err, "[MQTT] Error: Failed to publish topic='protection_mode': ")) << o.err;

	// A disabled manager neither subscribes nor starts a thread, and tolerates
	// the masking calls.
	Output m = captured([] {
		MQTTManager manager("127.0.0.1", nullptr);
		EXPECT_EQ(manager.ctx, nullptr);
		EXPECT_TRUE(manager.subscriptions.empty());
		manager.with_soundmasking(nullptr);
		manager.unsubscribe_soundmasking();
	});
	EXPECT_TRUE(contains(m.err, "[MQTT] Error: Error subscribing topic='sm_amp' rc=")) << m.err;
}

TEST(MQTTManagerCore, PasswordFileOrTheDefaultNeverShown)
{
	TempRoot root;
	writeLinkFiles(root, "3.0.1\n");
	Output missing = captured([] { MQTTManagerCore core("127.0.0.1"); });
	EXPECT_EQ(missing.err, "[MQTT] Error: Error opening password file, setting password to default\n");
	// Both streams are searched, since the password could leak through either.
	EXPECT_FALSE(contains(missing.out + missing.err, KORVANE_MQTT_DEFAULT_PASSWORD));

	root.write("/etc/mosquitto/mqtt_pwd", "Sekrit-Value-77\nsecond line\n");
	Output present = captured([] {
		MQTTManagerCore core("127.0.0.1");
		EXPECT_NE(core.client, nullptr);
	});
	EXPECT_EQ(present.err, "");
	// Searching for the start of the value alone also catches a password printed in part.
	EXPECT_FALSE(contains(present.out + present.err, "Sekrit"));
}

TEST(MQTTManagerCore, SubscriptionListKeepsEachTopicOnceInOrder)
{
	TempRoot root;
	writeLinkFiles(root, "3.0.1\n");
	root.write("/etc/mosquitto/mqtt_pwd", "pw\n");
	MQTTManagerCore core("127.0.0.1");
	// Fatal on failure: without a client the MOSQ_ERR_NO_CONN result expected next would not come
	// from the library.
	ASSERT_NE(core.client, nullptr);
	// Not connected: the library refuses, the topic stays listed.
	EXPECT_EQ(core.subscribe("checkin"), MOSQ_ERR_NO_CONN);
	core.subscribe("sm_amp");
	// A second request for a listed topic adds no entry and doesn't move it: "checkin" stays
	// first.
	core.subscribe("checkin");
	core.subscribe("checkin_exclude");
	EXPECT_EQ(core.subscriptions, (std::vector<std::string>{"checkin", "sm_amp", "checkin_exclude"}));
	core.unsubscribe("sm_amp");
	// Removing a topic that isn't listed leaves the list as it is.
	core.unsubscribe("not-listed");
	EXPECT_EQ(core.subscriptions, (std::vector<std::string>{"checkin", "checkin_exclude"}));

	// The list is walked in order and a refusal doesn't end the walk, hence one error line for
	// each of the two remaining topics.
	Output o = captured([&] { core.resubscribe(); });
	EXPECT_EQ(o.err, "[MQTT] Error: Re-subscribe failed topic='checkin': The client is not currently connected.\n"
			 "[MQTT] Error: Re-subscribe failed topic='checkin_exclude': The client is not currently "
			 "connected.\n");
}

TEST(MQTTManagerCore, ReconnectDelayDoublesFrom2To30Seconds)
{
	std::vector<long> delays;
	// The delay is stored before it is advanced, so the start value is included. 16 would double
	// to 32 and is capped at 30, where it stays.
	for (auto d = MQTTManagerCore::kReconnectDelay; delays.size() < 7; d = MQTTManagerCore::next_reconnect_delay(d))
		delays.push_back(static_cast<long>(d.count()));
	EXPECT_EQ(delays, (std::vector<long>{2, 4, 8, 16, 30, 30, 30}));
}

namespace {

// Message handling on a context like the one the manager installs.
class MessageHandling : public ::testing::Test {
protected:
	void SetUp() override
	{
		// The unit's own address, which the first token of an sm_amp message is checked against.
		root.write("/sys/class/net/eth0/address", "00:1a:2b:3c:4d:5e\n");
		// The check-in commands create their files here; without the folder they could only report
		// an error.
		root.mkdir("/etc/korvane");
		// A core without a client: only its names are used here.
		captured([&] { core = std::make_unique<MQTTManagerCore>("10.0.0.1"); });
		ctx.mqtt = core.get();
		ctx.hostname = "10.0.0.1";
		setSoundMaskingHook(&hook);
	}
	// The hook is a member of the fixture, so the global pointer to it must be cleared before the
	// fixture is destroyed.
	void TearDown() override { setSoundMaskingHook(nullptr); }

	// Calls the callback directly on the test's thread, so all effects are complete when it
	// returns. The strings are copied because mosquitto_message takes non-const pointers.
	Output deliver(const std::string& topic, const std::string& payload)
	{
		std::string t = topic;
		std::string p = payload;
		mosquitto_message msg{};
		msg.topic = t.data();
		msg.payload = p.data();
		// The length is passed separately, so a payload with a NUL inside arrives whole:
		// "12\0\x01\x02" is delivered as 5 bytes.
		msg.payloadlen = static_cast<int>(p.size());
		msg.qos = 1;
		return captured([&] { MQTTManager::on_message(nullptr, &ctx, &msg); });
	}

	TempRoot root;
	std::unique_ptr<MQTTManagerCore> core;
	mqtt_ctx ctx;
	SoundMaskingDouble hook;
	int masking = 0;
	// Only an address to compare. An int lies behind it, so nothing may be called or read through
	// this pointer.
	SoundMasking* sm = reinterpret_cast<SoundMasking*>(&masking);
};

}  // namespace

TEST_F(MessageHandling, CheckinCommands)
{
	Output o = deliver("checkin", "start");
	EXPECT_EQ(o.out, "[MQTT] Topic [checkin] with message - [start] - Tokens [ start, ]\n");
	EXPECT_EQ(o.err, "");
	ASSERT_TRUE(root.exists("/etc/korvane/check-in"));
	EXPECT_EQ(root.read("/etc/korvane/check-in"), "");

	// Only the first token counts; a present file is emptied, its mode kept.
	root.write("/etc/korvane/check-in", "old", 0640);
	o = deliver("checkin", "  start   now please ");
	EXPECT_EQ(o.out, "[MQTT] Topic [checkin] with message - [  start   now please ] - Tokens [ start, now, please, ]\n");
	EXPECT_EQ(root.read("/etc/korvane/check-in"), "");
	struct stat st {};
	ASSERT_EQ(stat(root.path("/etc/korvane/check-in").c_str(), &st), 0);
	// The mask strips the file-type bits. A file that was deleted and created again would be
	// unlikely to come back with 0640.
	EXPECT_EQ(st.st_mode & 0777, 0640u);

	root.write("/etc/korvane/checkin_exclude", "1234");
	deliver("checkin", "stop");
	EXPECT_FALSE(root.exists("/etc/korvane/check-in"));
	EXPECT_FALSE(root.exists("/etc/korvane/checkin_exclude"));
	o = deliver("checkin", "stop");  // nothing left to delete
	EXPECT_EQ(o.err, "");

	// Matching is case-sensitive, and a tab inside the text doesn't separate tokens: "start\tnow"
	// is one unknown word, where "start now" would be accepted.
	for (const char* bad : {"pause", "START", "start\tnow"}) {
		o = deliver("checkin", bad);
		EXPECT_EQ(o.err, "[MQTT] Error: Invalid checkin command\n") << bad;
		EXPECT_FALSE(root.exists("/etc/korvane/check-in")) << bad;
	}
}

TEST_F(MessageHandling, CheckinExclude)
{
	root.write("/etc/korvane/checkin_exclude", "old");
	Output o = deliver("checkin_exclude", "0");
	EXPECT_EQ(o.out, "[MQTT] Topic [checkin_exclude] with message - [0] - Tokens [ 0, ]\n"
			 "[MQTT] checkin exclude with 0 message, returning\n");
	// "0" returns before the write, so the earlier number survives.
	EXPECT_EQ(root.read("/etc/korvane/checkin_exclude"), "old");

	// Only the first token is stored, without blanks or a line end.
	deliver("checkin_exclude", " 1234 5678\n");
	EXPECT_EQ(root.read("/etc/korvane/checkin_exclude"), "1234");

	// A folder that cannot be written: reported, nothing else changes.
	std::remove(root.path("/etc/korvane/checkin_exclude").c_str());
	// rmdir removes only an empty folder, so the file had to go first. A missing folder makes the
	// write fail even for root, which permission bits would not.
	rmdir(root.path("/etc/korvane").c_str());
	o = deliver("checkin_exclude", "99");
	EXPECT_TRUE(contains(o.err, "[MQTT] Error: Cannot write /etc/korvane/checkin_exclude: ")) << o.err;
}

TEST_F(MessageHandling, SoundMaskingCommandsNeedTheUnitsMac)
{
	// Nothing attached: an accepted command goes nowhere.
	Output o = deliver("sm_amp", "00:1a:2b:3c:4d:5e 1 pause");
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(hook.calls().empty());

	// From here on a command has a target, so an empty call list means it was refused.
	ctx.sm.store(sm);
	// The address must be the first token, in lower case, with or without colons.
	struct Case {
		const char* payload;
		bool accepted;
	} cases[] = {
		{"00:1a:2b:3c:4d:5e 1 pause", true},
		{"001a2b3c4d5e update-config", true},
		{"  001a2b3c4d5e   2  start-ramp  3 7 ", true},
		{"00:1A:2B:3C:4D:5E 1 pause", false},
		{"001A2B3C4D5E 1 pause", false},
		{"00:1a:2b:3c:4d:5f 1 pause", false},
		{"1 pause 00:1a:2b:3c:4d:5e", false},
	};
	for (const auto& c : cases) {
		hook.clear();
		o = deliver("sm_amp", c.payload);
		EXPECT_EQ(hook.calls().size(), c.accepted ? 1u : 0u) << c.payload;
		EXPECT_EQ(o.err, c.accepted ? "" : "[MQTT] Error: Bad mac in mqtt sm_amp\n") << c.payload;
	}
	hook.clear();
	deliver("sm_amp", "  001a2b3c4d5e   2  start-ramp  3 7 ");
	auto calls = hook.calls();
	ASSERT_EQ(calls.size(), 1u);
	// The address stays in the list as token 0, and runs of blanks produce no empty tokens.
	EXPECT_EQ(calls[0].tokens, (std::vector<std::string>{"001a2b3c4d5e", "2", "start-ramp", "3", "7"}));
	EXPECT_EQ(calls[0].sm, sm);
	EXPECT_EQ(calls[0].ctx, &ctx);
	EXPECT_EQ(calls[0].hostname, "10.0.0.1");
}

TEST_F(MessageHandling, BadPayloadsChangeNothing)
{
	// With masking attached and a matching address in the "escape codes" case, an empty call list
	// shows that the message was dropped, not that nobody was listening.
	ctx.sm.store(sm);
	root.write("/etc/korvane/checkin_exclude", "old");
	// Most payloads begin with something valid, so handling them in part would show in the files.
	// "enormous" is 6 + 100000 = 100006 bytes starting with "start"; "binary" needs its explicit
	// length of 5, or the string would end at the NUL as a valid "12". Dropped messages are not
	// echoed to stdout.
	struct Case {
		const char* what;
		std::string topic, payload;
		std::string out, err;
	} cases[] = {
		{"empty", "checkin", "", "[MQTT] Topic [checkin] with message - [] - Tokens [ ]\n[MQTT] Empty message\n", ""},
		{"blanks", "checkin_exclude", "  \t \r\n ",
		 "[MQTT] Topic [checkin_exclude] with message - [  \t \r\n ] - Tokens [ ]\n[MQTT] Empty message\n", ""},
		{"enormous", "checkin", "start " + std::string(100000, 'x'), "",
		 "[MQTT] Error: Message on topic [checkin] too long (100006 bytes), dropped\n"},
		{"binary", "checkin_exclude", std::string("12\0\x01\x02", 5), "",
		 "[MQTT] Error: Message on topic [checkin_exclude] is not text, dropped\n"},
		{"escape codes", "sm_amp", "001a2b3c4d5e \x1b[2J", "",
		 "[MQTT] Error: Message on topic [sm_amp] is not text, dropped\n"},
		{"other topic", "WILL", "start", "[MQTT] Topic [WILL] with message - [start] - Tokens [ start, ]\n", ""},
	};
	for (const auto& c : cases) {
		Output o = deliver(c.topic, c.payload);
		EXPECT_EQ(o.out, c.out) << c.what;
		EXPECT_EQ(o.err, c.err) << c.what;
		EXPECT_FALSE(root.exists("/etc/korvane/check-in")) << c.what;
		EXPECT_EQ(root.read("/etc/korvane/checkin_exclude"), "old") << c.what;
		EXPECT_TRUE(hook.calls().empty()) << c.what;
	}
	// The largest accepted payload is still handled.
	deliver("checkin_exclude", "77" + std::string(MQTTManager::kMaxPayload - 2, ' '));
	// Two digits and kMaxPayload - 2 blanks make exactly kMaxPayload bytes, so the limit itself is
	// inclusive.
	EXPECT_EQ(root.read("/etc/korvane/checkin_exclude"), "77");
}
