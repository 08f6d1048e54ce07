/*
 * Extends a running CRC-32 byte by byte through a table built on first use.
 */
#include "crc32.h"

#include <array>

namespace {

// The usual inversions before and after are folded into the entries, so callers start from plain
// 0.
uint32_t crc32_for_byte(uint32_t r)
{
	for (int j = 0; j < 8; ++j)
		r = (r & 1 ? 0 : 0xEDB88320u) ^ r >> 1;
	return r ^ 0xFF000000u;
}

const std::array<uint32_t, 256>& table()
{
	static const std::array<uint32_t, 256> t = [] {
		std::array<uint32_t, 256> a{};
		for (uint32_t i = 0; i < 256; ++i)
			a[i] = crc32_for_byte(i);
		return a;
	}();
	return t;
}

}  // namespace

void crc32(const void* buf, unsigned n, uint32_t* crc)
{
	const auto& t = table();
	const auto* p = static_cast<const uint8_t*>(buf);
	for (unsigned i = 0; i < n; ++i)
		*crc = t[static_cast<uint8_t>(*crc) ^ p[i]] ^ *crc >> 8;
}
