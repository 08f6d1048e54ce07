/*
 * Takes an image's lines from a file or from memory, checks each as an Intel-hex record and writes
 * the data records into a page image. Lines must be loaded before bootParseHex. A file that fails
 * to open leaves none, and parsing none returns 0, so success alone does not mean there is data.
 */
#include "hexboot.h"
#include "BootLog.h"

#include <fstream>
#include <iostream>

namespace {

int hexDigit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

}  // namespace

// On false, `out` may already be partly filled and must not be used.
bool HexRecord::parse(const std::string& text, HexRecord& out)
{
	std::string line = text;
	while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
		line.pop_back();
	// The shortest record is a colon and five byte pairs: count, two address bytes, type and
	// checksum, as in ":00000001FF".
	if (line.size() < 11 || line[0] != ':' || (line.size() - 1) % 2 != 0)
		return false;
	std::vector<uint8_t> bytes;
	for (size_t i = 1; i + 1 < line.size(); i += 2) {
		int hi = hexDigit(line[i]);
		int lo = hexDigit(line[i + 1]);
		if (hi < 0 || lo < 0)
			return false;
		bytes.push_back(static_cast<uint8_t>(hi << 4 | lo));
	}
	uint8_t count = bytes[0];
	if (bytes.size() != static_cast<size_t>(count) + 5)
		return false;
	// The checksum byte makes the sum of all bytes 0 modulo 256; in the example above, 0x01 + 0xFF
	// wraps to 0.
	uint8_t sum = 0;
	for (uint8_t b : bytes)
		sum = static_cast<uint8_t>(sum + b);
	if (sum != 0)
		return false;
	out.address = static_cast<uint16_t>(bytes[1] << 8 | bytes[2]);
	out.type = bytes[3];
	if (out.type > 5)
		return false;
	out.data.assign(bytes.begin() + 4, bytes.begin() + 4 + count);
	return true;
}

hexboot::hexboot(const std::string& file, BootloaderProgressCallback cb, BootloaderStopAsked stopAsked)
    : filename(file), m_progress_cb(std::move(cb)), stopAsked_(std::move(stopAsked))
{
	BootLog::Line() << filename << std::endl;
}

std::vector<std::string> hexboot::bootHexFile()
{
	lines.clear();
	std::ifstream f(filename);
	if (!f.is_open()) {
		BootLog::Line() << "Failed to open" << std::endl;
		return lines;
	}
	std::string line;
	while (std::getline(f, line))
		lines.push_back(line);
	return lines;
}

void hexboot::bootHexText(const std::string& text)
{
	lines.clear();
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
		if (end == std::string::npos)
			break;
		start = end + 1;
	}
}

int hexboot::bootParseHex(pic_mem* mem)
{
	return parse(*mem);
}

int hexboot::bootParseHex(stm_mem* mem)
{
	return parse(*mem);
}

int hexboot::parse(pic_mem& mem)
{
	BootLog::Line() << "Parsing Hex..." << std::endl;
	badLine_ = 0;
	uint32_t upper = 0;
	for (size_t n = 0; n < lines.size(); ++n) {
		const std::string& line = lines[n];
		// Skipped lines still count in n, so the reported number matches the file.
		if (line.find_first_not_of(" \r\n") == std::string::npos)
			continue;
		HexRecord r;
		// A damaged image must never reach a peripheral.
		if (!HexRecord::parse(line, r)) {
			badLine_ = n + 1;
			BootLog::Line() << "Bad record at line " << n + 1 << std::endl;
			return kBadRecord;
		}
		if (r.type == 0x04) {
			if (r.data.size() < 2) {
				badLine_ = n + 1;
				BootLog::Line() << "Bad record at line " << n + 1 << std::endl;
				return kBadRecord;
			}
			// Holds for all data records up to the next type 4: data 08 00 followed by address
			// 0x1000 gives 0x08001000.
			upper = static_cast<uint32_t>(r.data[0] << 8 | r.data[1]) << 16;
		} else if (r.type == 0x00) {
			// A negative code from the page image ends the parse, with badLine_ still 0.
			int rc = mem.writeRecord(upper | r.address, r.data);
			if (rc < 0)
				return rc;
		}
	}
	BootLog::Line() << "Done" << std::endl;
	return 0;
}

void hexboot::report_progress()
{
	if (m_progress_cb)
		m_progress_cb();
}
