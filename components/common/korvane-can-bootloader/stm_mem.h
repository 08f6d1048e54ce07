#pragma once
// The flash image of an STM32 peripheral: pages of 2048 bytes from the
// flash base 0x08000000, words of 4 bytes in file order.
#include "pic_mem.h"

class stm_mem : public pic_mem {
public:
	static constexpr uint32_t kFlashBase = 0x08000000;
	static constexpr unsigned kPageBytes = 2048;

	explicit stm_mem(unsigned pages);

	int write(int address, std::vector<uint8_t> bytes) override;
	// Byte by byte at any alignment; a record reaching past the end of the
	// image is refused whole.
	int writeRecord(uint32_t address, const std::vector<uint8_t>& bytes) override;
	void data_to_transmit() override;
	void set_boot_address(uint16_t) override {}
	unsigned pageBytes() const override { return kPageBytes; }
	// The word at a word index, little-endian of its bytes in file order.
	uint32_t getMem(uint16_t word) const;
};
