/*
 * Runs device requests through the driver code against a mapped chip image. A call to request
 * enters dspdrv_ioctl, which comes back through busTransfer into applyFrame; there the direction
 * and payload length decide whether registers, parameter words or captured values are meant.
 * Ordinary word writes are journaled singly, block writes as one entry with a hash. Journal
 * counters and safeload state are updated in separate load and store steps, so frames must be
 * applied under the image lock, which request takes and applyFrame does not.
 */
#include "SimulatedDsp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "dspdrv/dspdrv_frame.h"

using zeltadsp::load;
using zeltadsp::SimulatedDspLayout;
using zeltadsp::store;

namespace {

using Layout = SimulatedDspLayout;

// Reads n bytes, most significant first, for n up to 4: the bytes 01 02 give 0x0102.
uint32_t be(const uint8_t* p, unsigned n)
{
	uint32_t v = 0;
	for (unsigned i = 0; i < n; i++)
		v = v << 8 | p[i];
	return v;
}

// The inverse of be: with n = 3 the shifts are 16, 8 and 0, so 0x123456 becomes 12 34 56.
void putBe(uint8_t* p, unsigned n, uint32_t v)
{
	for (unsigned i = 0; i < n; i++)
		p[i] = static_cast<uint8_t>(v >> (8 * (n - 1 - i)));
}

void logWord(Layout* image, uint16_t address, uint32_t value)
{
	const uint64_t seq = std::atomic_ref<uint64_t>(image->writeSeq).load();
	// The journal is a ring: write number 8192 reuses slot 0.
	Layout::WordEntry& e = image->writeLog[seq % Layout::kWriteLog];
	store(e.address, uint32_t{address});
	store(e.value, value);
	// The counter moves only after the entry is filled, so a reader that sees the new count finds
	// the entry complete.
	std::atomic_ref<uint64_t>(image->writeSeq).store(seq + 1);
}

// A word that reaches parameter memory outside a block write.
void landWord(Layout* image, uint16_t address, uint32_t value)
{
	store(image->words[address], value);
	logWord(image, address, value);
}

bool isSafeloadStaging(uint16_t address)
{
	return address >= DSPDRV_SAFELOAD_DATA && address <= DSPDRV_SAFELOAD_COUNT;
}

// Default type: writing the count starts the transfer of the staged words.
void safeloadTransfer(Layout* image)
{
	const uint32_t count = load(image->words[DSPDRV_SAFELOAD_COUNT]);
	// A count outside the range moves nothing; the staged words stay where they are.
	if (count < 1 || count > DSP_BIQUAD_MAX_WORDS)
		return;
	const uint32_t target = load(image->words[DSPDRV_SAFELOAD_ADDR]);
	// Target 100 with count 5 fills words 100 to 104. These words are journaled even when the
	// count arrived in a block write.
	for (uint32_t i = 0; i < count; i++)
		landWord(image, static_cast<uint16_t>(target + i),
			 load(image->words[DSPDRV_SAFELOAD_DATA + i]));
}

// 1701 type: the core register's transfer bit moves every slot given an
// address since the last transfer; the bit clears itself.
void safeload1701Transfer(Layout* image)
{
	const uint8_t loaded = load(image->loaded1701);
	for (unsigned i = 0; i < Layout::kSafeloadSlots; i++) {
		// Each bit stands for one slot: 0x05 moves slots 0 and 2 and leaves the others alone.
		if (!(loaded & (1u << i)))
			continue;
		const uint16_t target = load(image->regs[DSPDRV_1701_SAFELOAD_ADDR + i]);
		landWord(image, target, load(image->stage1701[i]));
	}
	// Without this the next transfer would move the same slots again, even with no new address
	// given.
	store(image->loaded1701, uint8_t{0});
	const uint16_t core = load(image->regs[DSPDRV_1701_CORE_CONTROL]);
	store(image->regs[DSPDRV_1701_CORE_CONTROL],
	      static_cast<uint16_t>(core & ~DSPDRV_1701_CORE_IST));
}

void writeRegister(Layout* image, uint16_t address, uint16_t value)
{
	// Stored before the checks because safeload1701Transfer reads the addresses and the control
	// value back from regs.
	store(image->regs[address], value);
	if (address == DSPDRV_1701_DATA_CAPTURE) {
		// Remembered for later: a 3-byte read takes its value from this address, not from the one
		// in its own header.
		store(image->captureAddress, value);
	} else if (address >= DSPDRV_1701_SAFELOAD_ADDR &&
		   address < DSPDRV_1701_SAFELOAD_ADDR + Layout::kSafeloadSlots) {
		const unsigned slot = address - DSPDRV_1701_SAFELOAD_ADDR;
		// Writing the address arms the slot, not writing its data: slot 2 sets bit 0x04.
		store(image->loaded1701, static_cast<uint8_t>(load(image->loaded1701) | 1u << slot));
	} else if (address == DSPDRV_1701_CORE_CONTROL && (value & DSPDRV_1701_CORE_IST)) {
		safeload1701Transfer(image);
	}
}

void writeWord(Layout* image, uint16_t address, uint32_t value, bool block)
{
	// The block journal already covers these words, so they skip the word journal. A count word
	// still starts its transfer.
	if (block) {
		store(image->words[address], value);
		if (address == DSPDRV_SAFELOAD_COUNT)
			safeloadTransfer(image);
		return;
	}
	// Staging words are stored but not journaled; only the words they deliver show up there.
	if (isSafeloadStaging(address)) {
		store(image->words[address], value);
		if (address == DSPDRV_SAFELOAD_COUNT)
			safeloadTransfer(image);
		return;
	}
	landWord(image, address, value);
}

void writeWord40(Layout* image, uint16_t address, uint32_t low, bool block)
{
	// Staged data waits here until the core register's transfer bit is written, and reaches no
	// parameter word before that.
	if (address >= DSPDRV_1701_SAFELOAD_DATA &&
	    address < DSPDRV_1701_SAFELOAD_DATA + Layout::kSafeloadSlots) {
		store(image->stage1701[address - DSPDRV_1701_SAFELOAD_DATA], low);
		return;
	}
	if (block)
		store(image->words[address], low);
	else
		landWord(image, address, low);
}

void logBlock(Layout* image, uint16_t address, const uint8_t* data, unsigned len)
{
	const uint64_t seq = std::atomic_ref<uint64_t>(image->blockSeq).load();
	Layout::BlockEntry& e = image->blockLog[seq % Layout::kBlockLog];
	store(e.address, uint32_t{address});
	store(e.length, uint32_t{len});
	store(e.hash, len ? zeltadsp::fnv1a(data, len) : zeltadsp::fnv1a(nullptr, 0));
	std::atomic_ref<uint64_t>(image->blockSeq).store(seq + 1);
}

// Driver side: bus and host services on the image.
struct Context {
	Layout* image;
	// Set for a block-write request. The bus callback sees only frames, so the request kind has to
	// travel with the image.
	bool block;
};

// Does not fail: injected errors are returned by request before the driver runs.
int busTransfer(void* priv, const __u8* hdr, unsigned hdrLen, const __u8* data,
		unsigned dataLen, __u8* rx, unsigned rxLen)
{
	auto* ctx = static_cast<Context*>(priv);
	SimulatedDsp::applyFrame(ctx->image, hdr, hdrLen, data, dataLen, rx, rxLen, ctx->block);
	return 0;
}

void busDelay(void*, unsigned)
{
	// The simulated chip is ready at once.
}

// Follows the kernel convention of returning the number of bytes not copied: 0 on success, n for a
// null pointer. Driver and caller share one address space here, so memcpy is enough.
unsigned long copyIn(void*, void* to, const void* from, unsigned long n)
{
	if (!from)
		return n;
	std::memcpy(to, from, n);
	return 0;
}

unsigned long copyOut(void*, void* to, const void* from, unsigned long n)
{
	if (!to)
		return n;
	std::memcpy(to, from, n);
	return 0;
}

void* allocBuffer(void*, unsigned long n)
{
	return std::malloc(n);
}

void freeBuffer(void*, void* p)
{
	std::free(p);
}

int gpioGet(void* priv, unsigned gpio)
{
	return load(static_cast<Context*>(priv)->image->gpio[gpio]);
}

void gpioSet(void* priv, unsigned gpio, int level)
{
	// Any nonzero level is stored as 1.
	store(static_cast<Context*>(priv)->image->gpio[gpio], static_cast<uint8_t>(level ? 1 : 0));
}

void logBlockWrite(void*, unsigned, unsigned)
{
	// The kernel log line has no counterpart on the host; the block
	// journal records the write instead.
}

// Read afresh for every call, since another process may have changed the flags in the image.
dspdrv_state loadState(Layout* image)
{
	dspdrv_state st;
	st.gpio_mute1 = load(image->gpioMute1);
	st.gpio_mute2 = load(image->gpioMute2);
	st.mute_ab = load(image->muteAB);
	st.mute_cd = load(image->muteCD);
	return st;
}

// Keeps a pointer to ctx, which must outlive the returned table.
dspdrv_host hostFor(Context* ctx)
{
	dspdrv_host host{};
	host.copy_from_user = copyIn;
	host.copy_to_user = copyOut;
	host.alloc = allocBuffer;
	host.free = freeBuffer;
	host.gpio_get = gpioGet;
	host.gpio_set = gpioSet;
	host.log_block = logBlockWrite;
	host.priv = ctx;
	return host;
}

}  // namespace

std::unique_ptr<SimulatedDsp> SimulatedDsp::attach(int fd, std::string& error)
{
	Layout* image = zeltadsp::mapSimulatedDsp(fd, error);
	if (!image)
		return nullptr;
	// The constructor is private, so std::make_unique cannot reach it. The descriptor stays the
	// caller's: the destructor only unmaps.
	return std::unique_ptr<SimulatedDsp>(new SimulatedDsp(image, fd));
}

SimulatedDsp::SimulatedDsp(Layout* image, int fd) : image_(image), fd_(fd) {}

SimulatedDsp::~SimulatedDsp()
{
	zeltadsp::unmapSimulatedDsp(image_);
}

void SimulatedDsp::applyFrame(Layout* image, const uint8_t* hdr, unsigned hdrLen,
			      const uint8_t* data, unsigned dataLen, uint8_t* rx,
			      unsigned rxLen, bool block)
{
	if (hdrLen < 3)
		return;
	const bool read = hdr[0] & 1;
	// Header bytes 00 08 1C address 0x081C; the lowest bit of the first byte marks a read.
	const uint16_t address = static_cast<uint16_t>(hdr[1] << 8 | hdr[2]);

	if (block)
		logBlock(image, address, data, dataLen);
	if (read) {
		if (rxLen == 2)
			putBe(rx, 2, load(image->regs[address]));
		else if (rxLen == 3)
			putBe(rx, 3, load(image->capture[load(image->captureAddress)]) & 0xFFFFFF);
		else if (rxLen == 4)
			putBe(rx, 4, load(image->words[address]));
		else if (rx && rxLen)
			std::memset(rx, 0, rxLen);
		return;
	}
	// Payload length selects the target: 2 bytes are a register, multiples of 4 are words,
	// multiples of 5 are 40-bit words. The multiple of 4 is tested first, so 20 bytes count as
	// five words. Other lengths change nothing.
	if (dataLen == 2) {
		writeRegister(image, address, static_cast<uint16_t>(be(data, 2)));
	} else if (dataLen && dataLen % 4 == 0) {
		for (unsigned i = 0; i < dataLen / 4; i++)
			writeWord(image, static_cast<uint16_t>(address + i), be(data + 4 * i, 4), block);
	} else if (dataLen && dataLen % 5 == 0) {
		// Only the low 32 bits are kept, so the first byte of each group is skipped: 10 bytes are
		// read at offsets 1 and 6.
		for (unsigned i = 0; i < dataLen / 5; i++)
			writeWord40(image, static_cast<uint16_t>(address + i), be(data + 5 * i + 1, 4),
				    block);
	}
}

void SimulatedDsp::codecMute(Layout* image, int fd, bool mute)
{
	const zeltadsp::ImageLock shared(fd);
	Context ctx{image, false};
	const dspdrv_host host = hostFor(&ctx);
	// Constant because muting the codec leaves the flags alone; nothing has to be written back.
	const dspdrv_state st = loadState(image);
	dspdrv_codec_mute(&st, &host, mute ? 1 : 0);
}

int SimulatedDsp::request(unsigned long cmd, void* arg)
{
	// Numbers beyond the known range share slot 0.
	const unsigned kind = DSP_IOC_NR(cmd) <= DSP_IOC_NR_MAX ? DSP_IOC_NR(cmd) : 0;
	// A failure injected for this kind, else one injected for any kind.
	for (unsigned slot : {kind, 0u}) {
		std::atomic_ref<uint32_t> fails(image_->failCount[slot]);
		uint32_t n = fails.load();
		// A failed exchange reloads n, so concurrent callers never use up the same failure. With a
		// count of 2, two requests fail and the third goes through.
		while (n > 0 && !fails.compare_exchange_weak(n, n - 1)) {
		}
		if (n > 0) {
			errno = load(image_->failErrno[slot]);
			return -1;
		}
	}

	// Both locks are needed: an flock belongs to the open file, so threads sharing fd_ would not
	// exclude each other by it.
	std::lock_guard<std::mutex> lock(mutex_);
	const zeltadsp::ImageLock shared(fd_);
	Context ctx{image_, cmd == DSP_IOC_WRITEBLOCK};
	const dspdrv_bus bus{busTransfer, busDelay, &ctx};
	const dspdrv_host host = hostFor(&ctx);
	dspdrv_state st = loadState(image_);
	const long ret = dspdrv_ioctl(&st, &bus, &host, static_cast<unsigned>(cmd), arg);
	// Written back before the result is checked, so a flag changed by a request that then fails is
	// kept.
	store(image_->muteAB, st.mute_ab);
	store(image_->muteCD, st.mute_cd);
	if (ret < 0) {
		// The driver returns a negated errno, the caller expects -1 with errno set.
		errno = static_cast<int>(-ret);
		return -1;
	}
	// Only successful requests are counted, once under their kind and once in the total at slot 0.
	std::atomic_ref<uint64_t>(image_->requestCount[kind]).fetch_add(1);
	std::atomic_ref<uint64_t>(image_->requestCount[0]).fetch_add(1);
	return 0;
}
