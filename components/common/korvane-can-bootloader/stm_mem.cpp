/*
 * Holds a byte-addressed flash image whose offsets count from kFlashBase. Both write paths check
 * the range before they touch data and tags, and data_to_transmit copies tagged pages whole, with
 * addresses relative to the base.
 */
#include "stm_mem.h"
#include "BootLog.h"

#include <iostream>

stm_mem::stm_mem(unsigned pages) : pic_mem(pages, kPageBytes)
{
}

int stm_mem::write(int address, std::vector<uint8_t> bytes)
{
	// Addresses from 0x80000000 up arrive as negative ints; the cast restores them.
	uint32_t full = static_cast<uint32_t>(address);
	if (full < kFlashBase || bytes.size() < 4) {
		BootLog::Line() << "Memory out of bounds" << std::endl;
		return kOutOfBounds;
	}
	size_t offset = full - kFlashBase;
	if (offset >= data.size() || data.size() - offset < 4) {
		BootLog::Line() << "Page out of bounds" << std::endl;
		return kOutOfBounds;
	}
	markWritten(offset, bytes, 4);
	return 0;
}

int stm_mem::writeRecord(uint32_t address, const std::vector<uint8_t>& bytes)
{
	if (bytes.empty())
		return 0;
	if (address < kFlashBase) {
		BootLog::Line() << "Memory out of bounds" << std::endl;
		return kOutOfBounds;
	}
	const size_t offset = address - kFlashBase;
	if (offset >= data.size() || bytes.size() > data.size() - offset) {
		BootLog::Line() << "Record past the image end" << std::endl;
		return kOutOfBounds;
	}
	for (size_t i = 0; i < bytes.size(); ++i) {
		data[offset + i] = bytes[i];
		// Tagged per byte because a record may cross pages: 16 bytes at offset 2040 tag pages 0
		// and 1.
		tags[(offset + i) / kPageBytes] = true;
	}
	++groupsWritten_;
	return 0;
}

void stm_mem::data_to_transmit()
{
	picmem.clear();
	pic_mem_addr.clear();
	for (size_t page = 0; page < tags.size(); ++page) {
		if (!tags[page])
			continue;
		pic_mem_addr.push_back(static_cast<uint32_t>(page * kPageBytes));
		picmem.insert(picmem.end(), data.begin() + page * kPageBytes, data.begin() + (page + 1) * kPageBytes);
	}
}

uint32_t stm_mem::getMem(uint16_t word) const
{
	size_t o = static_cast<size_t>(word) * 4;
	// A word past the image reads as 0, the same as an unwritten one.
	if (o + 4 > data.size())
		return 0;
	return data[o] | data[o + 1] << 8 | data[o + 2] << 16 | static_cast<uint32_t>(data[o + 3]) << 24;
}
