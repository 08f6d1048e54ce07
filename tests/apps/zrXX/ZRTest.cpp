// The network amplifier's own logic on a test root: its factory rows, the
// port type words, the event text of a NOTIFY and the deferred action.
#include <gtest/gtest.h>

#include "ApplianceFactory.h"
#include "KorvaneExit.h"
#include "KorvaneShared.h"
#include "PersonalityTable.h"
#include "ZR.h"
#include "support/TempRoot.h"

namespace {

class TestZR : public ZR {
public:
	using ZR::RunDeferred;
};

class ZRTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		root_.write("/sys/class/gpio/gpio26/value", "0\n");
		root_.write("/etc/korvane/SIP.config", "PORT_TYPE = Speaker-Only\n");
		g_device_type = "kr-zr12p";
	}
	testsupport::TempRoot root_;
	ScopedExitHook exitHook_{[](int status) { FAIL() << "unexpected exit " << status; }};
};

TEST_F(ZRTest, FactoryBuildsTheAmplifierForBothTypes)
{
	RegisterPersonalities(*ApplianceFactory::Get());
	KorvaneAppliance* a = ApplianceFactory::Get()->CreateAppliance("kr-zr12p");
	ASSERT_NE(a, nullptr);
	EXPECT_EQ(a, ZR::Instance());
	EXPECT_EQ(ApplianceFactory::Get()->CreateAppliance("kr-zr12pv"), a);
	EXPECT_EQ(a->GetNumberOfChannels(), 1u);
	delete a;
}

TEST_F(ZRTest, PortTypeWords)
{
	struct Case {
		const char* text;
		ZR::ePortType type;
	} cases[] = {
		{"Push-To-Talk-Microphone", ZR::PORT_TYPE_PTT_MICROPHONE},
		{"Ambient-Noise-Sensor", ZR::PORT_TYPE_AMBIENT_NOISE_SENSOR},
		{"Speaker-Only", ZR::PORT_TYPE_SPEAKER_ONLY},
		{"Digital-Call-Switch-With-Speaker", ZR::PORT_TYPE_DCS_WITH_SPEAKER},
		{"speaker-only", ZR::PORT_TYPE_NONE},
		{"Sound-Masking", ZR::PORT_TYPE_NONE},
		{"", ZR::PORT_TYPE_NONE},
	};
	for (const Case& c : cases)
		EXPECT_EQ(ZR::PortTypeFromText(c.text), c.type) << c.text;
}

TEST_F(ZRTest, EventTextIsWhatFollowsTheLengthLine)
{
	struct Case {
		std::string request;
		std::optional<std::string> body;
	} cases[] = {
		{"NOTIFY sip:401@h SIP/2.0\r\nContent-Length: 5\r\n\r\nhello\r\n", "hello"},
		{"NOTIFY sip:401@h SIP/2.0\r\nContent-Length: 9\r\n\r\na 'b' $(c)", "a 'b' $(c)"},
		{"NOTIFY sip:401@h SIP/2.0\r\nContent-Length: 0\r\n\r\n", ""},
		{"NOTIFY sip:401@h SIP/2.0\r\nContent-Length: 0", ""},
		{"NOTIFY sip:401@h SIP/2.0\r\nEvent: event-text\r\n\r\nno length", std::nullopt},
	};
	for (const Case& c : cases)
		EXPECT_EQ(ZR::EventTextBody(c.request), c.body) << c.request;
}

// One pending action: a second Defer replaces it and starts its count
// again; it runs once, on the pass that counts it down to zero.
TEST_F(ZRTest, DeferredActionRunsOnceAfterItsPasses)
{
	TestZR zr;
	int first = 0, second = 0;
	zr.Defer(2, [&] { ++first; });
	zr.RunDeferred();
	zr.Defer(2, [&] { ++second; });
	zr.RunDeferred();
	EXPECT_EQ(second, 0);
	zr.RunDeferred();
	EXPECT_EQ(first, 0);
	EXPECT_EQ(second, 1);
	for (int i = 0; i < 3; ++i)
		zr.RunDeferred();
	EXPECT_EQ(second, 1);
}

}  // namespace
