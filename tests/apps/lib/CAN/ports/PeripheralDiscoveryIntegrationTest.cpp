// A simulated peripheral in another process asks for discovery on the host
// bus; the appliance side (dispatcher, switch record, station port) answers
// and the peripheral's sniffer sees the answer's bytes.
#include "CanDispatcher.h"
#include "KorvaneMsgFrame.h"
#include "KorvanePort.h"
#include "platform/CanSocket.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using testsupport::ChildProcess;
using testsupport::waitUntil;

namespace {

constexpr auto kBound = 30s;

// The bus manager's part in this exchange: receive, dispatch, answer
// through the switch known for the serial number.
class ApplianceBusSide : public InterfacePortHost, public DeviceEventHost {
public:
	ApplianceBusSide() : socket_(platform::openCanSocket("can0"))
	{
		if (socket_)
			reader_ = std::thread([this] { receiveLoop(); });
	}
	~ApplianceBusSide() override
	{
		stop_ = true;
		if (reader_.joinable())
			reader_.join();
	}
	bool ready() const { return socket_ != nullptr; }
	// Hands a switch made on this thread to the receive thread.
	void know(KorvaneDigitalSwitch& ds)
	{
		std::lock_guard lock(switchesMutex_);
		switches_[ds.m_SerialNumber.value()] = &ds;
	}

	// InterfacePortHost
	void RegistrationChange(uint8_t, bool) override {}
	int SendCANmessage(KorvaneMsgFrame& frame) override
	{
		can_frame cf{};
		if (!frame.Unparse(cf))
			return EINVAL;
		cf.can_id |= CAN_EFF_FLAG;
		return socket_->send(cf);
	}
	void RemovePort(uint8_t) override {}
	KorvaneDigitalSwitch* UpdateSwitchEntry(KorvaneDigitalSwitch& ds, bool) override { return &ds; }

	// DeviceEventHost
	void switchGen1_handle_discovery(KorvaneMsgFrame& f) override { answer(f); }
	void switchGen2_handle_discovery(KorvaneMsgFrame& f) override { answer(f); }
	void volumectrl_handle_discovery(KorvaneMsgFrame& f) override { answer(f); }
	void switchGen1_handle_boot(KorvaneMsgFrame&) override {}
	void switchGen2_handle_boot(KorvaneMsgFrame&) override {}
	void display_handle_discovery(KorvaneMsgFrame&) override {}
	void display_handle_boot(KorvaneMsgFrame&) override {}
	void volumectrl_handle_boot(KorvaneMsgFrame&) override {}
	void displayxl_handle_discovery(KorvaneMsgFrame&) override {}
	void displayxl_handle_boot(KorvaneMsgFrame&) override {}
	void strobe_handle_discovery(KorvaneMsgFrame&) override {}
	void strobe_handle_boot(KorvaneMsgFrame&) override {}
	void route_non_exclusive(KorvaneMsgFrame&) override {}

private:
	void answer(KorvaneMsgFrame& f)
	{
		// Known by the serial the request carries; the switch checks the HID.
		std::lock_guard lock(switchesMutex_);
		auto it = switches_.find(KorvaneDigitalSwitch(f).m_SerialNumber.value());
		if (it != switches_.end())
			it->second->ProcessExclusiveMessage(f);
	}
	void receiveLoop()
	{
		while (!stop_) {
			can_frame cf{};
			if (socket_->receive(cf, 100) != 1)
				continue;
			KorvaneMsgFrame f;
			if (f.Parse(cf) && f.m_msgHeader.req)
				dispatcher_.handle(f);
		}
	}

	std::unique_ptr<platform::CanSocket> socket_;
	std::mutex switchesMutex_;
	std::map<std::string, KorvaneDigitalSwitch*> switches_;
	DeviceRegistry registry_;
	DeviceFactoryLite factory_{*this};
	CanDispatcher dispatcher_{registry_, factory_, *this};
	std::atomic<bool> stop_{false};
	std::thread reader_;
};

class PeripheralDiscovery : public testing::Test {
protected:
	PeripheralDiscovery() { setenv("KORVANE_CAN", "host", 1); }
	~PeripheralDiscovery() override { unsetenv("KORVANE_CAN"); }

	// The peripheral's ears: what the appliance sends (req clear).
	ChildProcess sniffer(int count)
	{
		ChildProcess p({CANTOOL_BINARY, "dump", "can0", "-n", std::to_string(count), "00000000:01000000"});
		EXPECT_TRUE(waitUntil([&] { return p.out().find("ready\n") != std::string::npos; }, kBound)) << p.err();
		return p;
	}
	void request(const std::string& frame)
	{
		ChildProcess sender({CANTOOL_BINARY, "send", "can0", frame});
		EXPECT_EQ(sender.wait(kBound), 0) << sender.err();
	}

	testsupport::TempRoot root;
};

TEST_F(PeripheralDiscovery, EachKindIsAnsweredWithItsImageThePortAndItsClassOfService)
{
	KorvaneDigitalSwitch::initializeFWinfo({0x11223344, 1, 7}, {0x55667788, 2, 8});
	KorvaneDigitalSwitch::initializeVolFWinfo({0xA1B2C3D4, 6, 9});
	struct Case {
		const char* what;
		const char* deviceNumber;
		std::string request;
		std::string answer;
	};
	// Serial 2007MRL01234: version-1 HID 4CE5, version-2 HID 4C7E.
	const Case cases[] = {
		{"dsPIC switch", "1", "01024CE5#14074D524C0004D2", "can0  00024CE5   [8]  07 05 25 00 11 22 33 44\n"},
		{"STM32 switch", "2", "01034C7E#14074D524CD20402", "can0  00034C7E   [8]  08 05 25 00 88 77 66 55\n"},
		{"volume controller", "6", "01034C7E#14074D524CD20406", "can0  00034C7E   [8]  09 05 25 00 D4 C3 B2 A1\n"},
	};
	for (const Case& c : cases) {
		SCOPED_TRACE(c.what);
		ApplianceBusSide bus;
		ASSERT_TRUE(bus.ready());
		KorvanePort port(5, bus);
		port_cos_t cos;
		cos.day = {true, false, true};
		cos.night = {false, false, true};
		port.SetCoS(cos);
		KorvaneDigitalSwitch ds("2007MRL01234", c.deviceNumber);
		port.AddSwitch(ds, false);
		bus.know(ds);

		ChildProcess ears = sniffer(1);
		request(c.request);
		EXPECT_TRUE(waitUntil([&] { return ears.out().find(c.answer) != std::string::npos; }, kBound)) << ears.out();
		EXPECT_EQ(ears.wait(kBound), 0);
	}
}

TEST_F(PeripheralDiscovery, APrivatePortFollowsTheAnswerWithItsModes)
{
	ApplianceBusSide bus;
	ASSERT_TRUE(bus.ready());
	KorvanePort port(5, bus);
	KorvaneDigitalSwitch ds("2007MRL01234", "2");
	port.AddSwitch(ds, false);
	port.SetModes({true, false, true});
	bus.know(ds);

	ChildProcess ears = sniffer(2);
	request("01034C7E#14074D524CD20402");
	const std::string modes = "can0  02020500   [1]  15\n";
	EXPECT_TRUE(waitUntil([&] { return ears.out().find(modes) != std::string::npos; }, kBound)) << ears.out();
	EXPECT_NE(ears.out().find("can0  00034C7E   [8] "), std::string::npos) << ears.out();
}

TEST_F(PeripheralDiscovery, ARequestWithAnotherHidIsNotAnswered)
{
	KorvaneDigitalSwitch::initializeFWinfo({0x11223344, 1, 7}, {0x55667788, 2, 8});
	ApplianceBusSide bus;
	ASSERT_TRUE(bus.ready());
	KorvanePort port(5, bus);
	KorvaneDigitalSwitch ds("2007MRL01234", "2");
	port.AddSwitch(ds, false);
	bus.know(ds);
	// This switch's serial under another HID: dropped. Answers go out in
	// request order, so once the good request's answer is there, an answer
	// to the bad one would be there too.
	ChildProcess ears = sniffer(-1);
	request("01034C7F#14074D524CD20402");
	request("01034C7E#14074D524CD20402");
	const std::string answer = "can0  00034C7E   [8]  08 05 00 00 88 77 66 55\n";
	EXPECT_TRUE(waitUntil([&] { return ears.out().find(answer) != std::string::npos; }, kBound)) << ears.out();
	EXPECT_EQ(ears.out(), "ready\n" + answer);
}

}  // namespace
