/*
 * Collects a program image in data and turns the written pages into bytes to send. Each accepted
 * write marks its page in tags; data_to_transmit then walks the tags and rebuilds picmem and
 * pic_mem_addr, so it must run after the last write and after set_boot_address.
 */
#include "pic_mem.h"
#include "BootLog.h"

#include <iostream>

pic_mem::pic_mem(unsigned pages) : pic_mem(pages, kWordsPerPage * 4)
{
}

pic_mem::pic_mem(unsigned pages, unsigned bytesPerPage)
	: data(static_cast<size_t>(pages) * bytesPerPage, 0), tags(pages, false), bytesPerPage_(bytesPerPage)
{
}

void pic_mem::markWritten(size_t byteOffset, const std::vector<uint8_t>& bytes, size_t count)
{
	// Subtracting instead of adding keeps a huge offset from wrapping past the check. A range that
	// does not fit changes nothing.
	if (byteOffset > data.size() || count > data.size() - byteOffset || count > bytes.size())
		return;
	for (size_t i = 0; i < count; ++i)
		data[byteOffset + i] = bytes[i];
	tags[byteOffset / bytesPerPage_] = true;
	++groupsWritten_;
}

int pic_mem::write(int address, std::vector<uint8_t> bytes)
{
	if (address < 0 || bytes.size() < 4) {
		BootLog::Line() << "Memory out of bounds" << std::endl;
		return kOutOfBounds;
	}
	size_t word = static_cast<size_t>(address) / 4;
	if (word / kWordsPerPage >= tags.size()) {
		BootLog::Line() << "Page out of bounds" << std::endl;
		return kOutOfBounds;
	}
	// A 24-bit instruction: the fourth byte is not kept.
	bytes[3] = 0;
	markWritten(word * 4, bytes, 4);
	return 0;
}

int pic_mem::writeRecord(uint32_t address, const std::vector<uint8_t>& bytes)
{
	// Groups placed before a failing one stay in the image.
	for (size_t k = 0; k + 4 <= bytes.size(); k += 4) {
		std::vector<uint8_t> group(bytes.begin() + static_cast<long>(k), bytes.begin() + static_cast<long>(k) + 4);
		int rc = write(static_cast<int>(address + k), group);
		if (rc < 0)
			return rc;
	}
	return 0;
}

void pic_mem::data_to_transmit()
{
	picmem.clear();
	pic_mem_addr.clear();
	for (size_t page = 0; page < tags.size(); ++page) {
		if (!tags[page])
			continue;
		// Page 3 gets address 6144, while its bytes start at 12288 in data.
		pic_mem_addr.push_back(static_cast<uint32_t>(page * 2048));
		const uint8_t* p = &data[page * bytesPerPage_];
		for (int w = 0; w < kWordsPerPage; ++w)
			picmem.insert(picmem.end(), p + w * 4, p + w * 4 + 3);
	}
}

void pic_mem::set_boot_address(uint16_t address)
{
	// Bit 0 is cleared: address 0x1235 is stored as 34 12 04 00.
	data[0] = static_cast<uint8_t>(address & 0xFE);
	data[1] = static_cast<uint8_t>(address >> 8);
	data[2] = 0x04;  // GOTO
	data[3] = 0;
	for (int i = 4; i < 8; ++i)
		data[i] = 0;
	tags[0] = true;
}
