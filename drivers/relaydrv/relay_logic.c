// SPDX-License-Identifier: GPL-2.0
#include "relay_logic.h"

// Turns station modes into the bytes for the shift registers and parses written numbers: the table
// gives each station's two positions, relay_build sets their bits, and relay_reverse flips each
// byte for the wire.
const struct relay_station_pos sStations[RELAY_STATIONS] = {
	{ 22, 23 }, { 1, 44 }, { 21, 24 }, { 2, 43 }, { 20, 25 }, { 3, 42 },
	{ 19, 26 }, { 4, 41 }, { 18, 27 }, { 5, 40 }, { 17, 28 }, { 6, 39 },
	{ 16, 29 }, { 7, 38 }, { 15, 30 }, { 8, 37 }, { 14, 31 }, { 9, 36 },
	{ 13, 32 }, { 10, 35 }, { 12, 33 }, { 11, 34 }, { 45, 47 }, { 46, 48 },
};

static const u8 lookup[16] = {
	0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15,
};

u8 relay_reverse(u8 x)
{
	// The low nibble's reversal becomes the high half: 0x12 gives lookup[1] = 8 and lookup[2] << 4
	// = 0x40, so 0x48.
	return (u8)(lookup[x >> 4] | lookup[x & 15] << 4);
}

/* Relay position p is bit 48 - p of the image. */
static void relay_put(u64 *image, unsigned int pos, int on)
{
	u64 bit = (u64)1 << (RELAY_POSITIONS - pos);

	if (on)
		*image |= bit;
	else
		*image &= ~bit;
}

void relay_build(const int modes[RELAY_STATIONS], u64 *image,
		 u8 frame[RELAY_FRAME_LEN])
{
	u64 reversed = 0;
	unsigned int i;

	for (i = 0; i < RELAY_STATIONS; i++) {
		relay_put(image, sStations[i].first, modes[i] == 1);
		relay_put(image, sStations[i].second, modes[i] == 2);
	}
	// The image stays byte-reversed afterwards; the next call can start from it because the table
	// covers positions 1 to 48 once each.
	for (i = 0; i < 8; i++)
		reversed |= (u64)relay_reverse((u8)(*image >> (8 * i))) << (8 * i);
	*image = reversed;
	for (i = 0; i < RELAY_FRAME_LEN; i++)
		frame[i] = (u8)(reversed >> (8 * i));
}

long relay_parse(const char *buf, unsigned long len)
{
	const long limit = 1000000000L;
	unsigned long i = 0;
	long value = 0;
	int neg = 0;

	while (i < len && (buf[i] == ' ' || buf[i] == '\t' || buf[i] == '\n'))
		i++;
	if (i < len && (buf[i] == '-' || buf[i] == '+'))
		neg = buf[i++] == '-';
	for (; i < len && buf[i] >= '0' && buf[i] <= '9'; i++)
		if (value < limit)
			value = value * 10 + (buf[i] - '0');
	return neg ? -value : value;
}
