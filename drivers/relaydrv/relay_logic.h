/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The relay board's image: which shift-register bits each station drives,
 * and the bytes one update clocks out. Plain C with no kernel or libc calls,
 * so host tests run the very code of the module.
 */
#ifndef RELAY_LOGIC_H
#define RELAY_LOGIC_H

#ifdef __KERNEL__
#include <linux/types.h>
#else
#include <stdint.h>
typedef uint8_t u8;
typedef uint64_t u64;
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define RELAY_STATIONS      24
#define RELAY_POSITIONS     48
#define RELAY_FRAME_LEN     6
#define RELAY_ZONE_MAX      999

/* Relay positions 1..48 of a station (1..24): first, second. */
struct relay_station_pos {
	u8 first;
	u8 second;
};

extern const struct relay_station_pos sStations[RELAY_STATIONS];

/* A byte with its bit order reversed. */
u8 relay_reverse(u8 x);

/*
 * Rebuilds the 64-bit image from the station modes (index station - 1;
 * 1: first relay, 2: second relay, other: both open) and returns the
 * 6 bytes that go on the wire, relay 48 first and relay 1 last.
 */
void relay_build(const int modes[RELAY_STATIONS], u64 *image,
		 u8 frame[RELAY_FRAME_LEN]);

/*
 * A written value as the board's files read it: optional blanks, a sign,
 * decimal digits; text that starts otherwise reads as 0. Saturates instead
 * of overflowing.
 */
long relay_parse(const char *buf, unsigned long len);

static inline int relay_mode_valid(long mode)
{
	return mode >= 0 && mode <= 2;
}

static inline int relay_station_valid(long st)
{
	return st >= 1 && st <= RELAY_STATIONS;
}

/* Negative numbers are out of range too, as unsigned values above 999. */
static inline int relay_zone_valid(long n)
{
	return n >= 0 && n <= RELAY_ZONE_MAX;
}

#ifdef __cplusplus
}
#endif

#endif /* RELAY_LOGIC_H */
