// The bridge's configuration step, on the real personality object (its
// account list grows with every read, so this test has a process of its own).
#include <gtest/gtest.h>

#include "HBX.h"
#include "HBXPortController.h"
#include "support/TempRoot.h"

namespace {

testsupport::TempRoot& root()
{
	static testsupport::TempRoot r;
	return r;
}

HBX& bridge(const std::string& sipConfig)
{
	for (unsigned s = 1; s <= 24; ++s)
		root().write(HBXPortController::ModePath(s), "0");
	root().write("/etc/korvane/SIP.config", sipConfig);
	return *HBX::Instance();
}

}  // namespace

namespace {

struct FakeBus : HBXStationBus {
	std::vector<std::string>& calls;
	std::string xmlIn;
	explicit FakeBus(std::vector<std::string>& c) : calls(c) {}
	void Load(const std::string& xml, bool&) override { xmlIn = xml; }
	void ApplyCallInLevels(unsigned port, unsigned, unsigned) override
	{
		calls.push_back("levels " + std::to_string(port));
	}
	void SpeakerOnly(unsigned port, bool&) override { calls.push_back("speaker-only " + std::to_string(port)); }
	void AddAnalogSwitch(unsigned port, bool exclusive, bool&) override
	{
		calls.push_back("switch " + std::to_string(port) + (exclusive ? " exclusive" : " shared"));
	}
	void SetRegistered(unsigned port, bool r) override
	{
		calls.push_back("registered " + std::to_string(port) + (r ? " 1" : " 0"));
	}
	void KickOffNonExclusive() override {}
	std::string ToXML() override { return "<can/>"; }
	void Process(int) override {}
};

// Each station's port type decides its call switch; a speaker-only station
// leaves the bus and the CAN configuration is written again.
TEST(HBXConfig, PortTypesDecideTheCallSwitches)
{
	HBX& h = bridge("ACCOUNT_ID_1 = sip:301@127.0.0.1\nPORT_TYPE_1 = Speaker-Only\n"
			"ACCOUNT_ID_2 = sip:302@127.0.0.1\nPORT_TYPE_2 = Call-Switch-With-Speaker\n"
			"ACCOUNT_ID_3 = sip:303@127.0.0.1\n");
	root().write("/etc/korvane/canconfig.xml", "<old/>");
	std::vector<std::string> calls;
	h.SetStationBus(std::make_unique<FakeBus>(calls));
	h.GetConfig();
	EXPECT_EQ(calls, (std::vector<std::string>{"levels 1", "speaker-only 1", "levels 2", "switch 2 exclusive",
						   "levels 3", "switch 3 shared", "registered 3 0"}));
	EXPECT_EQ(root().read("/etc/korvane/canconfig.xml"), "<can/>");
}

}  // namespace
