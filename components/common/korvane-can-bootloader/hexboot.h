#pragma once
// Reads an Intel-hex firmware image into a page image and uploads it to
// one peripheral over CAN with the page-by-page boot protocol.
#include "pic_mem.h"
#include "stm_mem.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using BootloaderProgressCallback = std::function<void()>;
// Asked between pages and while waiting for the node: true ends the upload
// (the node stays in its bootloader, to be updated again later).
using BootloaderStopAsked = std::function<bool()>;

class hexboot {
public:
	// The result of a parse that met a record that is not well formed.
	static constexpr int kBadRecord = -134;
	// The result of an upload that a stop ended.
	static constexpr int kStopped = -3;

	hexboot(const std::string& filename, BootloaderProgressCallback cb, BootloaderStopAsked stopAsked = {});

	std::vector<std::string> bootHexFile();
	// The lines of an image already in memory.
	void bootHexText(const std::string& text);
	int bootParseHex(pic_mem* mem);
	int bootParseHex(stm_mem* mem);

	int bootUploadCan(uint32_t node, pic_mem& mem, uint32_t crc, uint8_t swVersion, uint8_t devType);
	int bootUploadCan(uint32_t node, stm_mem& mem, uint32_t crc, uint8_t swVersion, uint8_t devType);

	// The line of the first bad record, 0 when every record was good.
	size_t badLine() const { return badLine_; }

private:
	int parse(pic_mem& mem);
	int upload(uint32_t node, pic_mem& mem, bool stm, uint32_t crc, uint8_t swVersion);
	void report_progress();
	bool stopAsked() const { return stopAsked_ && stopAsked_(); }

	std::string filename;
	std::vector<std::string> lines;
	BootloaderProgressCallback m_progress_cb;
	BootloaderStopAsked stopAsked_;
	size_t badLine_ = 0;
};

// One Intel-hex record, checked: leading colon, hexadecimal digits, a
// length that matches the byte count, the checksum. False when it is not
// well formed.
struct HexRecord {
	uint8_t type = 0;
	uint16_t address = 0;
	std::vector<uint8_t> data;
	static bool parse(const std::string& line, HexRecord& out);
};
