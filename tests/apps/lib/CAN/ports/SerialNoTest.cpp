/*
 * Checks the two serial number hashes and the conversion between a packed record and its text. The
 * text is the year and week in at least two digits each, up to four type letters and a five-digit
 * sequence. record() builds the inputs, and parsed results are compared as a whole through u64SN.
 */
#include "SerialNo.h"

#include <gtest/gtest.h>

namespace {

serialno_t record(uint8_t year, uint8_t week, const char* type, uint16_t seq)
{
	serialno_t sn{};
	sn.SN.u8Year = year;
	sn.SN.u8Week = week;
	// Type characters beyond a shorter text keep the zero from the initialiser, so "MRL" leaves
	// sType[3] at 0.
	for (int i = 0; i < 4 && type[i]; ++i)
		sn.SN.sType[i] = type[i];
	sn.SN.u16Sequence = seq;
	return sn;
}

TEST(SerialNo, HashesOfKnownRecords)
{
	struct Case {
		serialno_t sn;
		uint16_t v1, v2;
	};
	const Case cases[] = {
		{record(20, 7, "MRL", 1234), 0x4CE5, 0x4C7E},
		{serialno_t{}, 0, 0},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(HashSerialNumber(c.sn), c.v1);
		EXPECT_EQ(HashSerialNumberV2(c.sn), c.v2);
	}
	// The byte hashed last is the low sequence byte in version 1, the high
	// one in version 2: alone, it is the hash.
	EXPECT_EQ(HashSerialNumber(record(0, 0, "", 0x005A)), 0x5A);
	EXPECT_EQ(HashSerialNumberV2(record(0, 0, "", 0x5A00)), 0x5A);
}

TEST(SerialNo, VersionsDifferExactlyWhenSequenceBytesDiffer)
{
	// The bytes of 0x0102 differ, so the order they are hashed in shows; 0x0303 is the same either
	// way round.
	EXPECT_NE(HashSerialNumber(record(20, 7, "MRL", 0x0102)), HashSerialNumberV2(record(20, 7, "MRL", 0x0102)));
	EXPECT_EQ(HashSerialNumber(record(20, 7, "MRL", 0x0303)), HashSerialNumberV2(record(20, 7, "MRL", 0x0303)));
}

TEST(SerialNo, TextRoundTrip)
{
	struct Case {
		serialno_t sn;
		const char* text;
	};
	const Case cases[] = {
		{record(20, 7, "MRL", 1234), "2007MRL01234"},
		{record(5, 52, "", 7), "055200007"},
		{record(123, 1, "ABCD", 65535), "12301ABCD65535"},
	};
	for (const auto& c : cases) {
		EXPECT_EQ(SerialNumberText(c.sn), c.text);
		// A three-digit year reads back only when it fits two characters.
		if (c.sn.SN.u8Year > 99)
			continue;
		serialno_t back{};
		ASSERT_TRUE(ParseSerialNumberText(c.text, back)) << c.text;
		EXPECT_EQ(back.u64SN, c.sn.u64SN) << c.text;
	}
}

TEST(SerialNo, MalformedTextLeavesRecordUntouched)
{
	// After the empty text come a sequence of four digits, five type letters, a letter in the
	// week, a letter in the sequence, and 99999, which is above the 65535 a uint16_t can hold.
	for (const char* text : {"", "20070123", "2007ABCDE01234", "20x7MRL01234", "2007MRL0123x", "2007MRL99999"}) {
		serialno_t sn = record(1, 2, "Q", 3);
		EXPECT_FALSE(ParseSerialNumberText(text, sn)) << text;
		EXPECT_EQ(sn.u64SN, record(1, 2, "Q", 3).u64SN) << text;
	}
}

}  // namespace
