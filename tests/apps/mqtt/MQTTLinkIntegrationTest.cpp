// The MQTT link against a real mosquitto broker with TLS and a password
// file, inside the test's private network namespace.
#include "MQTTManager.h"
#include "SoundMaskingDouble.h"
#include "SoundMaskingHook.h"
#include "support/MosquittoBroker.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::TempRoot;
using testsupport::waitUntil;

namespace {

const char* kMac = "00:1a:2b:3c:4d:5e";
const char* kPassword = "broker-test-pw-1";

std::string readAll(const std::string& path)
{
	std::ifstream in(path, std::ios::binary);
	return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t count(const std::string& text, const std::string& part)
{
	size_t n = 0;
	for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
		n++;
	return n;
}

bool run(const std::vector<std::string>& argv)
{
	ChildProcess p(argv);
	return p.wait(10s) == 0;
}

// Standard output and error of this process go to files while a test runs,
// so the link's lines (printed on its own thread) can be read back.
class OutputCapture {
public:
	explicit OutputCapture(const std::string& dir)
	{
		std::fflush(stdout);
		std::fflush(stderr);
		outPath_ = dir + "/stdout.txt";
		errPath_ = dir + "/stderr.txt";
		savedOut_ = dup(STDOUT_FILENO);
		savedErr_ = dup(STDERR_FILENO);
		int o = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		int e = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
		dup2(o, STDOUT_FILENO);
		dup2(e, STDERR_FILENO);
		close(o);
		close(e);
	}
	~OutputCapture()
	{
		std::fflush(stdout);
		std::fflush(stderr);
		dup2(savedOut_, STDOUT_FILENO);
		dup2(savedErr_, STDERR_FILENO);
		close(savedOut_);
		close(savedErr_);
	}
	std::string out() const { return readAll(outPath_); }
	std::string err() const { return readAll(errPath_); }
	// Shown after the test when something failed.
	std::string both() const { return "--- link stdout ---\n" + out() + "--- link stderr ---\n" + err(); }

private:
	std::string outPath_, errPath_;
	int savedOut_ = -1, savedErr_ = -1;
};

class MQTTLink : public ::testing::Test {
protected:
	void SetUp() override
	{
		ASSERT_TRUE(broker.prepareAppliance(root, kPassword, kMac));
		root.mkdir("/etc/korvane");
		setSoundMaskingHook(&masking);
	}
	void TearDown() override
	{
		link.reset();
		setSoundMaskingHook(nullptr);
		std::string shown = output ? output->both() : "";
		output.reset();
		broker.stop();
		if (HasFailure() || std::getenv("KORVANE_SHOW_PEER_OUTPUT"))
			std::printf("%s--- broker ---\n%s\n", shown.c_str(), broker.log().c_str());
	}

	void startLink()
	{
		output = std::make_unique<OutputCapture>(root.dir());
		link = std::make_unique<MQTTManager>("127.0.0.1", nullptr);
	}
	bool waitFor(const std::string& line, size_t times = 1, std::chrono::milliseconds limit = 10s)
	{
		return waitUntil([&] { return count(output->out() + output->err(), line) >= times; }, limit);
	}
	bool fileIs(const std::string& path, const std::string& content)
	{
		return waitUntil([&] { return root.exists(path) && root.read(path) == content; }, 5s);
	}

	TempRoot root;
	testsupport::MosquittoBroker broker{root.dir() + "/broker", MQTTManagerCore::kPort};
	SoundMaskingDouble masking;
	int maskingState = 0;
	SoundMasking* sm = reinterpret_cast<SoundMasking*>(&maskingState);
	std::unique_ptr<OutputCapture> output;
	std::unique_ptr<MQTTManager> link;
};

}  // namespace

TEST_F(MQTTLink, CheckinSoundMaskingAndPublishing)
{
	ASSERT_TRUE(broker.start());
	startLink();
	link->with_soundmasking(sm);
	ASSERT_TRUE(waitFor("[MQTT] Re-subscribed topic='sm_amp'"));
	EXPECT_TRUE(waitFor("[MQTT] Connected to broker"));

	ASSERT_TRUE(broker.publish("checkin", "start"));
	EXPECT_TRUE(fileIs("/etc/korvane/check-in", ""));
	ASSERT_TRUE(broker.publish("checkin_exclude", "1234 5678"));
	EXPECT_TRUE(fileIs("/etc/korvane/checkin_exclude", "1234"));
	ASSERT_TRUE(broker.publish("checkin", "stop"));
	EXPECT_TRUE(waitUntil([&] {
		return !root.exists("/etc/korvane/check-in") && !root.exists("/etc/korvane/checkin_exclude");
	}, 5s));

	// Wrong and upper-case addresses are dropped; both forms of the right one pass.
	ASSERT_TRUE(broker.publish("sm_amp", "00:1A:2B:3C:4D:5E 1 pause"));
	ASSERT_TRUE(broker.publish("sm_amp", "00:1a:2b:3c:4d:5e 1 pause"));
	ASSERT_TRUE(broker.publish("sm_amp", "aa:bb:cc:dd:ee:ff 1 pause"));
	ASSERT_TRUE(broker.publish("sm_amp", "001a2b3c4d5e 2 start-ramp 3 7"));
	// Bad payloads on the way: the link keeps working after them.
	ASSERT_TRUE(broker.publish("checkin", std::vector<std::string>{"-n"}));
	std::string big = root.dir() + "/big";
	std::ofstream(big) << "start " << std::string(200000, 'y');
	ASSERT_TRUE(broker.publish("checkin", std::vector<std::string>{"-f", big}));
	std::string binary = root.dir() + "/binary";
	std::ofstream(binary, std::ios::binary) << std::string("st\0art\xff\x01", 8);
	ASSERT_TRUE(broker.publish("checkin_exclude", std::vector<std::string>{"-f", binary}));
	// Messages arrive in order: once this one is handled, all before it are.
	ASSERT_TRUE(broker.publish("checkin_exclude", "probe"));
	ASSERT_TRUE(fileIs("/etc/korvane/checkin_exclude", "probe"));
	EXPECT_FALSE(root.exists("/etc/korvane/check-in"));

	auto calls = masking.calls();
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].tokens, (std::vector<std::string>{"00:1a:2b:3c:4d:5e", "1", "pause"}));
	EXPECT_EQ(calls[1].tokens, (std::vector<std::string>{"001a2b3c4d5e", "2", "start-ramp", "3", "7"}));
	EXPECT_EQ(calls[1].sm, sm);
	EXPECT_EQ(calls[1].hostname, "127.0.0.1");
	std::string err = output->err();
	EXPECT_EQ(count(err, "[MQTT] Error: Bad mac in mqtt sm_amp\n"), 2u) << err;
	EXPECT_EQ(count(output->out(), "[MQTT] Empty message\n"), 1u);
	EXPECT_EQ(count(err, "[MQTT] Error: Message on topic [checkin] too long (200006 bytes), dropped\n"), 1u);
	EXPECT_EQ(count(err, "[MQTT] Error: Message on topic [checkin_exclude] is not text, dropped\n"), 1u);

	// Detached: commands no longer reach the masking side.
	link->unsubscribe_soundmasking();
	ASSERT_TRUE(broker.publish("sm_amp", "001a2b3c4d5e 2 resume"));
	ASSERT_TRUE(broker.publish("checkin_exclude", "probe2"));
	ASSERT_TRUE(fileIs("/etc/korvane/checkin_exclude", "probe2"));
	EXPECT_EQ(masking.calls().size(), 2u);

	// A publication reaches a subscriber of the server side.
	auto sub = broker.subscriber("protection_mode", {"-d", "-C", "1", "-W", "10"});
	// The broker logs each subscription as "<client> <qos> <topic>".
	ASSERT_TRUE(waitUntil([&] { return broker.log().find(" 1 protection_mode") != std::string::npos; }, 5s));
	EXPECT_TRUE(link->publish("protection_mode", kMac));
	EXPECT_EQ(sub->wait(5s), 0);
	EXPECT_NE(sub->out().find(std::string("\n") + kMac + "\n"), std::string::npos) << sub->out();
	EXPECT_TRUE(waitFor("[MQTT] Published topic='protection_mode' payload='00:1a:2b:3c:4d:5e'\n"));

	EXPECT_EQ((output->out() + output->err()).find(kPassword), std::string::npos);
}

TEST_F(MQTTLink, ResubscribesAfterTheBrokerRestarts)
{
	ASSERT_TRUE(broker.start());
	startLink();
	link->with_soundmasking(sm);
	ASSERT_TRUE(waitFor("[MQTT] Re-subscribed topic='sm_amp'"));

	broker.stop();
	ASSERT_TRUE(waitFor("[MQTT] Error: Unexpected disconnect, rc="));
	ASSERT_TRUE(broker.start());
	// Back-off: a first try at once, then 2 s, 4 s...
	ASSERT_TRUE(waitFor("[MQTT] Connected to broker", 2, 12s));
	EXPECT_TRUE(waitFor("[MQTT] Re-subscribed topic='checkin'", 2));
	EXPECT_TRUE(waitFor("[MQTT] Re-subscribed topic='checkin_exclude'", 2));
	EXPECT_TRUE(waitFor("[MQTT] Re-subscribed topic='sm_amp'", 2));

	ASSERT_TRUE(broker.publish("checkin", "start"));
	EXPECT_TRUE(fileIs("/etc/korvane/check-in", ""));
	ASSERT_TRUE(broker.publish("sm_amp", "001a2b3c4d5e 1 resume"));
	EXPECT_TRUE(waitUntil([&] { return masking.calls().size() == 1; }, 5s));
}

// What the link announces reaches the server once it is connected, even
// when announced before, and again after the connection was lost; a later
// announcement replaces the earlier one, a withdrawn one is no more sent.
TEST_F(MQTTLink, AnnouncementsReachTheServerOnEveryConnection)
{
	ASSERT_TRUE(broker.start());
	auto server = broker.subscriber("ip-address", {"-t", "other", "-v", "-C", "4", "-W", "30"});
	ASSERT_TRUE(waitUntil([&] { return broker.log().find(" 1 other") != std::string::npos; }, 5s));
	startLink();
	link->announce("ip-address", "first");
	ASSERT_TRUE(waitFor("[MQTT] Published topic='ip-address' payload='first'"));
	link->announce("other", "gone");
	link->announce("ip-address", std::string(kMac) + " ip-address 10.1.2.3");
	link->withdraw("other");

	ASSERT_TRUE(broker.cutClientOf("korvane"));
	ASSERT_TRUE(waitFor("[MQTT] Connected to broker", 2, 15s));
	ASSERT_EQ(server->wait(30s), 0) << server->out();
	const std::string latest = std::string("ip-address ") + kMac + " ip-address 10.1.2.3\n";
	EXPECT_EQ(server->out(), "ip-address first\nother gone\n" + latest + latest);
	EXPECT_EQ(output->err().find("Failed to publish"), std::string::npos);
}

TEST_F(MQTTLink, BrokerDownAtStartThenUp)
{
	startLink();
	// Nothing listens yet: the link keeps trying on its own thread.
	std::this_thread::sleep_for(500ms);
	ASSERT_TRUE(broker.start());
	ASSERT_TRUE(waitFor("[MQTT] Re-subscribed topic='checkin_exclude'", 1, 10s));
	ASSERT_TRUE(broker.publish("checkin_exclude", "42"));
	EXPECT_TRUE(fileIs("/etc/korvane/checkin_exclude", "42"));
}

TEST_F(MQTTLink, RefusedPasswordKeepsTheLinkRetrying)
{
	root.write("/etc/mosquitto/mqtt_pwd", "not-the-password\n");
	ASSERT_TRUE(broker.start());
	startLink();
	// Refused, then tried again after the back-off.
	EXPECT_TRUE(waitFor("[MQTT] Error: Connection failed, rc=5", 2, 10s));
	EXPECT_EQ(output->out().find("[MQTT] Connected to broker"), std::string::npos);
	EXPECT_EQ((output->out() + output->err()).find("not-the-password"), std::string::npos);
}

TEST_F(MQTTLink, BrokerWithACertificateOfAnotherAuthorityIsRefused)
{
	std::string dir = root.dir() + "/other-ca";
	std::filesystem::create_directories(dir);
	ASSERT_TRUE(run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
			 "-keyout", dir + "/ca.key", "-out", dir + "/ca.crt", "-days", "2", "-subj", "/CN=Other CA"}));
	root.write("/etc/mosquitto/marloCA.crt", readAll(dir + "/ca.crt"));
	ASSERT_TRUE(broker.start());
	startLink();
	// Refused on every attempt, the first and the retry after the back-off.
	EXPECT_TRUE(waitFor("[MQTT] Error: Connection attempt failed: A TLS error occurred.", 2, 8s));
	EXPECT_EQ(output->out().find("[MQTT] Connected to broker"), std::string::npos);
	EXPECT_EQ(broker.log().find("u'korvane'"), std::string::npos);
}

TEST_F(MQTTLink, DefaultPasswordWithoutPasswordFile)
{
	std::remove(root.path("/etc/mosquitto/mqtt_pwd").c_str());
	ASSERT_TRUE(broker.addUser("korvane", KORVANE_MQTT_DEFAULT_PASSWORD));
	ASSERT_TRUE(broker.start());
	startLink();
	ASSERT_TRUE(waitFor("[MQTT] Connected to broker"));
	std::string all = output->out() + output->err();
	EXPECT_NE(all.find("[MQTT] Error: Error opening password file, setting password to default\n"), std::string::npos);
	EXPECT_EQ(all.find(KORVANE_MQTT_DEFAULT_PASSWORD), std::string::npos);
}

namespace {

// Whether a thread of this process sits in system call `nr` now.
bool threadInSyscall(long nr)
{
	std::error_code ec;
	for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
		std::ifstream f(task.path() / "syscall");
		long n = -1;
		if (f >> n && n == nr)
			return true;
	}
	return false;
}

}  // namespace

// A broker that drops every connection attempt (its packets go nowhere):
// the link's thread sits in a blocking connect, and stopping the link still
// takes moments, not the kernel's two minutes of connect retries.
TEST_F(MQTTLink, StopDuringAConnectThatIsNeverAnswered)
{
	const char* silent = "198.51.100.7";
	ASSERT_EQ(ChildProcess({"ip", "route", "add", std::string(silent) + "/32", "dev", "lo"}).wait(10s), 0);
	output = std::make_unique<OutputCapture>(root.dir());
	link = std::make_unique<MQTTManager>(silent, nullptr);
	ASSERT_TRUE(waitUntil([] { return threadInSyscall(SYS_connect); }, 10s)) << "the link never connected";
	std::atomic<bool> stopped{false};
	std::thread stopper([&] {
		link.reset();
		stopped = true;
	});
	EXPECT_TRUE(waitUntil([&] { return stopped.load(); }, 10s)) << "the stop waits for the connect";
	stopper.join();
}
