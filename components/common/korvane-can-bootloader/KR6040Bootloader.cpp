/*
 * Builds a page image from a hex file, derives its CRC, software version and device type, and
 * either returns these as a summary or flashes the image to a node. Both uses go through prepare,
 * which differs only in the memory class and the CRC span. The update's outcome lands in a static
 * flag, so it belongs to the latest update of the process and not to one object.
 */
#include "KR6040Bootloader.h"

#include "crc32.h"
#include "BootLog.h"

#include <cstdio>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

std::atomic<bool> KR6040Bootloader::updateSuccess{false};

namespace {

// Pages from `first` to the last but one of the written list, then 0xFF
// blocks for each further position up to numPages.
uint32_t imageCrc(const pic_mem& mem, size_t first, uint16_t numPages)
{
	// With 5 written pages, first 1 and numPages 16, pages 1 to 3 come from the image and
	// positions 4 to 15 count as blank. numPages sets only the padding; it does not cut a longer
	// image.
	uint32_t crc = 0;
	const size_t count = mem.pic_mem_addr.size();
	const unsigned block = mem.pageBytes();
	size_t pos = first;
	for (; count > 0 && pos + 1 < count; ++pos)
		crc32(&mem.picmem[pos * block], block, &crc);
	std::vector<uint8_t> blank(block, 0xFF);
	for (size_t k = pos; k < numPages; ++k)
		crc32(blank.data(), block, &crc);
	return crc;
}

struct Prepared {
	std::unique_ptr<pic_mem> mem;
	int parsed = 0;
	uint32_t crc = 0;
	uint8_t swVersion = 0;
	uint8_t devType = 0;
};

// A parse error is only recorded in `parsed` and the remaining steps still run, so an uploader
// must check it first. The figures are computed before the move into the base pointer, because the
// overloads are chosen by the static type.
Prepared prepare(bool stm, uint16_t crcPages, hexboot& reader)
{
	Prepared p;
	BootLog::Line() << "Init" << std::endl;
	reader.bootHexFile();
	BootLog::Line() << (stm ? "STM32" : "DSPIC") << std::endl;
	if (stm) {
		auto mem = std::make_unique<stm_mem>(KR6040Bootloader::kStmPages);
		p.parsed = reader.bootParseHex(mem.get());
		mem->data_to_transmit();
		p.crc = KR6040Bootloader::KR6040ComputeCRC(*mem, crcPages);
		p.swVersion = KR6040Bootloader::KR6040ComputeSWVersion(*mem);
		p.devType = KR6040Bootloader::KR6040ComputeDeviceType(*mem);
		p.mem = std::move(mem);
	} else {
		auto mem = std::make_unique<pic_mem>(KR6040Bootloader::kDspicPages);
		p.parsed = reader.bootParseHex(mem.get());
		mem->set_boot_address(KR6040Bootloader::kBootAddress);
		mem->data_to_transmit();
		p.crc = KR6040Bootloader::KR6040ComputeCRC(*mem, crcPages);
		p.swVersion = KR6040Bootloader::KR6040ComputeSWVersion(*mem);
		p.devType = KR6040Bootloader::KR6040ComputeDeviceType(*mem);
		p.mem = std::move(mem);
	}
	return p;
}

}  // namespace

uint32_t KR6040Bootloader::KR6040ComputeCRC(pic_mem& mem, uint16_t numPages)
{
	size_t count = mem.pic_mem_addr.size();
	BootLog::Line() << "Number of pages: " << count << std::endl;
	// The first page (reset vector and boot code) is never part of it.
	uint32_t crc = imageCrc(mem, 1, numPages);
	BootLog::Printf("CRC: 0x%08X\n", crc);
	return crc;
}

uint32_t KR6040Bootloader::KR6040ComputeCRC(stm_mem& mem, uint16_t numPages)
{
	size_t count = mem.pic_mem_addr.size();
	BootLog::Line() << "Number of pages: " << count << std::endl;
	BootLog::Printf("Mem Size: %zx\n", mem.picmem.size());
	uint32_t crc = imageCrc(mem, 0, numPages);
	BootLog::Line() << "overrflow" << std::endl;
	BootLog::Printf("CRC: 0x%08X\n", crc);
	return crc;
}

uint8_t KR6040Bootloader::KR6040ComputeSWVersion(pic_mem& mem)
{
	// Byte 768 of the image; a smaller image gives 0 instead of an index out of range.
	return mem.picmem.size() >= 3072 ? mem.picmem[256 * 3] : 0;
}

uint8_t KR6040Bootloader::KR6040ComputeDeviceType(pic_mem& mem)
{
	return mem.picmem.size() >= 3072 ? mem.picmem[264 * 3] : 0;
}

uint8_t KR6040Bootloader::KR6040ComputeSWVersion(stm_mem& mem)
{
	return static_cast<uint8_t>(mem.getMem(65022) & 0xFF);
}

uint8_t KR6040Bootloader::KR6040ComputeDeviceType(stm_mem& mem)
{
	return static_cast<uint8_t>(mem.getMem(65023) & 0xFF);
}

// Sends nothing and leaves updateSuccess alone; hence the empty callback.
sFirmwareData KR6040Bootloader::KR6040GetFirmwareData(const std::string& hexFile, bool bIsSTM)
{
	hexboot reader(hexFile, {});
	Prepared p = prepare(bIsSTM, kSummaryCrcPages, reader);
	sFirmwareData d;
	d.uCRC = p.crc;
	d.uDevType = p.devType;
	d.uSwVersion = p.swVersion;
	return d;
}

KR6040Bootloader::KR6040Bootloader(uint16_t nodeID, const std::string& hexFile, bool bIsSTM,
				   BootloaderProgressCallback cb, BootloaderStopAsked stopAsked)
{
	// Starts as true and is cleared by each failure below, so it is a result only after the
	// constructor has returned.
	updateSuccess = true;
	hexboot reader(hexFile, cb, std::move(stopAsked));
	Prepared p = prepare(bIsSTM, bIsSTM ? kStmUpdateCrcPages : kSummaryCrcPages, reader);
	if (p.parsed < 0) {
		BootLog::Line() << "Memory Error" << std::endl;
		updateSuccess = false;
		return;
	}
	// An empty or unreadable file: nothing to flash.
	if (p.mem->groupsWritten() == 0) {
		BootLog::Line() << "No data in image" << std::endl;
		updateSuccess = false;
		return;
	}
	// The downcast holds because prepare made an stm_mem exactly when bIsSTM is set. Every
	// non-zero code, a stop included, counts as failure.
	int rc = bIsSTM ? reader.bootUploadCan(nodeID, static_cast<stm_mem&>(*p.mem), p.crc, p.swVersion, p.devType)
			: reader.bootUploadCan(nodeID, *p.mem, p.crc, p.swVersion, p.devType);
	if (rc != 0)
		updateSuccess = false;
}
