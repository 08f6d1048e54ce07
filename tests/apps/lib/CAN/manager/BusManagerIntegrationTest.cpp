// The bus manager against simulated peripherals: cantool processes on the
// host bus send discovery and call requests and listen for the manager's
// answers and beacons.
#include "CanFactory.h"
#include "FirmwareUpdates.h"
#include "ManagerTestBus.h"
#include "SerialNo.h"
#include "platform/CanSocket.h"
#include "platform/FileReplace.h"
#include "platform/Paths.h"
#include "support/PrivateNetwork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

constexpr auto kBound = 30s;

class BusManager : public testing::Test {
protected:
	// What the appliance sends that matches `filter` (id:mask).
	ChildProcess sniffer(int count, const std::string& filter)
	{
		ChildProcess p({CANTOOL_BINARY, "dump", "can0", "-n", std::to_string(count), filter});
		EXPECT_TRUE(waitUntil([&] { return p.out().find("ready\n") != std::string::npos; }, kBound)) << p.err();
		return p;
	}
	void peripheral(const std::vector<std::string>& frames)
	{
		std::vector<std::string> argv = {CANTOOL_BINARY, "send", "can0"};
		argv.insert(argv.end(), frames.begin(), frames.end());
		ChildProcess sender(argv);
		EXPECT_EQ(sender.wait(kBound), 0) << sender.err();
	}
	// Batches until `done` holds for the events seen so far.
	template <class Done>
	CanFactory::EventList pump(CanFactory& m, Done done)
	{
		CanFactory::EventList all;
		const auto end = std::chrono::steady_clock::now() + testsupport::eventBound(kBound);
		while (!done(all) && std::chrono::steady_clock::now() < end)
			for (EventInfo& e : m.Process(1000))
				all.push_back(e);
		return all;
	}
	static void acceptsCalls(KorvanePort& port)
	{
		port_cos_t cos;
		cos.day = {true, true, true};
		port.SetCoS(cos);
	}

	managertest::HostBus bus;
	managertest::LogCapture log;
};

TEST_F(BusManager, DiscoveredSwitchOnARegisteredPortRaisesOneCallAndIsAnswered)
{
	CanFactory m;
	peripheral({"01034C7E#14074D524CD20402"});
	CanFactory::EventList found = pump(m, [](const auto& all) { return !all.empty(); });
	ASSERT_EQ(found.size(), 1u);
	ASSERT_EQ(found[0].tEvent, EventInfo::EVENT_DCS_DISCOVERED);
	ASSERT_NE(found[0].dcs(), nullptr);

	KorvanePort& port = m[5];
	acceptsCalls(port);
	port.AddSwitch(*found[0].dcs(), false);
	port.SetRegistered(true);
	m.RegistrationChange(6, true);  // in the mask, but no such port
	m.kickOffNonExclusive();

	ChildProcess ears = sniffer(1, "02010500:1FFFFFFF");
	// Our own looped-back reply (req 0), an unknown port, then the request.
	peripheral({"02010005#00", "03010006#00", "03010005#00"});
	CanFactory::EventList calls = pump(m, [](const auto& all) { return !all.empty(); });
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].tEvent, EventInfo::EVENT_PORT_CALL);
	EXPECT_EQ(calls[0].port(), &port);
	EXPECT_TRUE(log.has("CAN: Invalid KORVANE port 6 dropping frame"));
	EXPECT_EQ(ears.wait(kBound), 0);
	EXPECT_NE(ears.out().find("can0  02010500   [1]"), std::string::npos) << ears.out();
}

TEST_F(BusManager, BeaconCarriesTheRegisteredPortsEveryFiveSeconds)
{
	CanFactory m;
	m.RegistrationChange(1, true);
	m.RegistrationChange(64, true);
	ChildProcess ears = sniffer(2, "0001FFFF:1FFFFFFF");
	const auto start = std::chrono::steady_clock::now();
	EXPECT_EQ(ears.wait(kBound), 0) << ears.err();
	const std::string beacon = "can0  0001FFFF   [8]  01 00 00 00 00 00 00 80\n";
	EXPECT_EQ(ears.out(), "ready\n" + beacon + beacon);
	// The second one came a period after the first.
	EXPECT_GE(std::chrono::steady_clock::now() - start, 4s);
}

TEST_F(BusManager, NonExclusiveSocketListensToRegisteredPortsOnly)
{
	CanFactory m;
	for (uint8_t n : {3, 5, 7}) {
		acceptsCalls(m[n]);
		m[n].SetRegistered(true);
	}
	m.RegistrationChange(5, false);  // port 5 takes calls but is not listened to
	m.kickOffNonExclusive();
	m.kickOffNonExclusive();

	peripheral({"03010005#00", "03010003#00", "03010007#00"});
	CanFactory::EventList calls = pump(m, [](const auto& all) { return all.size() >= 2; });
	std::vector<int> ports;
	for (const EventInfo& e : calls)
		ports.push_back(e.port()->GetPortNumber());
	EXPECT_EQ(ports, (std::vector<int>{3, 7}));
	EXPECT_TRUE(log.has("CAN: Registering port number: 3"));
	EXPECT_FALSE(log.has("CAN: Registering port number: 5"));
}

// What the process holds now: threads, and resident memory in kB.
std::size_t threadCount()
{
	std::size_t n = 0;
	for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task"))
		++n;
	return n;
}

long residentKb()
{
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line))
		if (line.rfind("VmRSS:", 0) == 0)
			return std::stol(line.substr(6));
	return -1;
}

can_frame rawFrame(uint32_t id, const uint8_t (&data)[8])
{
	can_frame f{};
	f.can_id = id | CAN_EFF_FLAG;
	f.len = 8;
	std::copy(std::begin(data), std::end(data), f.data);
	return f;
}

// Frames of peripherals that do not exist, as a faulty or hostile node
// sends them: discoveries with random HIDs (some forged, some the hash of a
// random serial, of every kind) and boot-done reports with random HIDs.
std::vector<can_frame> phantomFrames(std::size_t discoveries, std::size_t boots)
{
	std::mt19937 rng(40);
	const auto byte = [&] { return static_cast<uint8_t>(rng()); };
	const uint8_t kinds[] = {eDevTypeButtonSTM32, eDevTypeVol, eDevTypeDisplay, eDevTypeDisplayXL, eDevTypeStrobe};
	std::vector<can_frame> frames;
	for (std::size_t i = 0; i < discoveries; ++i) {
		uint8_t w[8];
		for (uint8_t& b : w)
			b = byte();
		uint16_t hid = static_cast<uint16_t>(rng());
		switch (i % 3) {
		case 0:  // a forged HID
			w[7] = kinds[rng() % 5];
			frames.push_back(rawFrame(0x1030000u | hid, w));
			break;
		case 1: {  // a first-generation switch's serial, as the frame carries it
			KorvaneMsgFrame parsed;
			parsed.Parse(rawFrame(0x1020000u, w));
			serialno_t sn{};
			sn.u64SN = parsed.m_msgData.can_data;
			frames.push_back(rawFrame(0x1020000u | HashSerialNumber(sn), w));
			break;
		}
		default: {  // a second-generation peripheral's serial
			w[7] = kinds[rng() % 5];
			serialno_t sn{};
			const uint8_t record[8] = {w[0], w[1], w[2], w[3], w[4], 0, w[5], w[6]};
			std::copy(std::begin(record), std::end(record), sn.u8SN);
			frames.push_back(rawFrame(0x1030000u | HashSerialNumberV2(sn), w));
			break;
		}
		}
	}
	// Boot-done reports spread through the discoveries.
	for (std::size_t i = 0; i < boots; ++i) {
		const uint8_t w[8] = {0, kinds[rng() % 5], byte(), 0, 0, 0, 0, 0};
		const uint32_t id = (i % 2 ? 0x1F60000u : 0x1F40000u) | static_cast<uint16_t>(rng());
		frames.insert(frames.begin() + static_cast<long>(rng() % frames.size()), rawFrame(id, w));
	}
	return frames;
}

// 5,000 boot-done reports and 60,000 discoveries with random HIDs: the
// threads and memory stay bounded, canconfig.xml as the run loop writes it
// back stays small and is written once per burst, the station's switch and
// registration are kept, and the firmware lock that a configuration restart
// waits for is free within one update's time.
TEST_F(BusManager, AFloodOfPhantomPeripheralsIsBounded)
{
	CanFactory m;
	// A real station: port 5, registered, with its switch.
	peripheral({"01034C7E#14074D524CD20402"});
	CanFactory::EventList found = pump(m, [](const auto& all) { return !all.empty(); });
	ASSERT_EQ(found.size(), 1u);
	ASSERT_NE(found[0].dcs(), nullptr);
	KorvanePort& station = m[5];
	acceptsCalls(station);
	station.AddSwitch(*found[0].dcs(), false);
	station.SetRegistered(true);
	m.kickOffNonExclusive();
	ASSERT_EQ(m.BeaconMask(), uint64_t{1} << 4);

	const std::vector<can_frame> flood = phantomFrames(60000, 5000);
	const std::size_t threadsBefore = threadCount();
	const long memoryBefore = residentKb();

	// The run loop as a personality runs it: discovered switches go to its
	// station port 1, and the file is written back after each batch.
	const std::string file = platform::path("/etc/korvane/canconfig.xml");
	std::filesystem::create_directories(std::filesystem::path(file).parent_path());
	std::atomic<bool> stop{false};
	std::atomic<int> writes{0};
	std::atomic<std::size_t> largest{0};
	std::vector<std::shared_ptr<void>> held;
	std::thread runLoop([&] {
		KorvanePort& own = m[1];
		while (!stop) {
			bool changed = false;
			for (const EventInfo& e : m.Process(100)) {
				if (e.dcs()) {
					held.push_back(e.keep);
					own.AddSwitch(*e.dcs(), false);
				}
				changed = changed || e.dcs() || e.vlctrl();
			}
			if (!changed)
				continue;
			const std::string xml = m.toXML();
			largest = std::max(largest.load(), xml.size());
			ASSERT_EQ(platform::replaceFile(file, xml), 0);
			++writes;
		}
	});

	setenv("KORVANE_CAN", "host", 1);
	std::unique_ptr<platform::CanSocket> node = platform::openCanSocket("can0");
	ASSERT_NE(node, nullptr);
	const auto floodStart = std::chrono::steady_clock::now();
	for (const can_frame& f : flood)
		node->send(f);

	// Frames are handled in order: once the station's switch is answered
	// again, the flood before it was handled (or dropped by a full queue).
	ChildProcess ears = sniffer(1, "00034C7E:1FFFFFFF");
	const can_frame again = rawFrame(0x1034C7Eu, {0x14, 0x07, 0x4D, 0x52, 0x4C, 0xD2, 0x04, 0x02});
	EXPECT_TRUE(waitUntil(
	    [&] {
		    node->send(again);
		    return ears.out().find("can0  00034C7E") != std::string::npos;
	    },
	    kBound))
	    << ears.out();
	const auto floodTime = std::chrono::steady_clock::now() - floodStart;
	// The last batch reaches the run loop within the coalescing time.
	std::this_thread::sleep_for(CanFactory::kDiscoveryCoalesce + 1s);
	stop = true;
	runLoop.join();

	std::printf("flood handled in %lld ms: threads %zu -> %zu, resident %ld -> %ld kB, %d writes, largest %zu bytes\n",
	            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(floodTime).count()),
	            threadsBefore, threadCount(), memoryBefore, residentKb(), writes.load(), largest.load());
	EXPECT_LE(threadCount(), threadsBefore + 3) << "a wall display's clock thread at most, besides";
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
	EXPECT_LT(residentKb() - memoryBefore, 48 * 1024) << "kB";
#else
	(void)memoryBefore;
#endif
	// Registrations are kept.
	EXPECT_EQ(m.BeaconMask(), uint64_t{1} << 4);
	EXPECT_EQ(m.RegisteredPorts(), std::set<uint8_t>{5});
	ASSERT_EQ(station.GetSwitches().size(), 1u);
	EXPECT_EQ(station.GetSwitches()[0]->getHID(), 0x4C7E);
	EXPECT_LE(m[1].GetSwitches().size(), KorvanePort::kMaxSwitches);

	// The file lists what the bus can hold, and was written once per batch.
	const std::string xml = m.toXML();
	std::size_t entries = 0;
	for (auto at = xml.find("<SerialNumber"); at != std::string::npos; at = xml.find("<SerialNumber", at + 1))
		++entries;
	EXPECT_LE(entries, CanFactory::kMaxPeripherals);
	EXPECT_LT(largest.load(), 64u * 1024u);
	EXPECT_LE(std::filesystem::file_size(file), largest.load());
	const auto windows = std::chrono::duration_cast<std::chrono::milliseconds>(floodTime).count() /
	                         std::chrono::duration_cast<std::chrono::milliseconds>(CanFactory::kDiscoveryCoalesce).count();
	EXPECT_LE(writes.load(), windows + 3);

	// A configuration restart waits for the firmware lock: it is free within
	// one update's time.
	const std::string lock = platform::path(FirmwareUpdates::CAN_FW_LOCK);
	std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
	const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
	ASSERT_GE(fd, 0);
	EXPECT_TRUE(waitUntil([&] { return flock(fd, LOCK_EX | LOCK_NB) == 0; }, 32s));
	close(fd);
}

}  // namespace
