#pragma once
// One peripheral firmware update per object, and the summary of an image
// that the appliance announces to its peripherals.
#include "FirmwareData.h"
#include "hexboot.h"

#include <atomic>
#include <cstdint>
#include <string>

class KR6040Bootloader {
public:
	static constexpr unsigned kDspicPages = 171;
	static constexpr unsigned kStmPages = 128;
	static constexpr uint16_t kBootAddress = 0x800;
	// CRC spans of the summary and of an update.
	static constexpr uint16_t kSummaryCrcPages = 16;
	static constexpr uint16_t kStmUpdateCrcPages = 119;

	// Performs one update of `nodeID`; the result is in updateSuccess.
	// `stopAsked`, asked between pages and while the node is waited for,
	// ends it early (not a success).
	KR6040Bootloader(uint16_t nodeID, const std::string& hexFile, bool bIsSTM, BootloaderProgressCallback cb,
			 BootloaderStopAsked stopAsked = {});

	static sFirmwareData KR6040GetFirmwareData(const std::string& hexFile, bool bIsSTM);

	static uint32_t KR6040ComputeCRC(pic_mem& mem, uint16_t numPages);
	static uint32_t KR6040ComputeCRC(stm_mem& mem, uint16_t numPages);
	static uint8_t KR6040ComputeSWVersion(pic_mem& mem);
	static uint8_t KR6040ComputeSWVersion(stm_mem& mem);
	static uint8_t KR6040ComputeDeviceType(pic_mem& mem);
	static uint8_t KR6040ComputeDeviceType(stm_mem& mem);

	static std::atomic<bool> updateSuccess;
};
