// Second process for the shared-chip tests:
//   dsp_chip_peer write <address> <dB>       sets a Volume through the library
//   dsp_chip_peer read <address>             prints the chip's word in hex
//   dsp_chip_peer count <address> <n>        writes the words 1 to n in turn
//   dsp_chip_peer model ampg1_4c <settings> <presets>  builds that model
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zeltadsp/AMPG1.h"
#include "zeltadsp/SimulatedDspImage.h"
#include "zeltadsp/Volume.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"

int main(int argc, char** argv)
{
	if (argc == 5 && std::strcmp(argv[1], "model") == 0 && std::strcmp(argv[2], "ampg1_4c") == 0) {
		ampg1_4C model(argv[3], argv[4]);
		return 0;
	}
	if (argc != 4 && argc != 3)
		return 2;
	const auto address = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 0));
	if (std::strcmp(argv[1], "write") == 0 && argc == 4) {
		Volume v(address, 0, false, false);
		return v.mSetVoume(static_cast<int16_t>(std::atoi(argv[3])));
	}
	if (std::strcmp(argv[1], "count") == 0 && argc == 4) {
		ZeltaDSPIOCTRL* dsp = ZeltaDSPIOCTRL::getInstance();
		const auto n = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 0));
		for (uint32_t i = 1; i <= n; i++)
			if (dsp->dsp_writeparam(0, address, i) != 0)
				return 1;
		return 0;
	}
	if (std::strcmp(argv[1], "read") == 0) {
		zeltadsp::SimulatedDspImage chip;
		std::printf("%08x\n", chip.word(address));
		return 0;
	}
	return 2;
}
