// The DSP handle against the simulated chip, a missing device and a
// character device that is not the DSP driver.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ChipRoot.h"
#include "platform/Clock.h"
#include "support/PrivateNetwork.h"
#include "support/TempRoot.h"
#include "zeltadsp/SimulatedDspImage.h"
#include "zeltadsp/Volume.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"

using ::testing::ElementsAre;
using zeltadsp::DspRequest;
using zeltadsp::DspWordWrite;
using zeltadsp::SimulatedDspImage;

namespace {

// Exercises the library's single DSP handle at the level of its requests: what reaches the chip,
// what comes back, and what is printed on failure. Tests on this fixture run against a simulated
// chip, whose memory, journals and request counters they inspect directly. The NoDevice tests
// instead start without a device and put nothing, a real character device or a plain file in its
// place. The last tests share one chip between two processes through a helper program.
class DeviceAccess : public ::testing::Test {
protected:
	ZeltaDSPIOCTRL* dsp() { return ZeltaDSPIOCTRL::getInstance(); }
	ChipRoot r;
};

// The first argument, 0 or 3 here, does not change where the word lands: both writes reach the
// same chip, and only the request kind differs.
TEST_F(DeviceAccess, ParameterWritesSafeloadOneWordOnEitherChipType)
{
	const auto mark = r.chip->mark();
	EXPECT_EQ(dsp()->dsp_writeparam(0, 0x0100, 0x01000000), 0);
	EXPECT_EQ(dsp()->dsp_writeparam1701(3, 0x0200, 0x00800000), 0);
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{0x0100, 0x01000000}, DspWordWrite{0x0200, 0x00800000}));
	EXPECT_EQ(r.chip->requests(DspRequest::WriteParam), 1u);
	EXPECT_EQ(r.chip->requests(DspRequest::WriteParam1701), 1u);
}

// A register read returns the low byte only, 0x34 of 0x1234. A capture read first puts the address
// into register 0x081A, then returns the 24 captured bits shifted left by 8, so 0x080001 reads as
// 0x08000100.
TEST_F(DeviceAccess, ReadsAnswerWhatTheChipHolds)
{
	r.chip->setWord(0x0040, 0x12345678);
	r.chip->setReg(0xF000, 0x1234);
	r.chip->setCapture(0x0022, 0x080001);
	EXPECT_EQ(dsp()->dsp_readparam(0, 0x0040), 0x12345678u);
	EXPECT_EQ(dsp()->dsp_readreg(0, 0xF000), 0x34);
	EXPECT_EQ(dsp()->dsp_readdatacap(0, 0x0022), 0x08000100u);
	EXPECT_EQ(r.chip->reg(0x081A), 0x0022);
}

// 0xA5 has its top bit set, so a sign extension would show up as 0xFFA5.
TEST_F(DeviceAccess, RegisterWritesCarryTheValueZeroExtended)
{
	EXPECT_EQ(dsp()->dsp_writereg(0, 0xF403, 0xA5), 0);
	EXPECT_EQ(r.chip->reg(0xF403), 0x00A5);
}

// Counts 0 and 6 are turned down with 1 before a request is made, so the chip's counter stays at
// zero. Accepted words go to consecutive addresses.
TEST_F(DeviceAccess, BiquadWritesTakeOneToFiveWords)
{
	const uint32_t words[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
	for (uint8_t count : {uint8_t{0}, uint8_t{6}}) {
		EXPECT_EQ(dsp()->dsp_writebiquad(0, 10, count, words), 1);
		EXPECT_EQ(dsp()->dsp_writebiquad1701(0, 10, count, words), 1);
	}
	EXPECT_EQ(r.chip->requests(DspRequest::Any), 0u);

	auto mark = r.chip->mark();
	EXPECT_EQ(dsp()->dsp_writebiquad(0, 10, 5, words), 0);
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{10, 0x11}, DspWordWrite{11, 0x22}, DspWordWrite{12, 0x33},
				DspWordWrite{13, 0x44}, DspWordWrite{14, 0x55}));
	mark = r.chip->mark();
	EXPECT_EQ(dsp()->dsp_writebiquad1701(0, 20, 3, words), 0);
	EXPECT_THAT(r.chip->writesSince(mark),
		    ElementsAre(DspWordWrite{20, 0x11}, DspWordWrite{21, 0x22}, DspWordWrite{22, 0x33}));
	// The 1701 transfer bit clears itself once the words moved.
	EXPECT_EQ(r.chip->reg(0x081C) & 0x20, 0);
}

TEST_F(DeviceAccess, BlocksAreWrittenWholeAndRefusedAbove65535Bytes)
{
	// Block bytes are big-endian, four to a word, so these eight fill 0x0010 with 0x01000000 and
	// 0x0011 with 0x2A. Blocks have their own journal, hence blockMark rather than mark.
	const auto mark = r.chip->blockMark();
	const uint8_t words[8] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2A};
	EXPECT_EQ(dsp()->dsp_writeblock(0, 0x0010, sizeof(words), words), 0);
	EXPECT_EQ(r.chip->word(0x0010), 0x01000000u);
	EXPECT_EQ(r.chip->word(0x0011), 0x2Au);

	std::vector<uint8_t> longest(65535, 0x5A);
	EXPECT_EQ(dsp()->dsp_writeblock(0, 0x0400, static_cast<uint32_t>(longest.size()), longest.data()), 0);

	std::vector<uint8_t> tooLong(65536, 0xFF);
	testing::internal::CaptureStderr();
	EXPECT_EQ(dsp()->dsp_writeblock(0, 0x0000, static_cast<uint32_t>(tooLong.size()), tooLong.data()), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "query_apps ioctl set write block: Invalid argument\n");
	EXPECT_THAT(r.chip->blocksSince(mark),
		    ElementsAre(zeltadsp::DspBlockWrite{0x0010, 8, SimulatedDspImage::blockHash(words, 8)},
				zeltadsp::DspBlockWrite{0x0400, 65535,
							SimulatedDspImage::blockHash(longest.data(), 65535)}));
	// The refused block is not counted; the two are the short one and the one of 65535 bytes.
	EXPECT_EQ(r.chip->requests(DspRequest::WriteBlock), 2u);
	// Block writes are not parameter safeloads.
	EXPECT_EQ(r.chip->writesSince(0).size(), 0u);
}

TEST_F(DeviceAccess, DelayStepSleepsTheBigEndianMillisecondsOnThePlatformClock)
{
	// The fake clock records the sleep instead of waiting. The two bytes 0x01 0x2C are 0x012C =
	// 300 ms.
	platform::FakeClock clock;
	platform::ScopedClock use(clock);
	const uint8_t pause[2] = {0x01, 0x2C};
	testing::internal::CaptureStderr();
	EXPECT_EQ(dsp()->dsp_writedelay(0, 2, pause), 0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "Delay mS 300\n");
	EXPECT_THAT(clock.sleeps(), ElementsAre(std::chrono::milliseconds(300)));
	EXPECT_EQ(r.chip->requests(DspRequest::Any), 0u);
}

TEST_F(DeviceAccess, AmplifierMuteFlagsAndDriverGpioLines)
{
	// Channel 2 does not exist for the driver: the call reports success but sends nothing.
	EXPECT_EQ(dsp()->dsp_enable_alsa_mute(2, true), 0);
	EXPECT_EQ(r.chip->requests(DspRequest::AlsaMute), 0u);

	// The amplifier line is low while muted and high while open, so setting flag 1 to false raises
	// the second line.
	EXPECT_TRUE(r.chip->muteFlag(1));
	EXPECT_EQ(r.chip->gpio(SimulatedDspImage::kAmpMute2Gpio), 0);
	EXPECT_EQ(dsp()->dsp_enable_alsa_mute(1, false), 0);
	EXPECT_FALSE(r.chip->muteFlag(1));
	EXPECT_TRUE(r.chip->muteFlag(0));
	EXPECT_EQ(r.chip->gpio(SimulatedDspImage::kAmpMute2Gpio), 1);

	// A codec mute pulls down only the line whose flag is still set: the first goes low, the
	// second stays high because its flag was cleared above.
	r.chip->codecMute(false);
	r.chip->codecMute(true);
	EXPECT_EQ(r.chip->gpio(SimulatedDspImage::kAmpMute1Gpio), 0);
	EXPECT_EQ(r.chip->gpio(SimulatedDspImage::kAmpMute2Gpio), 1);

	EXPECT_EQ(dsp()->dsp_get_gpio(600), -1);
	// Cut to 16 bits this number would be 7, a valid line, so it must be refused at full width.
	EXPECT_EQ(dsp()->dsp_get_gpio(0x10000 + 7), -1);
	r.chip->setGpio(7, 1);
	EXPECT_EQ(dsp()->dsp_get_gpio(7), 1);
	// A nonzero value is stored as 1.
	EXPECT_EQ(dsp()->dsp_set_gpio(8, 5), 0);
	EXPECT_EQ(r.chip->gpio(8), 1);
	EXPECT_EQ(dsp()->dsp_set_gpio(8, 0), 0);
	EXPECT_EQ(r.chip->gpio(8), 0);
}

// Every request, with the message a failure of it prints.
struct FailingRequest {
	const char* name;
	DspRequest kind;
	// Results are brought to int so that one table can hold writes and reads alike; a failed read
	// returns 1 as well.
	std::function<int(ZeltaDSPIOCTRL*)> call;
	const char* message;
};

std::vector<FailingRequest> failingRequests()
{
	// Static because the lambdas use the arrays without capturing them and run after this function
	// has returned.
	static const uint32_t words[2] = {1, 2};
	static const uint8_t bytes[2] = {1, 2};
	return {
		{"writereg", DspRequest::WriteReg, [](auto* d) { return d->dsp_writereg(0, 1, 2); },
		 "query_apps ioctl set write reg"},
		{"readreg", DspRequest::ReadReg, [](auto* d) { return int{d->dsp_readreg(0, 1)}; },
		 "query_apps ioctl set read reg"},
		{"writeparam", DspRequest::WriteParam, [](auto* d) { return d->dsp_writeparam(0, 1, 2); },
		 "query_apps ioctl set write param"},
		{"writeparam1701", DspRequest::WriteParam1701,
		 [](auto* d) { return d->dsp_writeparam1701(0, 1, 2); }, "query_apps ioctl set write param"},
		{"readparam", DspRequest::ReadParam,
		 [](auto* d) { return static_cast<int>(d->dsp_readparam(0, 1)); },
		 "query_apps ioctl set read param"},
		{"readdatacap", DspRequest::ReadDataCap1701,
		 [](auto* d) { return static_cast<int>(d->dsp_readdatacap(0, 1)); },
		 "query_apps ioctl set read data capture"},
		{"writebiquad", DspRequest::WriteBiquad,
		 [](auto* d) { return d->dsp_writebiquad(0, 1, 2, words); }, "query_apps ioctl set write biquad"},
		{"writebiquad1701", DspRequest::WriteBiquad1701,
		 [](auto* d) { return d->dsp_writebiquad1701(0, 1, 2, words); },
		 "query_apps ioctl set write biquad"},
		{"writeblock", DspRequest::WriteBlock, [](auto* d) { return d->dsp_writeblock(0, 1, 2, bytes); },
		 "query_apps ioctl set write block"},
		{"alsa_mute", DspRequest::AlsaMute, [](auto* d) { return d->dsp_enable_alsa_mute(0, true); },
		 "query_apps ioctl set channel mute"},
		{"get_gpio", DspRequest::GetGpio, [](auto* d) { return d->dsp_get_gpio(12); },
		 "query_apps ioctl get gpio val (gpio=12)"},
		{"set_gpio", DspRequest::SetGpio, [](auto* d) { return d->dsp_set_gpio(12, -3); },
		 "query_apps ioctl set gpio val (gpio=12 val=-3)"},
	};
}

TEST_F(DeviceAccess, EachFailedRequestPrintsItsMessageWithTheErrorTextAndGivesOne)
{
	// Opens the handle first, so that nothing from the opening falls into the captured output.
	dsp();
	for (const FailingRequest& f : failingRequests()) {
		r.chip->failNext(f.kind, 1, EIO);
		testing::internal::CaptureStderr();
		EXPECT_EQ(f.call(dsp()), 1) << f.name;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(f.message) + ": Input/output error\n")
			<< f.name;
		// A failed request is not counted. Zero is right here because a request kind occurs just
		// once in the table and the successful call comes afterwards.
		EXPECT_EQ(r.chip->requests(f.kind), 0u) << f.name;
		// The failure was for one request only.
		testing::internal::CaptureStderr();
		f.call(dsp());
		EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << f.name;
	}
}

// Failures are used up in request order whatever the kind: the write and the read fail, the third
// call succeeds. The printed text follows the error number given to failNext.
TEST_F(DeviceAccess, AFailureForAnyKindHitsTheNextRequests)
{
	dsp();
	r.chip->failNext(DspRequest::Any, 2, EACCES);
	testing::internal::CaptureStderr();
	EXPECT_EQ(dsp()->dsp_writeparam(0, 1, 2), 1);
	EXPECT_EQ(dsp()->dsp_readparam(0, 1), 1u);
	EXPECT_EQ(dsp()->dsp_writeparam(0, 1, 2), 0);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "query_apps ioctl set write param: Permission denied\n"
		  "query_apps ioctl set read param: Permission denied\n");
}

// The library keeps one handle per process, so it is dropped before a test, to make it open again
// under the new root, and afterwards, so that the next test does not inherit it. The root member
// is built before the constructor body and destroyed after the destructor body, so both resets
// happen while it exists.
class NoDevice : public ::testing::Test {
protected:
	NoDevice() { SimulatedDspImage::resetLibraryHandle(); }
	~NoDevice() override { SimulatedDspImage::resetLibraryHandle(); }
	testsupport::TempRoot root;
};

// Two constructors that write and one setter make three request messages after the single open
// message. The gain is stored even though no write succeeds.
TEST_F(NoDevice, OpenMessageAppearsOnceThenOneMessagePerRequest)
{
	testing::internal::CaptureStderr();
	{
		Volume a(1, 0, false, true);
		Volume b(2, -6, false, true);
		EXPECT_EQ(a.mSetVoume(-3), 2);
		EXPECT_EQ(a.mGetVolume(), -3);
	}
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "query_apps open: No such file or directory\n"
		  "query_apps ioctl set write param: Bad file descriptor\n"
		  "query_apps ioctl set write param: Bad file descriptor\n"
		  "query_apps ioctl set write param: Bad file descriptor\n");
}

TEST_F(NoDevice, EveryRequestFailsWithItsOwnMessage)
{
	testing::internal::CaptureStderr();
	ZeltaDSPIOCTRL* dsp = ZeltaDSPIOCTRL::getInstance();
	EXPECT_EQ(testing::internal::GetCapturedStderr(), "query_apps open: No such file or directory\n");
	for (const FailingRequest& f : failingRequests()) {
		testing::internal::CaptureStderr();
		EXPECT_EQ(f.call(dsp), 1) << f.name;
		EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(f.message) + ": Bad file descriptor\n")
			<< f.name;
	}
	// A failed open still gives a usable object, and asking again returns the same one.
	EXPECT_EQ(ZeltaDSPIOCTRL::getInstance(), dsp);
}

TEST_F(NoDevice, ACharacterDeviceGetsRealIoctlRequests)
{
	// /dev/null is a character device that knows none of the requests.
	root.mkdir("/dev");
	std::filesystem::create_symlink("/dev/null", root.path("/dev/dsp"));
	testing::internal::CaptureStderr();
	ZeltaDSPIOCTRL* dsp = ZeltaDSPIOCTRL::getInstance();
	EXPECT_EQ(dsp->dsp_writeparam(0, 1, 2), 1);
	// A failed GPIO read returns 1, which is also the answer for a high line; only the message
	// tells them apart.
	EXPECT_EQ(dsp->dsp_get_gpio(3), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "query_apps ioctl set write param: Inappropriate ioctl for device\n"
		  "query_apps ioctl get gpio val (gpio=3): Inappropriate ioctl for device\n");
}

// The library turns the empty file into a chip image on first use. The word is read through a
// separate image object after the Volume is gone, so it must be in the file. Both amplifiers start
// muted.
TEST_F(NoDevice, AnEmptyFileBecomesAPoweredUpChip)
{
	root.write("/dev/dsp", "");
	{
		Volume v(5, -6, false, true);
	}
	SimulatedDspImage chip;
	EXPECT_EQ(chip.word(5), 0x00804DCEu);
	EXPECT_TRUE(chip.muteFlag(0));
	EXPECT_TRUE(chip.muteFlag(1));
}

TEST_F(NoDevice, AFileThatIsNoChipImageIsRefused)
{
	root.write("/dev/dsp", "not a chip");
	testing::internal::CaptureStderr();
	ZeltaDSPIOCTRL* dsp = ZeltaDSPIOCTRL::getInstance();
	EXPECT_EQ(dsp->dsp_writeparam(0, 1, 2), 1);
	EXPECT_EQ(testing::internal::GetCapturedStderr(),
		  "query_apps open: " + root.path("/dev/dsp") + ": not a simulated DSP image\n"
		  "query_apps ioctl set write param: Bad file descriptor\n");
	// The refused file must keep its content, unlike an empty one, which is initialised.
	EXPECT_EQ(root.read("/dev/dsp"), "not a chip");
}

// The gain of -6 dB given to the helper must appear here as the default type's word. In the other
// direction the Volume writes in its constructor, before the reader starts, and the helper prints
// the word as eight hex digits.
TEST_F(DeviceAccess, TwoProcessesShareOneChip)
{
	// Another process writes through the library; this one reads the chip.
	testsupport::ChildProcess writer({DSP_CHIP_PEER, "write", "300", "-6"});
	ASSERT_EQ(writer.wait(std::chrono::seconds(20)), 0) << writer.err();
	EXPECT_EQ(r.chip->word(300), 0x00804DCEu);

	// This process writes through the library; another reads the chip.
	Volume v(301, 24, false, true);
	testsupport::ChildProcess reader({DSP_CHIP_PEER, "read", "301"});
	ASSERT_EQ(reader.wait(std::chrono::seconds(20)), 0) << reader.err();
	EXPECT_EQ(reader.out(), "0fd953b0\n");
}

TEST_F(DeviceAccess, RequestsOfTwoProcessesAreEachWhole)
{
	// The other process writes parameters while this one switches the
	// driver's mute flag: no flag change and no journal entry may be lost.
	constexpr uint32_t kPeerWrites = 20000;
	// Taken before the helper starts, or its first writes would be missing from the final count.
	const uint64_t mark = r.chip->mark();
	testsupport::ChildProcess peer({DSP_CHIP_PEER, "count", "600", std::to_string(kPeerWrites)});
	uint64_t ours = 0;
	unsigned lostFlags = 0;
	bool flag = true;
	// Bounds the loop, so that a helper that stops counting fails the test instead of hanging it.
	const auto deadline = std::chrono::steady_clock::now() + testsupport::eventBound(std::chrono::seconds(30));
	while ((ours < 1000 || r.chip->word(600) != kPeerWrites) &&
	       std::chrono::steady_clock::now() < deadline) {
		// The flag changes on each pass, so an update overwritten by the other process shows as a
		// mismatch right after the call.
		flag = !flag;
		ASSERT_EQ(dsp()->dsp_enable_alsa_mute(0, flag), 0);
		if (r.chip->muteFlag(0) != flag)
			lostFlags++;
		ASSERT_EQ(dsp()->dsp_writeparam(0, 601, static_cast<uint32_t>(ours)), 0);
		ours++;
	}
	ASSERT_EQ(peer.wait(std::chrono::seconds(30)), 0) << peer.err();
	EXPECT_EQ(r.chip->word(600), kPeerWrites);
	EXPECT_EQ(lostFlags, 0u);
	EXPECT_EQ(r.chip->muteFlag(0), flag);
	// Parameter writes alone enter this journal: one per pass from here plus the helper's 20000.
	// The mute requests add nothing, so a smaller difference means a lost entry.
	EXPECT_EQ(r.chip->mark() - mark, ours + kPeerWrites);
}

}  // namespace
