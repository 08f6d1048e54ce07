// Builds every channel strip of the library on a simulated chip in a
// throw-away root, through nothing but libZeltaDsp's own headers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "zeltadsp/AmpAnalogChannel.h"
#include "zeltadsp/AmpAnalogChannelG1.h"
#include "zeltadsp/AmpAnalogChannelG2.h"
#include "zeltadsp/AmpChannel.h"
#include "zeltadsp/AmpChannelSG.h"
#include "zeltadsp/InputChannel.h"
#include "zeltadsp/InputChannelRKT07.h"
#include "zeltadsp/InputChannelZR.h"
#include "zeltadsp/M730V2Channels.h"
#include "zeltadsp/MixerAESInputChannel.h"
#include "zeltadsp/MixerInputChannel.h"
#include "zeltadsp/OBX7Channels.h"
#include "zeltadsp/OutputChannel.h"
#include "zeltadsp/OutputChannelZR.h"
#include "zeltadsp/PWInputChannel.h"
#include "zeltadsp/SimulatedDspImage.h"
#include "zeltadsp/ZR450PChannels.h"

namespace {

int failures = 0;

// A failed check is counted and the run goes on, so one run names each failure on stderr; main
// turns the count into the exit status.
void check(bool ok, const char* what)
{
	if (!ok) {
		std::fprintf(stderr, "link check: %s\n", what);
		failures++;
	}
}

// Addresses are spaced 100 apart, so a(3) is 300 and the highest one used, a(38), is 3800, far
// inside 16 bits.
uint16_t a(int i)
{
	return static_cast<uint16_t>(100 * i);
}

// A macro because it has to expand to 29 separate constructor arguments, 100 to 2900, which a
// function call cannot yield.
#define INPUT29                                                                                   \
	a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9), a(10), a(11), a(12), a(13), a(14),  \
		a(15), a(16), a(17), a(18), a(19), a(20), a(21), a(22), a(23), a(24), a(25), a(26), \
		a(27), a(28), a(29)
// Carries on at 3000 to 3800, so an amplifier strip given both lists gets no address twice.
#define AMP9 a(30), a(31), a(32), a(33), a(34), a(35), a(36), a(37), a(38)

// Each strip stays alive until this function returns, so all of them share the chip at once and
// are gone before main drops the library handle. A strip that is only constructed still makes its
// constructor and destructor link.
void buildEveryStrip()
{
	auto input = std::make_unique<InputChannel>(INPUT29);
	check(input->mChannelReset() == 0, "InputChannel reset");

	auto amp = std::make_unique<AmpChannel>(INPUT29, AMP9, nullptr, nullptr, nullptr);
	check(amp->mChannelReset() == 0, "AmpChannel reset");
	check(amp->mGetModeList() == "AMP,MASKING", "AmpChannel modes");
	// Members the preset folder and the masking tables complete.
	amp->mSetPreset("");
	// The results of this call and the next two are ignored: with no presets set up, they only
	// have to link and return.
	amp->mSavePreset("file", "name", false, true, "description", 1);
	amp->mGetMaskPlot(4);
	amp->mSetChannelMakskingPreset(eMaskingPreset_None);
	check(amp->mClearPresetName() == 0, "AmpChannel preset name");

	auto sg = std::make_unique<AmpChannelSG>(INPUT29, AMP9, 0, nullptr, nullptr, nullptr);
	auto g1 = std::make_unique<AmpAnalogChannelG1>(INPUT29, AMP9, nullptr, nullptr, nullptr);
	check(g1->mChannelReset() == 0, "AmpAnalogChannelG1 reset");
	auto g2 = std::make_unique<AmpAnalogChannelG2>(INPUT29, 0, AMP9, nullptr, nullptr, nullptr);
	check(g2->mChannelReset() == 0, "AmpAnalogChannelG2 reset");
	auto analog = std::make_unique<AmpAnalogChannel>(INPUT29, 0);

	auto mixer = std::make_unique<MixerInputChannel>(INPUT29, 900, 901, 0, a(33));
	check(mixer->mSetMode(std::string("MIC")) == 0, "MixerInputChannel mode");
	check(mixer->mEnablePhantom(true) == 0, "MixerInputChannel phantom");
	auto pw = std::make_unique<PWInputChannel>(INPUT29, 900, 901, 0, a(33));
	auto aes = std::make_unique<MixerAESInputChannel>(INPUT29, 900, 901, 0, a(33), 902, 903, a(36));
	check(aes->mSetMode(std::string("AES")) == 0, "MixerAESInputChannel mode");

	auto zr = std::make_unique<InputChannelZR>(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9),
						   a(10), a(11), 0);
	auto out = std::make_unique<OutputChannel>(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8), a(9));
	check(out->mChannelReset() == 0, "OutputChannel reset");
	auto outZR = std::make_unique<OutputChannelZR>(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8),
						       a(9), a(10), a(11), a(12), a(13), a(14), a(15),
						       a(16), a(17), a(18), a(19), a(20), a(21), a(22),
						       a(23), a(24), a(25), a(26), a(27));
	auto in450 = std::make_unique<InputChannelZR450P>(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8),
							  a(9), 0);
	auto out450 = std::make_unique<OutputChannelZR450P>(a(1), a(2), a(3), a(4), a(5), a(6), a(7),
							    a(8), a(9), a(10), a(11), a(12), a(13),
							    a(14), a(15), a(16), a(17), a(18), a(19));
	auto inOBX = std::make_unique<InputChannelOBX7>(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8),
							a(9), a(10), a(11), a(12), a(13));
	// The argument is the number of points wanted, so asking for 3 must give exactly 3.
	check(inOBX->mGetPlot(3).size() == 3, "InputChannelOBX7 plot");
	auto outOBX = std::make_unique<OutputChannelOBX7>(a(1), a(2), a(3), a(4), a(5), a(6), a(7),
							  a(8), a(9), a(10), a(11));
	auto rkt = std::make_unique<InputChannelRKT07>(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8),
						       a(9), a(10), false);
	check(rkt->mPeakEnvelopeArraySetHoldMS(100) == 0, "InputChannelRKT07 meters");
	auto inM730 = std::make_unique<InputChannelM730V2>(a(1), a(2), a(3), a(4), a(5), a(6), a(7), a(8));
	auto outM730 = std::make_unique<OutputChannelM730V2>(a(1), a(2), a(3), a(4), a(5));
	// Asked last on purpose of order: the first strip must still answer with all the later ones
	// built on the same chip.
	check(input->mGetPlot(3).size() == 3, "InputChannel plot");
}

}  // namespace

int main()
{
	std::error_code ec;
	// The error-code form does not throw; on failure the path comes back empty, so the fallback
	// below is needed.
	std::string base = std::filesystem::temp_directory_path(ec).string();
	if (ec)
		base = "/tmp";
	std::string pattern = base + "/zeltadsp-link-XXXXXX";
	// mkdtemp replaces the six X characters in place, which is why the pattern is a writable
	// string and holds the real folder name afterwards.
	if (!mkdtemp(pattern.data())) {
		std::perror("link check: mkdtemp");
		return 1;
	}
	const std::filesystem::path root = pattern;
	std::filesystem::create_directories(root / "dev");
	// The folder, its dev subfolder and this variable must be in place before the chip image is
	// created and the first strip opens it.
	setenv("KORVANE_ROOT", root.c_str(), 1);
	if (!zeltadsp::SimulatedDspImage::createAtDevicePath()) {
		std::fprintf(stderr, "link check: cannot create the simulated chip\n");
		std::filesystem::remove_all(root, ec);
		return 1;
	}

	buildEveryStrip();

	// The handle is dropped after the last strip is destroyed and before the folder holding the
	// chip image is deleted.
	zeltadsp::SimulatedDspImage::resetLibraryHandle();
	std::filesystem::remove_all(root, ec);
	if (failures == 0)
		std::printf("link check: every strip built\n");
	return failures == 0 ? 0 : 1;
}
