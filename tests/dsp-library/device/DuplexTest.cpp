/*
 * Feeds square-wave blocks of known amplitude to Duplex through an ALSA capture device backed by a
 * file, and checks the levels mCapture returns and the quiet or signal callbacks that follow.
 * CaptureFile writes the samples and an ALSA configuration under a temporary root and points
 * ALSA_CONFIG_PATH at it, so it has to exist before a Duplex opens "cap". RecordingDuplex logs the
 * callbacks in order, and the tests compare that log with the block sequence.
 */
#include "support/TempRoot.h"
#include "zeltadsp/Duplex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A capture device "cap" whose samples come from a file, through ALSA's
// own file plugin on a null device.
class CaptureFile {
public:
	explicit CaptureFile(const std::vector<int16_t>& samples)
	{
		std::string raw(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
		root_.write("/capture.raw", raw);
		root_.write("/asound.conf", "pcm.cap {\n"
					    "\ttype file\n"
					    "\tslave.pcm { type null }\n"
					    "\tfile \"/dev/null\"\n"
					    "\tinfile \"" + root_.path("/capture.raw") + "\"\n"
					    "\tformat \"raw\"\n"
					    "}\n");
		// The old value is copied before setenv runs, because the pointer from getenv may not
		// survive that call.
		if (const char* p = std::getenv("ALSA_CONFIG_PATH"))
			previous_ = p;
		setenv("ALSA_CONFIG_PATH", root_.path("/asound.conf").c_str(), 1);
	}
	~CaptureFile()
	{
		if (previous_.empty())
			unsetenv("ALSA_CONFIG_PATH");
		else
			setenv("ALSA_CONFIG_PATH", previous_.c_str(), 1);
	}

private:
	testsupport::TempRoot root_;
	std::string previous_;
};

// One block of a square wave of the given amplitude.
void addBlock(std::vector<int16_t>& s, int16_t amplitude)
{
	// Both half-waves have the same magnitude, so the RMS of a block equals its amplitude.
	for (long i = 0; i < Duplex::kBlockFrames; ++i)
		s.push_back(static_cast<int16_t>(i % 2 ? amplitude : -amplitude));
}

class RecordingDuplex : public Duplex {
public:
	using Duplex::Duplex;
	void mCallback(bool quiet) override { calls.push_back(quiet ? "quiet" : "signal"); }
	std::vector<std::string> calls;
};

TEST(Duplex, QuietIsReportedAfterTheLimitAndSignalAtOnce)
{
	// Amplitude 33 is about -60 dBFS, 3277 about -20 dBFS.
	std::vector<int16_t> s;
	for (int16_t a : {33, 33, 33, 33, 3277, 33})
		addBlock(s, a);
	addBlock(s, 0);
	CaptureFile file(s);
	// With a limit of 3 the third quiet block is still tolerated and the fourth is reported.
	RecordingDuplex d("cap", -40, 3);

	std::vector<std::vector<std::string>> after;
	std::vector<double> levels;
	for (int i = 0; i < 6; ++i) {
		levels.push_back(d.mCapture());
		after.push_back(d.calls);
	}
	using V = std::vector<std::string>;
	EXPECT_EQ(after[2], V{});
	EXPECT_EQ(after[3], V{"quiet"});
	EXPECT_EQ(after[4], (V{"quiet", "signal"}));
	// The count started again: one quiet block is tolerated.
	EXPECT_EQ(after[5], (V{"quiet", "signal"}));
	// 20*log10(33/32768) is about -59.94, so -59 shows the fraction cut toward zero, not rounded.
	EXPECT_EQ(levels[0], -59);
	EXPECT_EQ(levels[4], -19);
	EXPECT_DOUBLE_EQ(d.mRMS(), 33.0);
}

TEST(Duplex, FullScaleIsZeroDecibelsAndSilenceIsQuiet)
{
	std::vector<int16_t> s;
	addBlock(s, 32767);
	addBlock(s, 0);
	CaptureFile file(s);
	RecordingDuplex d("cap", -40, 0);
	EXPECT_EQ(d.mCapture(), 0);
	double silent = d.mCapture();
	EXPECT_TRUE(std::isinf(silent) && silent < 0);
	EXPECT_EQ(d.calls, (std::vector<std::string>{"signal", "quiet"}));
}

TEST(Duplex, OpenFailureIsReportedToTheCaller)
{
	CaptureFile file({});
	try {
		Duplex d("no_such_capture_device", -40, 3);
		FAIL() << "no exception";
	} catch (const std::runtime_error& e) {
		EXPECT_EQ(std::string(e.what()).rfind("Capture open error: ", 0), 0u) << e.what();
	}
}

}  // namespace
