/*
 * Pins which appliance type strings the factory accepts and which device family each model string
 * falls into. Both are expected to match the whole string with case included, so "kr-tw250" fails
 * where "KR-TW250" passes. One test also registers a creator, under a name absent from the table
 * of known types, and checks that creation goes through it.
 */
#include "ApplianceFactory.h"
#include "DeviceModels.h"

#include <gtest/gtest.h>

TEST(ApplianceFactory, KnowsTheTwentyNineTypesExactly)
{
	const char* known[] = {
		"kr-voip",     "kr-m730v2",   "kr-m730v3",   "kr-hbx",      "kr-zr12p",    "kr-zr12pv",
		"KR-TW050",    "KR-TW100",    "KR-TW250",    "KR-TW050-G2", "KR-TW100-G2", "KR-TW250-G2",
		"KR-QD050",    "KR-QD100",    "KR-QD250",    "KR-QD050-G2", "KR-QD100-G2", "KR-QD250-G2",
		"kr-zr25p2",   "KR-PW100",    "KR-PW200",    "KR-PW500",    "kr-mix",      "kr-obx07",
		"kr-zr450p",   "kr-zr45p3",   "kr-io",       "kr-lnk25p2",  "kr-rkt07",
	};
	for (const char* t : known)
		EXPECT_TRUE(ApplianceFactory::Get()->IsKnown(t)) << t;
	// Near misses: case changed in whole or in part, quotes kept around a name, an empty string
	// and a trailing space. The lookup may neither trim nor fold case.
	for (const char* t : {"kr-tw050", "KR-TW050-g2", "KR-VOIP", "\"kr-io\"", "", "kr-voip "})
		EXPECT_FALSE(ApplianceFactory::Get()->IsKnown(t)) << t;
	EXPECT_EQ(ApplianceFactory::Get()->CreateAppliance("no-such-type"), nullptr);
}

TEST(ApplianceFactory, RegisteredCreatorIsUsed)
{
	// Static storage lets the lambda count its calls without a capture.
	static int calls = 0;
	ApplianceFactory::Get()->Register("kr-test-only", [] {
		++calls;
		return static_cast<KorvaneAppliance*>(nullptr);
	});
	ApplianceFactory::Get()->CreateAppliance("kr-test-only");
	EXPECT_EQ(calls, 1);
}

TEST(DeviceModels, ExactCaseSensitiveMatches)
{
	struct Case {
		bool (*test)(std::string);
		const char* type;
		bool expected;
	} cases[] = {
		{IsDeviceTWXXX, "KR-TW050", true},      {IsDeviceTWXXX, "KR-TW100-G2", false},
		{IsDeviceTWXXX_G2, "KR-TW100-G2", true}, {IsDeviceTWXXX_Any, "KR-TW100-G2", true},
		{IsDeviceTWXXX_Any, "KR-TW250", true},  {IsDeviceTWXXX_Any, "kr-tw250", false},
		{IsDeviceQDXXX, "KR-QD250", true},      {IsDeviceQDXXX_G2, "KR-QD050-G2", true},
		{IsDeviceQDXXX_Any, "KR-QD100", true},  {IsDeviceQDXXX_Any, "KR-TW100", false},
		{IsDeviceZR12PX, "kr-zr12pv", true},    {IsDeviceZR12PX, "kr-zr25p2", false},
		{IsDeviceVoIPSpeaker, "kr-m730v3", true}, {IsDeviceVoIPSpeaker, "kr-hbx", false},
		{IsDevicePWXXX, "KR-PW500", true},      {IsDevicePWXXX, "kr-pw100", false},
	};
	for (const Case& c : cases)
		EXPECT_EQ(c.test(c.type), c.expected) << c.type;
}
