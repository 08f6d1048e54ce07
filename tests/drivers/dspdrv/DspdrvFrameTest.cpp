// The DSP driver's SPI framing and request handling, against a recording bus.
#include <linux/ioctl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dspdrv/dspdrv_frame.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Bytes = std::vector<uint8_t>;

namespace {

// Runs the DSP driver's framing calls and its request dispatcher against in-memory doubles and
// compares the exact bytes that leave. A call goes through the callback table a RecordingBus hands
// out, which stores one Frame per transfer and feeds queued replies to reads; FakeHost plays the
// same part for user copies, allocation and GPIO levels. Frames compare by bytes and read length.
// The dispatcher tests share a fixture that initialises the driver state first, and state, bus and
// host then carry over from call to call within one test. Replies have to be queued before the
// read that takes them.
struct Frame {
	Bytes tx;	// header and data as they left
	unsigned rxLen;
	bool operator==(const Frame&) const = default;
};

// Records every frame; answers reads from a queue of replies.
struct RecordingBus {
	std::vector<Frame> frames;
	std::vector<Bytes> replies;
	std::vector<unsigned> delays;
	bool fail = false;

	// The table carries this object's address, so the recorder has to outlive the table and stay
	// where it is.
	dspdrv_bus bus()
	{
		return dspdrv_bus{&RecordingBus::transfer, &RecordingBus::udelay, this};
	}

	static int transfer(void* priv, const __u8* hdr, unsigned hdrLen, const __u8* data,
			    unsigned dataLen, __u8* rx, unsigned rxLen)
	{
		auto* self = static_cast<RecordingBus*>(priv);
		Frame f{Bytes(hdr, hdr + hdrLen), rxLen};
		if (dataLen)
			f.tx.insert(f.tx.end(), data, data + dataLen);
		self->frames.push_back(f);
		// With no reply queued the receive buffer is left untouched and the read still succeeds. A
		// reply shorter than rxLen fills only the leading bytes.
		if (rxLen && !self->replies.empty()) {
			Bytes r = self->replies.front();
			self->replies.erase(self->replies.begin());
			std::memcpy(rx, r.data(), std::min<size_t>(rxLen, r.size()));
		}
		// The frame is already recorded at this point, so a failing bus still shows what was
		// attempted.
		return self->fail ? -5 : 0;
	}
	static void udelay(void* priv, unsigned us) { static_cast<RecordingBus*>(priv)->delays.push_back(us); }
};

// A read length of zero is what marks an expected frame as a write.
Frame w(Bytes tx)
{
	return Frame{std::move(tx), 0};
}

Frame r(Bytes tx, unsigned n)
{
	return Frame{std::move(tx), n};
}

// The numbers encode a size of 4 whatever the record's real size is. With the common Linux layout,
// _IOW('d', 4, int) gives 0x40046404: direction, size 4, 'd' as 0x64, then number 4.
TEST(DspdrvFrame, RequestNumbersAreTheLinuxEncodingWithSizeFour)
{
	EXPECT_EQ(DSP_IOC_READREG, _IOR('d', 1, int));
	EXPECT_EQ(DSP_IOC_WRITEREG, _IOW('d', 2, int));
	EXPECT_EQ(DSP_IOC_READPARAM, _IOR('d', 3, int));
	EXPECT_EQ(DSP_IOC_WRITEPARAM, _IOW('d', 4, int));
	EXPECT_EQ(DSP_IOC_WRITEBIQUAD, _IOW('d', 5, int));
	EXPECT_EQ(DSP_IOC_WRITEBLOCK, _IOW('d', 6, int));
	EXPECT_EQ(DSP_IOC_NOP, _IO('d', 7));
	EXPECT_EQ(DSP_IOC_ALSA_MUTE, _IOW('d', 8, int));
	EXPECT_EQ(DSP_IOC_GET_GPIO, _IOR('d', 9, int));
	EXPECT_EQ(DSP_IOC_WRITEBIQUAD1701, _IOW('d', 10, int));
	EXPECT_EQ(DSP_IOC_WRITEPARAM1701, _IOW('d', 11, int));
	EXPECT_EQ(DSP_IOC_READDATACAP1701, _IOR('d', 12, int));
	EXPECT_EQ(DSP_IOC_SET_GPIO, _IOW('d', 13, int));
}

// The first header byte is the chip address shifted left by one, with the low bit clear for a
// write, so address 1 gives 0x02. The 16-bit register address follows.
TEST(DspdrvFrame, SingleTransfersPutAddressAndDataHighByteFirst)
{
	RecordingBus rec;
	const dspdrv_bus bus = rec.bus();
	EXPECT_EQ(dspdrv_writeparam(&bus, 0, 0x1234, 0x01020304), 0);
	// The 40-bit form puts a zero byte ahead of the 32-bit word, making five data bytes.
	EXPECT_EQ(dspdrv_writeparam40(&bus, 0, 0x0810, 0x01020304), 0);
	EXPECT_EQ(dspdrv_writereg(&bus, 0, 0x081C, 0xABCD), 0);
	EXPECT_EQ(dspdrv_writeparam(&bus, 1, 0x0001, 0), 0);
	EXPECT_THAT(rec.frames, ElementsAre(w({0x00, 0x12, 0x34, 0x01, 0x02, 0x03, 0x04}),
					    w({0x00, 0x08, 0x10, 0x00, 0x01, 0x02, 0x03, 0x04}),
					    w({0x00, 0x08, 0x1C, 0xAB, 0xCD}),
					    w({0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00})));
}

TEST(DspdrvFrame, ReadsSendTheHeaderAndTakeABigEndianReply)
{
	RecordingBus rec;
	// Replies are taken in call order, so the two-byte one serves the register read and the
	// four-byte one the parameter read.
	rec.replies = {{0x12, 0x34}, {0xDE, 0xAD, 0xBE, 0xEF}};
	const dspdrv_bus bus = rec.bus();
	__u16 reg = 0;
	__u32 word = 0;
	EXPECT_EQ(dspdrv_readreg(&bus, 0, 0xF000, &reg), 0);
	EXPECT_EQ(dspdrv_readparam(&bus, 0, 0x0102, &word), 0);
	EXPECT_EQ(reg, 0x1234);
	EXPECT_EQ(word, 0xDEADBEEFu);
	EXPECT_THAT(rec.frames, ElementsAre(r({0x01, 0xF0, 0x00}, 2), r({0x01, 0x01, 0x02}, 4)));
}

TEST(DspdrvFrame, BlockWriteIsOneTransferAndAnEmptyOneIsTheHeaderOnly)
{
	RecordingBus rec;
	const dspdrv_bus bus = rec.bus();
	const __u8 data[] = {9, 8, 7, 6, 5};
	EXPECT_EQ(dspdrv_writeblock(&bus, 0, 0xC000, data, sizeof(data)), 0);
	EXPECT_EQ(dspdrv_writeblock(&bus, 0, 0x0400, nullptr, 0), 0);
	EXPECT_THAT(rec.frames, ElementsAre(w({0x00, 0xC0, 0x00, 9, 8, 7, 6, 5}), w({0x00, 0x04, 0x00})));
}

// The data word goes to 0x6000, the target address to 0x6005 and the word count to 0x6006, with
// the count last.
TEST(DspdrvFrame, DefaultSafeloadStagesWordThenAddressThenCountAndWaits)
{
	RecordingBus rec;
	const dspdrv_bus bus = rec.bus();
	dspdrv_safeload_param(&bus, 0, 0x0123, 0x01000000);
	EXPECT_THAT(rec.frames, ElementsAre(w({0x00, 0x60, 0x00, 0x01, 0x00, 0x00, 0x00}),
					    w({0x00, 0x60, 0x05, 0x00, 0x00, 0x01, 0x23}),
					    w({0x00, 0x60, 0x06, 0x00, 0x00, 0x00, 0x01})));
	// Frames and delays sit in separate lists, so this checks the length and number of waits, not
	// their place among the frames.
	EXPECT_THAT(rec.delays, ElementsAre(21u));
}

TEST(DspdrvFrame, BiquadSafeloadTakesOneToFiveWords)
{
	const __u32 words[5] = {1, 2, 3, 4, 5};
	// Both counts lie just outside the range and must be refused before anything reaches the bus.
	for (unsigned count : {0u, 6u}) {
		RecordingBus rec;
		const dspdrv_bus bus = rec.bus();
		EXPECT_EQ(dspdrv_safeload_biquad(&bus, 0, 10, count, words), -1);
		EXPECT_EQ(dspdrv_safeload_biquad1701(&bus, 0, 10, count, words), -1);
		EXPECT_TRUE(rec.frames.empty()) << count;
	}
	RecordingBus rec;
	const dspdrv_bus bus = rec.bus();
	dspdrv_safeload_biquad(&bus, 0, 0x0010, 5, words);
	std::vector<Frame> expected;
	// Word i goes to 0x6000 + i; the target address and the count of 5 follow once all words are
	// staged.
	for (__u8 i = 0; i < 5; i++)
		expected.push_back(w({0x00, 0x60, i, 0x00, 0x00, 0x00, static_cast<__u8>(i + 1)}));
	expected.push_back(w({0x00, 0x60, 0x05, 0x00, 0x00, 0x00, 0x10}));
	expected.push_back(w({0x00, 0x60, 0x06, 0x00, 0x00, 0x00, 0x05}));
	EXPECT_THAT(rec.frames, ElementsAreArray(expected));
}

TEST(DspdrvFrame, Safeload1701WritesPairsThenSetsTheCoreTransferBit)
{
	RecordingBus rec;
	// The core register is read, then written back with bit 0x20 added: 0x001C | 0x0020 = 0x003C,
	// so bits already set survive. Pair i uses data register 0x0810 + i and address register
	// 0x0815 + i, with the target address rising by one each time.
	rec.replies = {{0x00, 0x1C}};
	const dspdrv_bus bus = rec.bus();
	const __u32 words[2] = {0x00800000, 0x00400000};
	dspdrv_safeload_biquad1701(&bus, 0, 0x0020, 2, words);
	EXPECT_THAT(rec.frames, ElementsAre(w({0x00, 0x08, 0x10, 0x00, 0x00, 0x80, 0x00, 0x00}),
					    w({0x00, 0x08, 0x15, 0x00, 0x20}),
					    w({0x00, 0x08, 0x11, 0x00, 0x00, 0x40, 0x00, 0x00}),
					    w({0x00, 0x08, 0x16, 0x00, 0x21}),
					    r({0x01, 0x08, 0x1C}, 2),
					    w({0x00, 0x08, 0x1C, 0x00, 0x3C})));
	EXPECT_THAT(rec.delays, ElementsAre(21u));

	RecordingBus one;
	const dspdrv_bus bus1 = one.bus();
	dspdrv_safeload_param1701(&bus1, 0, 0x0007, 0x00123456);
	// No reply is queued here, so the value written back is the transfer bit alone, 0x0020.
	EXPECT_THAT(one.frames, ElementsAre(w({0x00, 0x08, 0x10, 0x00, 0x00, 0x12, 0x34, 0x56}),
					    w({0x00, 0x08, 0x15, 0x00, 0x07}), r({0x01, 0x08, 0x1C}, 2),
					    w({0x00, 0x08, 0x1C, 0x00, 0x20})));
}

TEST(DspdrvFrame, DataCaptureLandsInTheUpperBitsAndKeepsTheFourthByte)
{
	RecordingBus rec;
	// Three reply bytes fill the top of the word: 08 00 01 becomes 0x08000100. The capture
	// selection is written to 0x081A and the result read from that same register.
	rec.replies = {{0x08, 0x00, 0x01}};
	const dspdrv_bus bus = rec.bus();
	__u32 value = 0;
	dspdrv_datacapture1701(&bus, 0, 0x0102, &value);
	EXPECT_EQ(value, 0x08000100u);
	EXPECT_THAT(rec.frames, ElementsAre(w({0x00, 0x08, 0x1A, 0x01, 0x02}), r({0x01, 0x08, 0x1A}, 3)));
	EXPECT_THAT(rec.delays, ElementsAre(100u));

	// The record's fourth byte in memory stays as the lowest byte.
	rec.replies = {{0x01, 0x02, 0x03}};
	__u8 bytes[4] = {0, 0, 0, 0x5A};
	// Setting the bytes through memory keeps the case independent of host byte order. The result
	// is 01 02 03 5A read high byte first.
	std::memcpy(&value, bytes, 4);
	dspdrv_datacapture1701(&bus, 0, 0, &value);
	EXPECT_EQ(value, 0x0102035Au);
}

TEST(DspdrvFrame, WithoutABusEveryOperationFails)
{
	const dspdrv_bus none{nullptr, nullptr, nullptr};
	__u32 v = 0;
	EXPECT_EQ(dspdrv_writeparam(&none, 0, 1, 2), -1);
	EXPECT_EQ(dspdrv_readparam(&none, 0, 1, &v), -1);
	EXPECT_EQ(dspdrv_safeload_param(&none, 0, 1, 2), -1);
}

// The host side of the request dispatcher.
struct FakeHost {
	// Looking up a missing line with [] inserts it at level 0, so a test that asks whether a line
	// was touched has to use count().
	std::map<unsigned, int> lines;
	std::vector<std::pair<unsigned, unsigned>> blocks;
	// Sizes of the successful copies only. The list's length doubles as the index of the next
	// copy, which copyInFailAt is compared with.
	std::vector<unsigned long> copiedIn;
	bool failCopyIn = false;
	unsigned copyInFailAt = ~0u;
	bool failAlloc = false;
	int allocs = 0, frees = 0;

	// The lambdas capture nothing so that they convert to plain function pointers; each finds its
	// FakeHost through priv.
	dspdrv_host host()
	{
		dspdrv_host h{};
		h.copy_from_user = [](void* p, void* to, const void* from, unsigned long n) -> unsigned long {
			auto* self = static_cast<FakeHost*>(p);
			if (self->failCopyIn || self->copiedIn.size() == self->copyInFailAt) {
				// Follows the kernel convention: the result is the number of bytes not copied, and
				// the destination is zeroed. A failed copy is not added to copiedIn, so after
				// copyInFailAt is reached later copies fail too.
				std::memset(to, 0, n);
				return n;
			}
			self->copiedIn.push_back(n);
			std::memcpy(to, from, n);
			return 0;
		};
		h.copy_to_user = [](void*, void* to, const void* from, unsigned long n) -> unsigned long {
			std::memcpy(to, from, n);
			return 0;
		};
		h.alloc = [](void* p, unsigned long n) -> void* {
			auto* self = static_cast<FakeHost*>(p);
			if (self->failAlloc)
				return nullptr;
			self->allocs++;
			return std::malloc(n);
		};
		h.free = [](void* p, void* b) {
			static_cast<FakeHost*>(p)->frees++;
			std::free(b);
		};
		h.gpio_get = [](void* p, unsigned g) { return static_cast<FakeHost*>(p)->lines[g]; };
		h.gpio_set = [](void* p, unsigned g, int level) { static_cast<FakeHost*>(p)->lines[g] = level; };
		h.log_block = [](void* p, unsigned a, unsigned l) {
			static_cast<FakeHost*>(p)->blocks.emplace_back(a, l);
		};
		h.priv = this;
		return h;
	}
};

class DspdrvIoctl : public ::testing::Test {
protected:
	void SetUp() override { dspdrv_state_init(&st, 40, 41); }
	// Both tables are built anew per request, but they point at the same bus and host, so
	// recordings add up over a test.
	long call(unsigned cmd, void* arg)
	{
		const dspdrv_bus b = bus.bus();
		const dspdrv_host h = host.host();
		return dspdrv_ioctl(&st, &b, &h, cmd, arg);
	}

	dspdrv_state st{};
	RecordingBus bus;
	FakeHost host;
};

TEST_F(DspdrvIoctl, CopiesEachRecordsRealSize)
{
	dsp_ioc_reg reg{1, 2};
	dsp_ioc_param param{1, 0, 2};
	dsp_ioc_biquad biquad{1, 1, {}};
	// A zero length with a null pointer must cause no second copy; the expected list holds just
	// one entry for this request.
	dsp_ioc_block block{1, 0, nullptr};
	dsp_ioc_mute mute{0, 1};
	dsp_ioc_gpio gpio{1, 0, 0};
	call(DSP_IOC_WRITEREG, &reg);
	call(DSP_IOC_WRITEPARAM, &param);
	call(DSP_IOC_WRITEBIQUAD, &biquad);
	call(DSP_IOC_WRITEBLOCK, &block);
	call(DSP_IOC_ALSA_MUTE, &mute);
	call(DSP_IOC_SET_GPIO, &gpio);
	EXPECT_THAT(host.copiedIn, ElementsAre(4u, 8u, 24u, sizeof(dsp_ioc_block), 2u, 4u));
}

TEST_F(DspdrvIoctl, UnknownNumbersAreRefusedAndNopDoesNothing)
{
	EXPECT_EQ(call(DSP_IOC_NOP, nullptr), 0);
	// This is _IOW('d', 14, int), one past the highest known number.
	EXPECT_EQ(call(0x4004640e, nullptr), -EINVAL);
	// Number 4 is known, but the size of 8 makes it a different request, so the whole value has to
	// match.
	EXPECT_EQ(call(_IOW('d', 4, long long), nullptr), -EINVAL);
	EXPECT_TRUE(bus.frames.empty());
}

TEST_F(DspdrvIoctl, ARecordThatCannotBeCopiedIsNotCarriedOut)
{
	host.failCopyIn = true;
	dsp_ioc_param param{0x10, 0, 0x01000000};
	EXPECT_EQ(call(DSP_IOC_WRITEPARAM, &param), -EFAULT);
	// A read request also copies its record in first, because the address to read comes from it.
	EXPECT_EQ(call(DSP_IOC_READPARAM, &param), -EFAULT);
	EXPECT_TRUE(bus.frames.empty());
}

TEST_F(DspdrvIoctl, WritesReturnZeroWhateverTheBusGave)
{
	bus.fail = true;
	dsp_ioc_param param{0x10, 0, 0x01000000};
	EXPECT_EQ(call(DSP_IOC_WRITEPARAM, &param), 0);
	// The parameter write goes out as a three-frame safeload, and a failed transfer does not cut
	// the sequence short.
	EXPECT_EQ(bus.frames.size(), 3u);
	// A count of 6 is refused without any frame, yet the request still returns 0.
	dsp_ioc_biquad biquad{0x10, 6, {}};
	EXPECT_EQ(call(DSP_IOC_WRITEBIQUAD, &biquad), 0);
	EXPECT_EQ(bus.frames.size(), 3u);
}

TEST_F(DspdrvIoctl, ReadsFillTheRecord)
{
	bus.replies = {{0x12, 0x34}, {0x01, 0x00, 0x00, 0x00}, {0x08, 0x00, 0x00}};
	dsp_ioc_reg reg{0xF000, 0};
	EXPECT_EQ(call(DSP_IOC_READREG, &reg), 0);
	EXPECT_EQ(reg.value, 0x1234);
	dsp_ioc_param param{0x20, 0, 0};
	EXPECT_EQ(call(DSP_IOC_READPARAM, &param), 0);
	EXPECT_EQ(param.value, 0x01000000u);
	dsp_ioc_param cap{0x30, 0, 0};
	EXPECT_EQ(call(DSP_IOC_READDATACAP1701, &cap), 0);
	EXPECT_EQ(cap.value, 0x08000000u);
}

TEST_F(DspdrvIoctl, GpioNumbersFrom512AreNotLines)
{
	host.lines[7] = 1;
	dsp_ioc_gpio g{7, 0, 0};
	EXPECT_EQ(call(DSP_IOC_GET_GPIO, &g), 0);
	EXPECT_EQ(g.value, 1);
	g = {600, 0, 0};
	EXPECT_EQ(call(DSP_IOC_GET_GPIO, &g), 0);
	// The request itself succeeds; the value -1 tells the caller there is no such line.
	EXPECT_EQ(g.value, -1);
	g = {600, 1, 0};
	EXPECT_EQ(call(DSP_IOC_SET_GPIO, &g), 0);
	EXPECT_EQ(host.lines.count(600), 0u);
	// Any nonzero value drives the line to level 1, here 5.
	g = {9, 5, 0};
	EXPECT_EQ(call(DSP_IOC_SET_GPIO, &g), 0);
	EXPECT_EQ(host.lines[9], 1);
}

TEST_F(DspdrvIoctl, ClearingAMuteFlagReleasesItsLineAndCodecMuteSparesIt)
{
	// Both lines start low so that a release to 1 is visible.
	host.lines[40] = 0;
	host.lines[41] = 0;
	dsp_ioc_mute m{1, 0};
	EXPECT_EQ(call(DSP_IOC_ALSA_MUTE, &m), 0);
	EXPECT_EQ(st.mute_cd, 0);
	EXPECT_EQ(st.mute_ab, 1);
	EXPECT_EQ(host.lines[41], 1);

	const dspdrv_host h = host.host();
	dspdrv_codec_mute(&st, &h, 1);
	EXPECT_EQ(host.lines[40], 0);
	EXPECT_EQ(host.lines[41], 1);
	dspdrv_codec_mute(&st, &h, 0);
	EXPECT_EQ(host.lines[40], 1);

	// Only 1 arms; other channels change nothing.
	m = {0, 2};
	call(DSP_IOC_ALSA_MUTE, &m);
	EXPECT_EQ(st.mute_ab, 0);
	m = {2, 0};
	call(DSP_IOC_ALSA_MUTE, &m);
	EXPECT_EQ(st.mute_cd, 0);
	EXPECT_EQ(st.mute_ab, 0);
}

TEST_F(DspdrvIoctl, BlockCopiesTheCallersBytesIntoABufferItFrees)
{
	__u8 data[] = {1, 2, 3, 4};
	dsp_ioc_block b{0x0400, 4, data};
	EXPECT_EQ(call(DSP_IOC_WRITEBLOCK, &b), 0);
	EXPECT_THAT(bus.frames, ElementsAre(w({0x00, 0x04, 0x00, 1, 2, 3, 4})));
	EXPECT_THAT(host.blocks, ElementsAre(std::make_pair(0x0400u, 4u)));
	EXPECT_EQ(host.allocs, 1);
	EXPECT_EQ(host.frees, 1);

	host.copyInFailAt = 1;  // the record copies, the data does not
	// Earlier copies count towards the index, so the list is emptied to make the record copy 0 and
	// the data copy 1.
	host.copiedIn.clear();
	EXPECT_EQ(call(DSP_IOC_WRITEBLOCK, &b), -EFAULT);
	// The buffer was allocated before the data copy failed, so the error path has to free it as
	// well.
	EXPECT_EQ(host.frees, 2);
	EXPECT_EQ(bus.frames.size(), 1u);

	host.copyInFailAt = ~0u;
	host.failAlloc = true;
	EXPECT_EQ(call(DSP_IOC_WRITEBLOCK, &b), -ENOMEM);
	EXPECT_EQ(bus.frames.size(), 1u);
}

}  // namespace
