#pragma once
// The program memory image of a DSPIC peripheral: pages of 1024 24-bit
// instruction words, each kept as 4 bytes of which the fourth is dropped
// on transmission.
#include <cstddef>
#include <cstdint>
#include <vector>

class pic_mem {
public:
	static constexpr int kWordsPerPage = 1024;
	// The result of a write that does not fit the image.
	static constexpr int kOutOfBounds = -133;

	explicit pic_mem(unsigned pages);
	virtual ~pic_mem() = default;

	virtual void printMemory() {}
	// Places one group of 4 bytes at the full record address.
	virtual int write(int address, std::vector<uint8_t> bytes);
	// One data record of the image at its full address: groups of 4 bytes
	// here, a shorter tail not used. kOutOfBounds when it does not fit.
	virtual int writeRecord(uint32_t address, const std::vector<uint8_t>& bytes);
	// Builds the page list and each written page's transmit bytes.
	virtual void data_to_transmit();
	// Word 0 becomes a GOTO to `address`, word 1 zero.
	virtual void set_boot_address(uint16_t address);

	unsigned pages() const { return static_cast<unsigned>(tags.size()); }
	// Groups (records for STM32) placed from the image file (the reset
	// vector not counted).
	size_t groupsWritten() const { return groupsWritten_; }
	// Bytes of one page as transmitted (3 per word here).
	virtual unsigned pageBytes() const { return kWordsPerPage * 3; }

	std::vector<uint8_t> data;           // pages x words x 4 bytes
	std::vector<bool> tags;              // per page: written
	std::vector<uint8_t> picmem;         // after data_to_transmit: written pages' bytes
	std::vector<uint32_t> pic_mem_addr;  // after data_to_transmit: their addresses

protected:
	pic_mem(unsigned pages, unsigned bytesPerPage);
	void markWritten(size_t byteOffset, const std::vector<uint8_t>& bytes, size_t count);
	unsigned bytesPerPage_;
	size_t groupsWritten_ = 0;
};
