#pragma once
// CRC-32 of IEEE 802.3 in zlib's running form: a running value of 0 over
// "123456789" gives 0xCBF43926, and calls chain.
#include <cstdint>

void crc32(const void* buf, unsigned n, uint32_t* crc);
