// Intel-hex text through the record checks and into both kinds of page
// image, with the summary computed from whatever was placed.
#include "KR6040Bootloader.h"
#include "hexboot.h"

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
	static const bool quiet = [] {
		std::cout.setstate(std::ios::failbit);
		return true;
	}();
	(void)quiet;
	const std::string text(reinterpret_cast<const char*>(data), size);
	hexboot reader("fuzz", {});
	reader.bootHexText(text);
	stm_mem stm(KR6040Bootloader::kStmPages);
	if (reader.bootParseHex(&stm) == 0) {
		stm.data_to_transmit();
		KR6040Bootloader::KR6040ComputeCRC(stm, KR6040Bootloader::kSummaryCrcPages);
		KR6040Bootloader::KR6040ComputeSWVersion(stm);
	}
	pic_mem pic(KR6040Bootloader::kDspicPages);
	if (reader.bootParseHex(&pic) == 0) {
		pic.set_boot_address(KR6040Bootloader::kBootAddress);
		pic.data_to_transmit();
		KR6040Bootloader::KR6040ComputeCRC(pic, KR6040Bootloader::kSummaryCrcPages);
		KR6040Bootloader::KR6040ComputeDeviceType(pic);
	}
	return 0;
}
