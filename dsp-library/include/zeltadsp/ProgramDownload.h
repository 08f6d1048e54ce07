#pragma once
// DSP program download. Each program the library runs has a namespace with
// default_download_IC_1(), which resets the chip and loads the program,
// its parameter memory and (8.24 type) its data memory, written through
// the driver's block write with the register sequence's pauses taken by
// dsp_writedelay. Model constructors call it before they build any block.
//
// The images come with the DSP programs and are not part of this library:
// each is read from its own file under /lib/firmware/zeltadsp/<program>/
// (through the path seam) and must have the program's exact size; the
// 1701 hardware configuration must begin with the first core register
// value. A missing or wrong image is reported with one line on standard
// error naming the file and the expected size, its write is left out and
// every other step still runs. The all-zero data-memory images are
// generated here.
//
// Result: 0 when every step reached the chip, else 1 (the failure is
// logged once). Runs on the caller's thread; the 8.24 sequence sleeps
// 766 ms in all on the platform clock.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zeltadsp {

struct DspImageFile {
	std::string path;  // system path, before the path seam
	uint16_t address;
	uint32_t size;
};

// The image files program reads, in download order; empty for an unknown
// program name.
std::vector<DspImageFile> dspProgramImages(std::string_view program);

// The program names, as their namespaces are named.
const std::vector<std::string>& dspProgramNames();

}  // namespace zeltadsp

namespace AMP4 { int default_download_IC_1(); }
namespace AMPG1 { int default_download_IC_1(); }
namespace AMPG2 { int default_download_IC_1(); }
namespace MIXER { int default_download_IC_1(); }
namespace PWXXX { int default_download_IC_1(); }
namespace OBX7 { int default_download_IC_1(); }
namespace KRZR25 { int default_download_IC_1(); }
namespace KRLNK25P2 { int default_download_IC_1(); }
namespace KRRKT07 { int default_download_IC_1(); }
namespace KRZR450P { int default_download_IC_1(); }
namespace KRZR45 { int default_download_IC_1(); }
namespace KRZR55 { int default_download_IC_1(); }
namespace M730V2 { int default_download_IC_1(); }
namespace M730V3 { int default_download_IC_1(); }
