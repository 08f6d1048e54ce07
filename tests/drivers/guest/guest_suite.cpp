// In-guest suite of the dspdrv and relaydrv modules. Runs as the guest's
// only program: loads the fake GPIO chip and SPI controller, then each
// driver twice, drives every request and sysfs file, compares the SPI
// messages the fake controller recorded, and ends with "N passed, N failed".
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dspdrv/dspdrv_ioctl.h"
#include "zeltadsp/Mute.h"
#include "zeltadsp/ReadbackLevel.h"
#include "zeltadsp/ZeltaDSPIOCTRL.h"

namespace {

// Every check() adds to one of these two counters, and main() prints both and derives the exit
// status from g_failed. They are plain ints, so check() belongs on the main thread; the workers in
// dspConcurrent() never call it.
int g_passed = 0;
int g_failed = 0;
std::string g_moddir = "/modules";

// Counts a pass silently and prints only failures, so the output stays short. A failed check
// doesn't stop the run: later steps still execute, and those that build on the failed one may fail
// too.
void check(bool ok, const char* fmt, ...)
{
	if (ok) {
		++g_passed;
		return;
	}
	++g_failed;
	va_list ap;
	va_start(ap, fmt);
	std::printf("FAIL: ");
	std::vprintf(fmt, ap);
	std::printf("\n");
	va_end(ap);
}

using Frames = std::vector<std::string>;

// Puts each frame on its own indented line. The result is empty only when the list has no frames,
// because even an empty frame adds the line break and indent.
std::string join(const Frames& f)
{
	std::string s;
	for (const auto& l : f)
		s += "\n  " + l;
	return s.empty() ? " (none)" : s;
}

// The whole list must match, in number, order and text, so one extra message fails as surely as a
// wrong byte.
void checkFrames(const Frames& got, const Frames& want, const std::string& what)
{
	check(got == want, "%s: frames%s\n expected%s", what.c_str(), join(got).c_str(),
	      join(want).c_str());
}

// Returns whatever was read before the end or an error. Without err, a file that can't be opened
// looks the same as an empty one; callers that care about the difference pass err, which is set to
// 0 on success.
std::string readFile(const std::string& path, int* err = nullptr)
{
	std::string s;
	int fd = open(path.c_str(), O_RDONLY);
	if (fd < 0) {
		if (err)
			*err = errno;
		return s;
	}
	char buf[4096];
	ssize_t n;
	// One read() may return only part of the text, and the transfer log can be far larger than
	// buf, so reading goes on until 0 or an error.
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, static_cast<size_t>(n));
	// errno is taken before close(), which could overwrite it.
	if (err)
		*err = n < 0 ? errno : 0;
	close(fd);
	return s;
}

// 0 or the errno of the write.
int writeFile(const std::string& path, const std::string& text)
{
	int fd = open(path.c_str(), O_WRONLY);
	if (fd < 0)
		return errno;
	// The text goes out in a single write(), so a sysfs handler sees the whole value in one call.
	// A short write is reported as EIO instead of being continued.
	ssize_t n = write(fd, text.data(), text.size());
	int err = n < 0 ? errno : (static_cast<size_t>(n) == text.size() ? 0 : EIO);
	close(fd);
	return err;
}

bool exists(const std::string& path)
{
	// lstat() doesn't follow links, so a dangling link left behind would still count as existing.
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

int loadModule(const std::string& name, const char* params = "")
{
	int fd = open((g_moddir + "/" + name + ".ko").c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return errno;
	// params is the module's parameter string, such as "relay_spi_cs=1". The return value is 0 or
	// the errno, which is saved before close() can change it.
	int ret = static_cast<int>(syscall(SYS_finit_module, fd, params, 0));
	int err = ret ? errno : 0;
	close(fd);
	return err;
}

int unloadModule(const std::string& name)
{
	// With O_NONBLOCK the call returns an error at once if something still holds the module, so a
	// leaked reference shows up as a failed unload check.
	return syscall(SYS_delete_module, name.c_str(), O_NONBLOCK) ? errno : 0;
}

const char* kSpiLog = "/sys/kernel/debug/spi-fake/transfers";
const char* kSpiAnswer = "/sys/kernel/debug/spi-fake/answer";
const char* kGpioLevels = "/sys/kernel/debug/gpio-fake/levels";

// Returns the messages recorded since the last clear and then clears the log. Tests call it once
// before an action, to drop older messages, and once after it, to get just that action's messages.
Frames spiTake()
{
	Frames f;
	std::string s = readFile(kSpiLog);
	size_t pos = 0;
	while (pos < s.size()) {
		size_t nl = s.find('\n', pos);
		if (nl == std::string::npos)
			nl = s.size();
		f.push_back(s.substr(pos, nl - pos));
		pos = nl + 1;
	}
	// The text doesn't matter here, since the fake controller clears its log on any write.
	writeFile(kSpiLog, "0");
	return f;
}

// New bytes replace whatever an earlier test left unused, and the next read starts at the first of
// them.
void spiAnswer(const std::string& hex)
{
	writeFile(kSpiAnswer, hex);
}

// The file holds one digit per line, so the line number is the index into the text. A line past
// the end, or a file that can't be read, gives -1, which matches neither level.
int gpioLevel(unsigned line)
{
	std::string s = readFile(kGpioLevels);
	return line < s.size() ? s[line] - '0' : -1;
}

void gpioPreset(unsigned line, int level)
{
	writeFile(kGpioLevels, std::to_string(line) + " " + std::to_string(level));
}

// Expected frames, written from the wire format: chip byte, address and
// data most significant byte first.
std::string hex(std::initializer_list<unsigned> bytes)
{
	std::string s;
	char b[3];
	for (unsigned v : bytes) {
		// Masking to the low byte lets callers pass a shifted value as it is: be16(0x1234) passes
		// 0x12 and 0x1234, which become "12" and "34".
		std::snprintf(b, sizeof b, "%02x", v & 0xff);
		s += b;
	}
	return s;
}

std::string be16(uint16_t v)
{
	return hex({static_cast<unsigned>(v >> 8), v});
}

// For example, dspWrite(0x081c, "abcd") gives "c0 m0 w00081cabcd r0": chip select 0, mode 0, chip
// byte 00 for a write, and nothing read.
std::string dspWrite(uint16_t addr, const std::string& dataHex)
{
	return "c0 m0 w00" + be16(addr) + dataHex + " r0";
}

// A read writes three bytes, chip byte 01 and the address, and then clocks in n bytes:
// dspRead(0x0820, 2) gives "c0 m0 w010820 r2".
std::string dspRead(uint16_t addr, unsigned n)
{
	return "c0 m0 w01" + be16(addr) + " r" + std::to_string(n);
}

std::string be32(uint32_t v)
{
	return hex({v >> 24, v >> 16, v >> 8, v});
}

// The data words go first, then the target address, then the word count. Five words fill 0x6000 to
// 0x6004 and stop just below the address register at 0x6005, so a sixth word would overwrite it.
Frames safeload(uint16_t addr, const std::vector<uint32_t>& words)
{
	Frames f;
	for (size_t i = 0; i < words.size(); ++i)
		f.push_back(dspWrite(static_cast<uint16_t>(0x6000 + i), be32(words[i])));
	f.push_back(dspWrite(0x6005, be32(addr)));
	f.push_back(dspWrite(0x6006, be32(static_cast<uint32_t>(words.size()))));
	return f;
}

// core is the core control register's value that the chip answers.
Frames safeload1701(uint16_t addr, const std::vector<uint32_t>& words, uint16_t core)
{
	Frames f;
	// Here each word has its own target address, sent right after its data. The data is five bytes
	// long: a zero byte and then the 32-bit word.
	for (size_t i = 0; i < words.size(); ++i) {
		f.push_back(dspWrite(static_cast<uint16_t>(0x0810 + i), "00" + be32(words[i])));
		f.push_back(dspWrite(static_cast<uint16_t>(0x0815 + i),
				     be16(static_cast<uint16_t>(addr + i))));
	}
	// The core control register is read and written back with bit 0x20 added, so a core value of
	// 0x000c must come back as 0x002c.
	f.push_back(dspRead(0x081c, 2));
	f.push_back(dspWrite(0x081c, be16(static_cast<uint16_t>(core | 0x20))));
	return f;
}

// Negates errno so that the checks can compare with -EINVAL or -EFAULT.
int dspRequest(int fd, unsigned long cmd, void* rec)
{
	return ioctl(fd, cmd, rec) == 0 ? 0 : -errno;
}

// --- DSP driver ---------------------------------------------------------

const unsigned kReset = 10, kSelf = 11, kMute1 = 12, kMute2 = 13, kSdn1 = 14, kSdn2 = 15;

// Each line is preset to the opposite of the level expected after probe, so a line that the driver
// doesn't drive fails the check instead of passing by chance.
void dspProbe(int round)
{
	const struct {
		unsigned line;
		int before, after;
	} lines[] = {
		{kReset, 0, 1}, {kSelf, 1, 0}, {kMute1, 1, 0},
		{kMute2, 1, 0}, {kSdn1, 0, 1}, {kSdn2, 0, 1},
	};
	for (const auto& l : lines)
		gpioPreset(l.line, l.before);
	spiTake();
	check(loadModule("dspdrv") == 0, "round %d: dspdrv loads", round);
	check(exists("/dev/dsp"), "round %d: /dev/dsp after load", round);
	checkFrames(spiTake(), {"c0 m0 w00 r0", "c0 m0 w00 r0", "c0 m0 w00 r0"},
		    "probe: three SPI-mode pulses");
	for (const auto& l : lines)
		check(gpioLevel(l.line) == l.after, "round %d: line %u at probe is %d", round,
		      l.line, l.after);
}

// The device must be closed by now. dspSuite() closes its own descriptor, and libraryOnModule()
// ends by closing the library's.
void dspUnload(int round)
{
	check(unloadModule("dspdrv") == 0, "round %d: dspdrv unloads", round);
	check(!exists("/dev/dsp"), "round %d: /dev/dsp gone", round);
	check(!exists("/sys/class/char"), "round %d: device class gone", round);
}

void dspWrites(int fd)
{
	struct Case {
		const char* name;
		unsigned long cmd;
		std::vector<uint8_t> rec;
		Frames want;
	};
	// Copies a record's raw bytes, so that records of different types fit in one table.
	auto bytesOf = [](const auto& r) {
		const auto* p = reinterpret_cast<const uint8_t*>(&r);
		return std::vector<uint8_t>(p, p + sizeof r);
	};
	dsp_ioc_reg reg{0x081c, 0xabcd};
	dsp_ioc_param param{0x1234, 0, 0x01020304};
	dsp_ioc_biquad bq5{0x0100, 5, {1, 2, 3, 4, 0x80000000u}};
	// Counts 0 and 6 lie just outside the valid range of 1 to 5. The request still returns 0, so
	// only the missing frames show that it was ignored.
	dsp_ioc_biquad bq0{0x0100, 0, {1, 2, 3, 4, 5}};
	dsp_ioc_biquad bq6{0x0100, 6, {1, 2, 3, 4, 5}};
	dsp_ioc_biquad bq2{0x0200, 2, {0x11223344, 0x55667788, 0, 0, 0}};
	dsp_ioc_param p1701{0x0300, 0, 0xa1b2c3d4};
	const std::vector<Case> cases = {
		{"write register", DSP_IOC_WRITEREG, bytesOf(reg), {dspWrite(0x081c, "abcd")}},
		{"parameter safeload", DSP_IOC_WRITEPARAM, bytesOf(param),
		 safeload(0x1234, {0x01020304})},
		{"biquad safeload of 5 words", DSP_IOC_WRITEBIQUAD, bytesOf(bq5),
		 safeload(0x0100, {1, 2, 3, 4, 0x80000000u})},
		{"biquad count 0 sends nothing", DSP_IOC_WRITEBIQUAD, bytesOf(bq0), {}},
		{"biquad count 6 sends nothing", DSP_IOC_WRITEBIQUAD, bytesOf(bq6), {}},
		{"1701 biquad safeload", DSP_IOC_WRITEBIQUAD1701, bytesOf(bq2),
		 safeload1701(0x0200, {0x11223344, 0x55667788}, 0)},
		{"1701 biquad count 6 sends nothing", DSP_IOC_WRITEBIQUAD1701, bytesOf(bq6), {}},
		{"1701 parameter safeload", DSP_IOC_WRITEPARAM1701, bytesOf(p1701),
		 safeload1701(0x0300, {0xa1b2c3d4}, 0)},
		{"no-op request", DSP_IOC_NOP, {}, {}},
	};
	for (const auto& c : cases) {
		std::vector<uint8_t> rec = c.rec;
		// Every request gets a 32-byte buffer. This also gives the no-op case, whose record is
		// empty, a valid pointer.
		rec.resize(32);
		// The expected 1701 frames assume a core control value of 0 and so end in 0020. Answer
		// bytes left over from an earlier test would change that.
		spiAnswer("");
		spiTake();
		check(dspRequest(fd, c.cmd, rec.data()) == 0, "%s returns 0", c.name);
		checkFrames(spiTake(), c.want, c.name);
	}

	// The core control register's other bits survive the 1701 safeload.
	spiAnswer("00 0c");
	check(dspRequest(fd, DSP_IOC_WRITEPARAM1701, &p1701) == 0, "1701 safeload with core bits");
	// The answer gives a core value of 0x000c, so the last frame must carry 002c.
	checkFrames(spiTake(), safeload1701(0x0300, {0xa1b2c3d4}, 0x000c),
		    "1701 safeload keeps core control bits");
}

void dspBlocks(int fd)
{
	std::vector<uint8_t> data(300);
	// The factor 7 is odd, so the pattern repeats only after 256 bytes and shifted or swapped data
	// shows up. Byte 37, for example, is 259 & 0xff = 3.
	for (size_t i = 0; i < data.size(); ++i)
		data[i] = static_cast<uint8_t>(i * 7);
	std::string dataHex;
	for (uint8_t b : data)
		dataHex += hex({b});
	struct {
		const char* name;
		uint16_t len;
	} cases[] = {{"block of len 0 sends the header only", 0},
		     {"block of 1 byte", 1},
		     {"block of 300 bytes", 300}};
	// The length of 300 doesn't fit in one byte, so a length cut to 8 bits would send 44 bytes and
	// fail.
	for (const auto& c : cases) {
		spiTake();
		dsp_ioc_block blk{0x0400, c.len, data.data()};
		check(dspRequest(fd, DSP_IOC_WRITEBLOCK, &blk) == 0, "%s returns 0", c.name);
		// Each byte takes two hex digits, hence 2 * len. A length of 0 leaves only the chip byte
		// and the address.
		checkFrames(spiTake(), {dspWrite(0x0400, dataHex.substr(0, 2u * c.len))}, c.name);
	}
}

void dspReads(int fd)
{
	spiTake();
	spiAnswer("12 34");
	dsp_ioc_reg reg{0x0820, 0};
	check(dspRequest(fd, DSP_IOC_READREG, &reg) == 0 && reg.value == 0x1234,
	      "register read gives the chip's answer (got %#x)", reg.value);
	checkFrames(spiTake(), {dspRead(0x0820, 2)}, "register read");

	spiAnswer("de ad be ef");
	dsp_ioc_param param{0x0040, 0, 0};
	check(dspRequest(fd, DSP_IOC_READPARAM, &param) == 0 && param.value == 0xdeadbeef,
	      "parameter read gives the chip's answer (got %#x)", param.value);
	checkFrames(spiTake(), {dspRead(0x0040, 4)}, "parameter read");

	spiAnswer("aa bb cc");
	dsp_ioc_param cap{0x0123, 0, 0};
	// The chip answers with three bytes, and the driver returns them shifted up by eight bits: aa
	// bb cc becomes 0xaabbcc00.
	check(dspRequest(fd, DSP_IOC_READDATACAP1701, &cap) == 0 && cap.value == 0xaabbcc00,
	      "data capture lands in bits 31..8 (got %#x)", cap.value);
	// A capture takes two messages in this order: the address to watch is written to 0x081a, and
	// then three bytes are read from that same register.
	checkFrames(spiTake(), {dspWrite(0x081a, "0123"), dspRead(0x081a, 3)}, "data capture");
}

void dspGpioAndMute(int fd)
{
	// The line is read at both levels, so a constant answer can't pass.
	gpioPreset(20, 1);
	dsp_ioc_gpio g{20, 0, 0};
	check(dspRequest(fd, DSP_IOC_GET_GPIO, &g) == 0 && g.value == 1, "GET_GPIO reads line 20 high");
	gpioPreset(20, 0);
	check(dspRequest(fd, DSP_IOC_GET_GPIO, &g) == 0 && g.value == 0, "GET_GPIO reads line 20 low");
	// For a line number out of range the request itself succeeds, and the -1 in the record is the
	// only sign of the error.
	dsp_ioc_gpio far{600, 0, 0};
	check(dspRequest(fd, DSP_IOC_GET_GPIO, &far) == 0 && far.value == -1,
	      "GET_GPIO 600 returns 0 with -1 (got %d)", far.value);

	const struct {
		uint16_t line;
		int8_t value;
		int level;
	} sets[] = {{21, 7, 1}, {21, 0, 0}, {22, -1, 1}};
	for (const auto& s : sets) {
		dsp_ioc_gpio r{s.line, s.value, 0};
		check(dspRequest(fd, DSP_IOC_SET_GPIO, &r) == 0 && gpioLevel(s.line) == s.level,
		      "SET_GPIO %u value %d gives level %d", s.line, s.value, s.level);
	}
	dsp_ioc_gpio farSet{600, 1, 0};
	check(dspRequest(fd, DSP_IOC_SET_GPIO, &farSet) == 0, "SET_GPIO 600 is ignored");

	// Mute lines are low after probe; clearing a module's flag lifts its line.
	const struct {
		uint8_t channel, enable;
		int mute1, mute2;
	} mutes[] = {{2, 0, 0, 0}, {1, 0, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}};
	// The steps build on each other. Channel 2 matches no module and changes nothing; clearing
	// channel 1 lifts the second line; setting its flag again doesn't pull that line back down;
	// clearing channel 0 lifts the first line.
	for (const auto& m : mutes) {
		dsp_ioc_mute r{m.channel, m.enable};
		spiTake();
		check(dspRequest(fd, DSP_IOC_ALSA_MUTE, &r) == 0, "ALSA_MUTE returns 0");
		check(gpioLevel(kMute1) == m.mute1 && gpioLevel(kMute2) == m.mute2,
		      "ALSA_MUTE {%u,%u}: mute lines %d %d", m.channel, m.enable, m.mute1, m.mute2);
		checkFrames(spiTake(), {}, "ALSA_MUTE sends nothing");
	}
}

// The sound card's mute pulls a line low only while its module's flag allows.
void dspCodecMute(int fd)
{
	// For kFlag, a is the channel and b the new flag. For kCodec, a is the mute state and b isn't
	// used.
	enum Kind { kFlag, kCodec };
	const struct {
		Kind kind;
		uint8_t a, b;
		int mute1, mute2;
	} steps[] = {
		{kFlag, 0, 1, -1, -1}, {kFlag, 1, 1, -1, -1}, {kCodec, 1, 0, 0, 0},
		{kCodec, 0, 0, 1, 1},  {kCodec, 1, 0, 0, 0},  {kFlag, 1, 0, 0, 1},
		{kCodec, 1, 0, 0, 1},  {kCodec, 0, 0, 1, 1},  {kCodec, 1, 0, 0, 1},
		{kFlag, 0, 0, 1, 1},   {kCodec, 1, 0, 1, 1},
	};
	// Order matters, since flags and levels carry over. With both flags set, a codec mute pulls
	// both lines low; after channel 1's flag is cleared it pulls only the first; after both are
	// cleared it pulls neither.
	for (const auto& s : steps) {
		if (s.kind == kFlag) {
			dsp_ioc_mute r{s.a, s.b};
			check(dspRequest(fd, DSP_IOC_ALSA_MUTE, &r) == 0, "ALSA_MUTE {%u,%u}", s.a, s.b);
		} else {
			check(writeFile("/sys/kernel/debug/codec-mute/mute", s.a ? "1" : "0") == 0,
			      "codec %s reaches the DAI", s.a ? "mute" : "unmute");
		}
		// The first two steps only set the flags. Their -1 skips the level check.
		if (s.mute1 >= 0)
			check(gpioLevel(kMute1) == s.mute1 && gpioLevel(kMute2) == s.mute2,
			      "%s %u: mute lines %d %d (got %d %d)", s.kind == kFlag ? "flag" : "codec",
			      s.a, s.mute1, s.mute2, gpioLevel(kMute1), gpioLevel(kMute2));
	}
}

void dspErrors(int fd)
{
	const unsigned long unknown[] = {0x4004640eUL, 0x40046400UL, 0x40046407UL, 0xc0186401UL};
	for (unsigned long cmd : unknown) {
		// The record is valid memory, so a refusal can only come from the request number.
		uint8_t rec[32] = {};
		check(dspRequest(fd, cmd, rec) == -EINVAL, "request %#lx is refused with EINVAL", cmd);
	}

	spiTake();
	// The address 16 is not null but lies in the unmapped first page, so the copy from user space
	// itself has to fail.
	const unsigned long withRecord[] = {DSP_IOC_WRITEREG, DSP_IOC_WRITEPARAM, DSP_IOC_WRITEBIQUAD,
					    DSP_IOC_WRITEBLOCK, DSP_IOC_READREG, DSP_IOC_SET_GPIO};
	for (unsigned long cmd : withRecord)
		check(dspRequest(fd, cmd, reinterpret_cast<void*>(16)) == -EFAULT,
		      "request %#lx with a bad record pointer: EFAULT", cmd);
	checkFrames(spiTake(), {}, "bad record pointers send nothing");

	// The record can be read this time, and only its data pointer is bad. Not even the header may
	// reach the bus.
	dsp_ioc_block blk{0x0400, 16, reinterpret_cast<uint8_t*>(16)};
	check(dspRequest(fd, DSP_IOC_WRITEBLOCK, &blk) == -EFAULT, "block with bad data: EFAULT");
	checkFrames(spiTake(), {}, "block with bad data sends nothing");

	// A record the driver may read but not write back.
	void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	auto* ro = static_cast<dsp_ioc_reg*>(page);
	ro->reg = 0x0820;
	// The record is filled in before write access is removed, so the driver can copy it in and
	// fails only when it copies the result back.
	mprotect(page, 4096, PROT_READ);
	check(dspRequest(fd, DSP_IOC_READREG, ro) == -EFAULT, "read into a read-only record: EFAULT");
	munmap(page, 4096);
	// Drops any message the failed read has sent, so that the next test starts with an empty log.
	spiTake();
}

// Two callers' safeloads must not mix on the bus.
void dspConcurrent(int fd)
{
	const int kRounds = 200;
	spiAnswer("");
	spiTake();
	std::atomic<int> ready{0};
	auto worker = [fd, &ready](uint32_t tag) {
		// Each worker waits until both have started. Otherwise the first could finish all its
		// rounds before the second begins, and nothing would overlap.
		ready.fetch_add(1);
		while (ready.load() < 2) {
		}
		for (int i = 0; i < kRounds; ++i) {
			// The tag is the target address and also every data word, so a frame from the other
			// caller stands out wherever it carries data or the address.
			dsp_ioc_biquad bq{static_cast<uint16_t>(tag), 5, {tag, tag, tag, tag, tag}};
			ioctl(fd, DSP_IOC_WRITEBIQUAD, &bq);
		}
	};
	std::thread a(worker, 0x0a0a), b(worker, 0x0b0b);
	a.join();
	b.join();
	Frames got = spiTake();
	Frames groupA = safeload(0x0a0a, {0x0a0a, 0x0a0a, 0x0a0a, 0x0a0a, 0x0a0a});
	Frames groupB = safeload(0x0b0b, {0x0b0b, 0x0b0b, 0x0b0b, 0x0b0b, 0x0b0b});
	// A five-word safeload is seven frames, so 2 * 200 * 7 = 2800 frames are expected. The workers
	// ignore ioctl() results, but a lost request still shows up here as missing frames.
	bool whole = got.size() == 2u * kRounds * groupA.size();
	// Each run of seven frames must belong entirely to one worker. The order in which the two
	// workers' groups follow each other is free.
	for (size_t i = 0; whole && i < got.size(); i += groupA.size()) {
		Frames g(got.begin() + static_cast<long>(i),
			 got.begin() + static_cast<long>(i + groupA.size()));
		whole = g == groupA || g == groupB;
	}
	check(whole, "concurrent safeloads stay whole (%zu frames)", got.size());
}

// The DSP library's device layer and two of its blocks on the real module.
void libraryOnModule()
{
	ZeltaDSPIOCTRL* dsp = ZeltaDSPIOCTRL::getInstance();
	spiAnswer("");
	spiTake();
	{
		// Muted is the word 0 and open is 1.0, which is 0x01000000 here, with 24 fraction bits. On
		// the 1701 path below, 1.0 is 0x00800000, with 23 fraction bits.
		Mute mute(0x0040, true, false);
		checkFrames(spiTake(), safeload(0x0040, {0}), "library: Mute muted at creation");
		mute.mSetMute(false);
		checkFrames(spiTake(), safeload(0x0040, {0x01000000}), "library: Mute opened");
	}
	{
		spiAnswer("00 00");
		Mute mute(0x0041, false, true);
		checkFrames(spiTake(), safeload1701(0x0041, {0x00800000}, 0), "library: 1701 Mute");
	}
	{
		spiAnswer("01 00 00 00");
		ReadbackLevel level(0x0050, false);
		float db = level.mGetValue();
		// The level passes through a floating-point logarithm, so a small tolerance replaces an
		// exact compare with 0.
		check(db > -0.01f && db < 0.01f, "library: level of 1.0 reads 0 dB (got %f)",
		      static_cast<double>(db));
		checkFrames(spiTake(), {dspRead(0x0050, 4)}, "library: level read-back");
	}
	{
		// On the 1701 path the level comes through data capture, where the three bytes 08 00 00
		// stand for 1.0 and so for 0 dB again.
		spiAnswer("08 00 00");
		ReadbackLevel level(0x0051, true);
		float db = level.mGetValue();
		check(db > -0.01f && db < 0.01f, "library: 1701 level reads 0 dB (got %f)",
		      static_cast<double>(db));
		checkFrames(spiTake(), {dspWrite(0x081a, "0051"), dspRead(0x081a, 3)},
			    "library: 1701 level capture");
	}
	{
		spiAnswer("00 2a");
		check(dsp->dsp_readreg(0, 0x081c) == 0x2a, "library: register read");
		const uint8_t block[] = {1, 2, 3};
		check(dsp->dsp_writeblock(0, 0x0500, sizeof block, block) == 0, "library: block write");
		checkFrames(spiTake(), {dspRead(0x081c, 2), dspWrite(0x0500, "010203")},
			    "library: register read and block");
	}
	// This has to happen before dspSuite() unloads the module, or the open device could keep it in
	// use.
	dsp->dsp_close();
}

void dspSuite()
{
	// The second round loads the driver again to show that the first unload left nothing in the
	// way. The requests themselves run only once.
	for (int round = 1; round <= 2; ++round) {
		dspProbe(round);
		int fd = open("/dev/dsp", O_RDWR);
		check(fd >= 0, "round %d: /dev/dsp opens", round);
		if (fd >= 0 && round == 1) {
			dspWrites(fd);
			dspBlocks(fd);
			dspReads(fd);
			dspGpioAndMute(fd);
			dspCodecMute(fd);
			dspErrors(fd);
			dspConcurrent(fd);
		}
		if (fd >= 0)
			close(fd);
		if (round == 1)
			libraryOnModule();
		dspUnload(round);
	}
}

// --- Relay driver -------------------------------------------------------

const unsigned kEnable = 7, kCh1 = 69, kCh2 = 67;
const char* kRelays = "/sys/relays";

// Relay positions on the wire: 48 first, 1 last, most significant bit first.
std::string relayFrame(const std::vector<unsigned>& closed)
{
	unsigned char bytes[6] = {};
	for (unsigned p : closed) {
		// j counts bits from the start of the frame. Relay 48 gives j = 0, the top bit of byte 0;
		// relay 44 gives j = 4, which is 0x08 in byte 0; relay 1 gives j = 47, the lowest bit of
		// byte 5. Positions must be 1 to 48.
		unsigned j = 48 - p;
		bytes[j / 8] = static_cast<unsigned char>(bytes[j / 8] | (0x80u >> (j % 8)));
	}
	std::string s = "c1 m2 w";
	for (unsigned char b : bytes)
		s += hex({b});
	return s + " r0";
}

std::string stMode(int st)
{
	return std::string(kRelays) + "/stations/st" + std::to_string(st) + "/mode";
}

// The three lines start high, so finding them low shows that the driver drove them.
void relayProbe(int round)
{
	for (unsigned l : {kEnable, kCh1, kCh2})
		gpioPreset(l, 1);
	spiTake();
	// Chip select 0 on the fake bus already belongs to the DSP device, so the relay board takes
	// chip select 1.
	check(loadModule("relaydrv", "relay_spi_cs=1") == 0, "round %d: relaydrv loads", round);
	checkFrames(spiTake(), {relayFrame({}), relayFrame({})}, "relay probe: all off");
	for (unsigned l : {kEnable, kCh1, kCh2})
		check(gpioLevel(l) == 0, "round %d: relay line %u low at probe", round, l);
	check(readFile(stMode(24)) == "0\n", "round %d: st24 mode reads 0", round);
}

// Taking the pending messages first leaves exactly one frame to expect, the all-off frame sent on
// the way out. The enable line ends high, while both channel lines end low.
void relayUnload(int round)
{
	spiTake();
	check(unloadModule("relaydrv") == 0, "round %d: relaydrv unloads", round);
	checkFrames(spiTake(), {relayFrame({})}, "relay unload sends all off");
	check(gpioLevel(kEnable) == 1 && gpioLevel(kCh1) == 0 && gpioLevel(kCh2) == 0,
	      "round %d: relay lines after unload", round);
	check(!exists(kRelays), "round %d: /sys/relays gone", round);
}

void relayStations()
{
	const struct {
		int st;
		const char* text;
		Frames want;
		const char* mode;
	} cases[] = {
		{2, "1", {relayFrame({1})}, "1\n"},
		{2, "2", {relayFrame({44})}, "2\n"},
		{2, "3", {}, "2\n"},
		{1, "1", {relayFrame({22, 44})}, "1\n"},
		{23, "2\n", {relayFrame({22, 44, 47})}, "2\n"},
		{1, "x", {relayFrame({44, 47})}, "0\n"},
		{2, "0", {relayFrame({47})}, "0\n"},
		{23, "0", {relayFrame({})}, "0\n"},
	};
	// Station modes carry over from row to row, so each expected frame holds every relay closed so
	// far. Station 1 in mode 1 adds relay 22 while station 2 still holds 44. A "3" is accepted but
	// changes and sends nothing, whereas "x" reads as 0 and switches the station off.
	for (const auto& c : cases) {
		spiTake();
		check(writeFile(stMode(c.st), c.text) == 0, "write '%s' to st%d", c.text, c.st);
		checkFrames(spiTake(), c.want,
			    "st" + std::to_string(c.st) + " mode '" + c.text + "'");
		check(readFile(stMode(c.st)) == c.mode, "st%d mode reads %s", c.st, c.mode);
	}
	check(readFile(std::string(kRelays) + "/stations/st5/status") == "0\n", "status reads 0");
	check(writeFile(std::string(kRelays) + "/stations/st5/status", "1") == EIO,
	      "status refuses writes");
}

void relayChannels()
{
	const struct {
		int ch;
		const char* text;
		unsigned line;
		int level;
		const char* mode;
	} cases[] = {
		{1, "1", kCh1, 1, "1\n"}, {2, "1", kCh2, 1, "1\n"}, {1, "2", kCh1, 1, "1\n"},
		{1, "0", kCh1, 0, "0\n"}, {2, "0", kCh2, 0, "0\n"},
	};
	// The rows run in order: the "2" written to channel 1 is accepted but leaves its line high and
	// its mode at 1. Channels are plain GPIO lines, so the SPI log must stay empty.
	for (const auto& c : cases) {
		std::string path = std::string(kRelays) + "/channels/ch" + std::to_string(c.ch) + "/mode";
		spiTake();
		check(writeFile(path, c.text) == 0, "write '%s' to ch%d", c.text, c.ch);
		check(gpioLevel(c.line) == c.level && readFile(path) == c.mode,
		      "ch%d after '%s': line %u level %d", c.ch, c.text, c.line, c.level);
		checkFrames(spiTake(), {}, "channel writes send nothing");
	}
}

void relayZones()
{
	const std::string zones = std::string(kRelays) + "/zones";
	const std::string z7 = zones + "/zone7";
	// Exporting an existing zone again succeeds. kernelLog() later expects exactly one message
	// about a duplicate.
	check(writeFile(zones + "/export", "5") == 0 && writeFile(zones + "/export", "5") == 0,
	      "export 5 twice");
	check(exists(zones + "/zone5/mode"), "zone5 exists");
	check(readFile(zones + "/zone5/mode") == "0\n", "new zone mode reads 0");
	for (const char* bad : {"1000", "-1"})
		check(writeFile(zones + "/export", bad) == EINVAL, "export %s is refused", bad);
	check(!exists(zones + "/zone1000"), "no zone1000");

	check(writeFile(zones + "/export", "7") == 0, "export 7");
	spiTake();
	for (const char* st : {"3", "4", "9"})
		check(writeFile(z7 + "/add", st) == 0, "zone7 add %s", st);
	check(writeFile(z7 + "/delete", "9") == 0, "zone7 delete 9");
	// Stations run from 1 to 24, so 0 and 25 are the nearest values on either side.
	for (const char* bad : {"0", "25"}) {
		check(writeFile(z7 + "/add", bad) == EINVAL, "zone7 add %s is refused", bad);
		check(writeFile(z7 + "/delete", bad) == EINVAL, "zone7 delete %s is refused", bad);
	}
	checkFrames(spiTake(), {}, "zone membership sends nothing");
	int err = 0;
	readFile(z7 + "/add", &err);
	check(err == EIO, "zone add is write-only");

	// An out-of-range mode is not an error for the writer; it just has no effect.
	check(writeFile(z7 + "/mode", "5") == 0, "zone mode 5 accepted");
	checkFrames(spiTake(), {}, "zone mode 5 changes nothing");
	check(writeFile(stMode(1), "1") == 0, "st1 on channel 1");
	spiTake();
	check(writeFile(z7 + "/mode", "2") == 0, "zone7 mode 2");
	// Relay 22 is station 1's, still closed from the step before. Stations 3 and 4 in mode 2 add
	// relays 24 and 43, and station 9 stays out because it was deleted from the zone.
	checkFrames(spiTake(), {relayFrame({22, 24, 43})}, "zone7 mode 2: stations 3 and 4");
	check(readFile(stMode(3)) == "2\n" && readFile(stMode(4)) == "2\n" &&
		      readFile(stMode(9)) == "0\n" && readFile(z7 + "/mode") == "2\n",
	      "zone7 mode reaches its members only");

	check(writeFile(zones + "/unexport", "8") == 0, "unexport of an unknown zone");
	checkFrames(spiTake(), {}, "unknown zone: nothing sent");
	check(writeFile(zones + "/unexport", "1000") == EINVAL, "unexport 1000 is refused");
	check(writeFile(zones + "/unexport", "7") == 0, "unexport 7");
	// Removing the zone opens all relays, including that of station 1, which was never a member.
	checkFrames(spiTake(), {relayFrame({})}, "unexport switches every station off");
	check(!exists(z7) && readFile(stMode(1)) == "0\n", "zone7 gone, st1 off");
	err = 0;
	readFile(zones + "/export", &err);
	check(err == EIO, "export is write-only");
	// zone5 stays exported: unload must remove it.
}

// Without its SPI device the board still offers its files and sends nothing.
void relayWithoutBus()
{
	spiTake();
	check(loadModule("relaydrv", "relay_spi_bus=5") == 0, "relaydrv loads without its bus");
	check(writeFile(stMode(2), "1") == 0 && readFile(stMode(2)) == "1\n",
	      "station mode works without the bus");
	check(unloadModule("relaydrv") == 0 && !exists(kRelays), "relaydrv unloads without its bus");
	checkFrames(spiTake(), {}, "no bus: nothing sent");
}

void relaySuite()
{
	// Round 1 leaves zone5 exported, so round 2 also shows that the unload removed it and that the
	// files can be created again.
	for (int round = 1; round <= 2; ++round) {
		relayProbe(round);
		if (round == 1) {
			relayStations();
			relayChannels();
			relayZones();
		}
		relayUnload(round);
	}
	relayWithoutBus();
}

size_t countOf(const std::string& text, const std::string& what)
{
	size_t n = 0;
	// The search resumes one character after each match, so overlapping matches count too.
	for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1))
		++n;
	return n;
}

// The drivers' own lines, and no kernel warning from any load or unload.
void kernelLog()
{
	const int size = klogctl(10, nullptr, 0);  // size of the log buffer
	std::string log(static_cast<size_t>(size > 0 ? size : 1 << 20), '\0');
	const int n = klogctl(3, log.data(), static_cast<int>(log.size()));  // read all
	// Cuts the buffer to what was read. If the read fails, the log is empty: the checks for bad
	// words then pass, but the expected lines below are missing and fail.
	log.resize(n > 0 ? static_cast<size_t>(n) : 0);
	for (const char* bad : {"WARNING:", "BUG:", "Call Trace", "refcount_t", "kobject_add_internal",
				"cannot create duplicate", "Oops"})
		check(countOf(log, bad) == 0, "kernel log has no '%s'", bad);
	// These are totals for the whole run, so a new load, block write or zone request in the tests
	// above can change them. The six all-off lines match two per probe and one per unload over two
	// rounds.
	const struct {
		const char* line;
		size_t count;
	} lines[] = {
		{"Korvane: duplicate zone mapping", 1},
		{"Korvane: invalid zone mapping", 2},
		{"Write Block 400 \t Len 300", 1},
		{"DSP SPI mode\n", 2},
		{"All off Station Data 0 ", 6},
		{"Korvane Relay Driver registered to SPI bus 0, chipselect 1", 2},
	};
	for (const auto& l : lines)
		check(countOf(log, l.line) == l.count, "kernel log has '%s' %zu times (%zu)", l.line,
		      l.count, countOf(log, l.line));
}

}  // namespace

int main(int argc, char** argv)
{
	if (argc > 1)
		g_moddir = argv[1];
	// Line buffering gets each finished line out at once, so the failures already printed survive
	// if the guest crashes later.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	// The GPIO chip comes first because spi_fake creates the DSP device, whose lines are looked up
	// on that chip.
	check(loadModule("gpio_fake") == 0, "gpio_fake loads");
	check(loadModule("spi_fake") == 0, "spi_fake loads");
	check(loadModule("codec_mute") == 0, "codec_mute loads");
	// Without all three helper modules, every later check would fail for the same reason, so the
	// suites are skipped.
	if (g_failed == 0) {
		dspSuite();
		relaySuite();
		check(unloadModule("codec_mute") == 0, "codec_mute unloads");
		check(unloadModule("spi_fake") == 0, "spi_fake unloads");
		check(unloadModule("gpio_fake") == 0, "gpio_fake unloads");
		// The log is read after the last unload, so warnings from removing the helper modules are
		// caught as well.
		kernelLog();
	}
	std::printf("%d passed, %d failed\n", g_passed, g_failed);
	return g_failed == 0 ? 0 : 1;
}
