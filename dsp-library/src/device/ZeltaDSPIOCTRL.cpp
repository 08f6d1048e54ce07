/*
 * Gives the process one shared connection to the DSP driver. Each operation packs its arguments
 * into a driver record and passes it to request(), which sends it to the kernel by ioctl or, when
 * the device path is a regular file, to a simulator. Failures are printed to stderr and reported
 * as 1. The delay is the exception: it sends nothing and sleeps in the calling thread.
 */
#include "zeltadsp/ZeltaDSPIOCTRL.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "SimulatedDsp.h"
#include "dspdrv/dspdrv_ioctl.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

// A refused request is reported with the system's error text.
bool failed(int result, const char* what)
{
	if (result != -1)
		return false;
	// perror reads errno, so nothing that could change it may run between the request and this
	// call.
	perror(what);
	return true;
}

}  // namespace

ZeltaDSPIOCTRL* ZeltaDSPIOCTRL::instance = nullptr;

// The 0 is only a placeholder: getInstance calls dsp_open at once, which stores a real descriptor
// or -1.
ZeltaDSPIOCTRL::ZeltaDSPIOCTRL() : fd(0) {}

ZeltaDSPIOCTRL::~ZeltaDSPIOCTRL()
{
	// The simulator was attached to this descriptor, so it goes before the descriptor is closed.
	sim_.reset();
	if (fd >= 0)
		::close(fd);
}

ZeltaDSPIOCTRL* ZeltaDSPIOCTRL::getInstance()
{
	if (!instance) {
		instance = new ZeltaDSPIOCTRL();
		// The object is kept even if opening fails; later requests then use descriptor -1, and
		// each fails and is reported on its own.
		instance->dsp_open();
	}
	return instance;
}

int ZeltaDSPIOCTRL::dsp_open()
{
	const std::string device = platform::path("/dev/dsp");
	fd = ::open(device.c_str(), O_RDWR | O_CLOEXEC);
	if (fd < 0) {
		perror("query_apps open");
		fd = -1;
		return 1;
	}
	struct stat st{};
	// A driver node is not a regular file, so a regular file at this path selects the simulator.
	// If it cannot be attached, the file is closed again and fd becomes -1, as for a failed open.
	if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
		std::string error;
		sim_ = SimulatedDsp::attach(fd, error);
		if (!sim_) {
			std::fprintf(stderr, "query_apps open: %s: %s\n", device.c_str(), error.c_str());
			::close(fd);
			fd = -1;
			return 1;
		}
	}
	return 0;
}

int ZeltaDSPIOCTRL::dsp_close()
{
	sim_.reset();
	const int ret = ::close(fd);
	// Keeps the destructor from closing the same descriptor number twice.
	fd = -1;
	return ret;
}

// Callers test for -1 and then read errno, so the simulator has to answer in the same way as
// ioctl.
int ZeltaDSPIOCTRL::request(unsigned long cmd, void* record)
{
	if (sim_)
		return sim_->request(cmd, record);
	return ::ioctl(fd, cmd, record);
}

int ZeltaDSPIOCTRL::dsp_writereg(uint8_t, uint16_t reg, uint8_t value)
{
	dsp_ioc_reg rec{reg, value};
	if (failed(request(DSP_IOC_WRITEREG, &rec), "query_apps ioctl set write reg"))
		return 1;
	return 0;
}

uint8_t ZeltaDSPIOCTRL::dsp_readreg(uint8_t, uint16_t reg)
{
	dsp_ioc_reg rec{reg, 0};
	if (failed(request(DSP_IOC_READREG, &rec), "query_apps ioctl set read reg"))
		return 1;
	return static_cast<uint8_t>(rec.value);
}

int ZeltaDSPIOCTRL::dsp_writeparam(uint8_t, uint16_t addr, uint32_t value)
{
	dsp_ioc_param rec{addr, 0, value};
	if (failed(request(DSP_IOC_WRITEPARAM, &rec), "query_apps ioctl set write param"))
		return 1;
	return 0;
}

// Same record as dsp_writeparam; only the request code differs.
int ZeltaDSPIOCTRL::dsp_writeparam1701(uint8_t, uint16_t addr, uint32_t value)
{
	dsp_ioc_param rec{addr, 0, value};
	if (failed(request(DSP_IOC_WRITEPARAM1701, &rec), "query_apps ioctl set write param"))
		return 1;
	return 0;
}

uint32_t ZeltaDSPIOCTRL::dsp_readparam(uint8_t, uint16_t addr)
{
	dsp_ioc_param rec{addr, 0, 0};
	if (failed(request(DSP_IOC_READPARAM, &rec), "query_apps ioctl set read param"))
		return 1;
	return rec.value;
}

uint32_t ZeltaDSPIOCTRL::dsp_readdatacap(uint8_t, uint16_t addr)
{
	dsp_ioc_param rec{addr, 0, 0};
	if (failed(request(DSP_IOC_READDATACAP1701, &rec), "query_apps ioctl set read data capture"))
		return 1;
	return rec.value;
}

namespace {

// A number beyond the record's 16 bits must not alias a low line.
uint16_t gpioField(uint32_t gpio)
{
	return gpio > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(gpio);
}

bool fillBiquad(dsp_ioc_biquad& rec, uint16_t addr, uint8_t count, const uint32_t* words)
{
	// Refused input leaves the record alone, and the callers then return 1 without sending a
	// request.
	if (count < 1 || count > DSP_BIQUAD_MAX_WORDS || !words)
		return false;
	rec.addr = addr;
	rec.count = count;
	for (uint8_t i = 0; i < count; i++)
		rec.coef[i] = words[i];
	return true;
}

}  // namespace

int ZeltaDSPIOCTRL::dsp_writebiquad(uint8_t, uint16_t addr, uint8_t count, const uint32_t* words)
{
	// Zeroed first, so coefficients beyond count go out as 0.
	dsp_ioc_biquad rec{};
	if (!fillBiquad(rec, addr, count, words))
		return 1;
	if (failed(request(DSP_IOC_WRITEBIQUAD, &rec), "query_apps ioctl set write biquad"))
		return 1;
	return 0;
}

int ZeltaDSPIOCTRL::dsp_writebiquad1701(uint8_t, uint16_t addr, uint8_t count,
					const uint32_t* words)
{
	dsp_ioc_biquad rec{};
	if (!fillBiquad(rec, addr, count, words))
		return 1;
	if (failed(request(DSP_IOC_WRITEBIQUAD1701, &rec), "query_apps ioctl set write biquad"))
		return 1;
	return 0;
}

int ZeltaDSPIOCTRL::dsp_writeblock(uint8_t, uint16_t addr, uint32_t len, const uint8_t* data)
{
	// The record carries 16 bits of length; a cut program image would
	// corrupt the chip, so a longer block is refused whole.
	if (len > 0xFFFF) {
		// No system call has failed here, so errno is set by hand to give perror a fitting text.
		errno = EINVAL;
		perror("query_apps ioctl set write block");
		return 1;
	}
	dsp_ioc_block rec{addr, static_cast<uint16_t>(len), const_cast<uint8_t*>(data)};
	if (failed(request(DSP_IOC_WRITEBLOCK, &rec), "query_apps ioctl set write block"))
		return 1;
	return 0;
}

int ZeltaDSPIOCTRL::dsp_writedelay(uint8_t, uint32_t, const uint8_t* data)
{
	// Two bytes, high first: 0x00, 0xFF is 255 ms and 0x01, 0x00 is 256 ms. Null means no wait,
	// and the length argument is ignored.
	const int ms = data ? data[0] * 256 + data[1] : 0;
	std::fprintf(stderr, "Delay mS %d\n", ms);
	platform::clock().sleepFor(std::chrono::milliseconds(ms));
	return 0;
}

int ZeltaDSPIOCTRL::dsp_enable_alsa_mute(uint8_t channel, bool enable)
{
	// Only channels 0 and 1 reach the driver; higher ones report success without a request.
	if (channel >= 2)
		return 0;
	dsp_ioc_mute rec{channel, static_cast<uint8_t>(enable ? 1 : 0)};
	if (failed(request(DSP_IOC_ALSA_MUTE, &rec), "query_apps ioctl set channel mute"))
		return 1;
	return 0;
}

int ZeltaDSPIOCTRL::dsp_get_gpio(uint32_t gpio)
{
	dsp_ioc_gpio rec{gpioField(gpio), 0, 0};
	if (request(DSP_IOC_GET_GPIO, &rec) == -1) {
		// Saved before printing, since fprintf may change errno.
		const int err = errno;
		std::fprintf(stderr, "query_apps ioctl get gpio val (gpio=%u): %s\n", gpio,
			     std::strerror(err));
		return 1;
	}
	return rec.value;
}

int ZeltaDSPIOCTRL::dsp_set_gpio(uint32_t gpio, int8_t value)
{
	dsp_ioc_gpio rec{gpioField(gpio), value, 0};
	if (request(DSP_IOC_SET_GPIO, &rec) == -1) {
		const int err = errno;
		std::fprintf(stderr, "query_apps ioctl set gpio val (gpio=%u val=%d): %s\n", gpio,
			     value, std::strerror(err));
		return 1;
	}
	return 0;
}
