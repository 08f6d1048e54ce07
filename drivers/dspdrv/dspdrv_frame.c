// SPDX-License-Identifier: GPL-2.0
/*
 * SPI framing and request handling of the DSP chip, shared by the dspdrv
 * module and the host's simulated chip.
 */
#ifdef __KERNEL__
#include <linux/errno.h>
#else
#include <errno.h>
#endif

#include "dspdrv_frame.h"

// Turns chip operations and user requests into SPI frames through callbacks supplied by the host.
// dspdrv_ioctl finds the request in a table, copies its record in, runs the matching operation and
// copies the record back for requests that read. Writes meet in dspdrv_writeblock and reads in
// dspdrv_read; both add the header and go through dspdrv_xfer. The mute flags and line numbers in
// dspdrv_state link the mute request with dspdrv_codec_mute, so dspdrv_state_init must run before
// either. Nothing here locks; the caller keeps the frames of one operation together.
#define DSPDRV_HDR_LEN 3

// For example, a read of 0x081C on chip 0 gives the bytes 01 08 1C, and a write gives 00 08 1C.
static void dspdrv_header(__u8 *hdr, __u8 chip, int read, __u16 addr)
{
	hdr[0] = (__u8)(chip * 2 + (read ? 1 : 0));
	hdr[1] = (__u8)(addr >> 8);
	hdr[2] = (__u8)addr;
}

static void dspdrv_put_be32(__u8 *p, __u32 v)
{
	p[0] = (__u8)(v >> 24);
	p[1] = (__u8)(v >> 16);
	p[2] = (__u8)(v >> 8);
	p[3] = (__u8)v;
}

// A bus without a transfer callback answers -1, so the operations above need no check of their
// own.
static int dspdrv_xfer(const struct dspdrv_bus *bus, const __u8 *hdr,
		       const __u8 *data, unsigned int data_len, __u8 *rx,
		       unsigned int rx_len)
{
	if (!bus || !bus->transfer)
		return -1;
	return bus->transfer(bus->priv, hdr, DSPDRV_HDR_LEN, data, data_len,
			     rx, rx_len);
}

static void dspdrv_udelay(const struct dspdrv_bus *bus, unsigned int us)
{
	if (bus && bus->udelay)
		bus->udelay(bus->priv, us);
}

static __u32 dspdrv_get_be32(const __u8 *p)
{
	// The casts matter: a plain byte promotes to signed int, and shifting 0x80 or more left by 24
	// would overflow it.
	return ((__u32)p[0] << 24) | ((__u32)p[1] << 16) |
	       ((__u32)p[2] << 8) | p[3];
}

/* One read frame: header, then rx_len bytes from the chip. */
static int dspdrv_read(const struct dspdrv_bus *bus, __u8 chip, __u16 addr,
		       __u8 *rx, unsigned int rx_len)
{
	__u8 hdr[DSPDRV_HDR_LEN];

	dspdrv_header(hdr, chip, 1, addr);
	return dspdrv_xfer(bus, hdr, 0, 0, rx, rx_len);
}

int dspdrv_readreg(const struct dspdrv_bus *bus, __u8 chip, __u16 reg,
		   __u16 *value)
{
	__u8 rx[2] = { 0, 0 };
	int ret;

	if (!value)
		return -1;
	ret = dspdrv_read(bus, chip, reg, rx, sizeof(rx));
	// On a bus error *value keeps what the caller put there, so a read request hands the record's
	// incoming value back.
	if (ret == 0)
		*value = (__u16)((rx[0] << 8) | rx[1]);
	return ret;
}

int dspdrv_writereg(const struct dspdrv_bus *bus, __u8 chip, __u16 reg,
		    __u16 value)
{
	__u8 data[2];

	data[0] = (__u8)(value >> 8);
	data[1] = (__u8)value;
	return dspdrv_writeblock(bus, chip, reg, data, sizeof(data));
}

int dspdrv_readparam(const struct dspdrv_bus *bus, __u8 chip, __u16 addr,
		     __u32 *value)
{
	__u8 rx[4] = { 0, 0, 0, 0 };
	int ret;

	if (!value)
		return -1;
	ret = dspdrv_read(bus, chip, addr, rx, sizeof(rx));
	if (ret == 0)
		*value = dspdrv_get_be32(rx);
	return ret;
}

int dspdrv_writeparam(const struct dspdrv_bus *bus, __u8 chip, __u16 addr,
		      __u32 value)
{
	__u8 data[4];

	dspdrv_put_be32(data, value);
	return dspdrv_writeblock(bus, chip, addr, data, sizeof(data));
}

int dspdrv_writeparam40(const struct dspdrv_bus *bus, __u8 chip, __u16 addr,
			__u32 value)
{
	__u8 data[5];

	// The word fills the low 32 of the 40 bits: 0x00800000 goes out as 00 00 80 00 00.
	data[0] = 0;
	dspdrv_put_be32(data + 1, value);
	return dspdrv_writeblock(bus, chip, addr, data, sizeof(data));
}

int dspdrv_writeblock(const struct dspdrv_bus *bus, __u8 chip, __u16 addr,
		      const __u8 *data, unsigned int len)
{
	__u8 hdr[DSPDRV_HDR_LEN];

	// A null pointer is accepted with length 0, which sends the header alone.
	if (len && !data)
		return -1;
	dspdrv_header(hdr, chip, 0, addr);
	return dspdrv_xfer(bus, hdr, data, len, 0, 0);
}

int dspdrv_safeload_param(const struct dspdrv_bus *bus, __u8 chip,
			  __u16 addr, __u32 value)
{
	return dspdrv_safeload_biquad(bus, chip, addr, 1, &value);
}

// Loads the words into the data slots, then the one target address, and the count last, once
// everything it refers to is in place. With addr 0x0100 and two values, the writes go to 0x6000,
// 0x6001, 0x6005 (0x0100) and 0x6006 (2). The returned result is that of the count frame.
int dspdrv_safeload_biquad(const struct dspdrv_bus *bus, __u8 chip,
			   __u16 addr, unsigned int count, const __u32 *values)
{
	unsigned int i;
	int ret;

	// The limit also protects the register layout: a sixth word would land on 0x6005, the address
	// register.
	if (count < 1 || count > DSP_BIQUAD_MAX_WORDS || !values)
		return -1;
	for (i = 0; i < count; i++)
		dspdrv_writeparam(bus, chip, (__u16)(DSPDRV_SAFELOAD_DATA + i),
				  values[i]);
	dspdrv_writeparam(bus, chip, DSPDRV_SAFELOAD_ADDR, addr);
	ret = dspdrv_writeparam(bus, chip, DSPDRV_SAFELOAD_COUNT, count);
	// Waits a sample period so that the next safeload doesn't overwrite the slots while this one
	// is still being taken over.
	dspdrv_udelay(bus, DSPDRV_SAFELOAD_DELAY_US);
	return ret;
}

/* Sets the initiate-safeload-transfer bit of the core control register. */
static void dspdrv_1701_transfer(const struct dspdrv_bus *bus, __u8 chip)
{
	__u16 core = 0;

	// Read first so that the register's other bits survive: 0x001C is written back as 0x003C.
	dspdrv_readreg(bus, chip, DSPDRV_1701_CORE_CONTROL, &core);
	dspdrv_writereg(bus, chip, DSPDRV_1701_CORE_CONTROL,
			core | DSPDRV_1701_CORE_IST);
	dspdrv_udelay(bus, DSPDRV_SAFELOAD_DELAY_US);
}

int dspdrv_safeload_param1701(const struct dspdrv_bus *bus, __u8 chip,
			      __u16 addr, __u32 value)
{
	/* The single-word request has always answered -1 to its callers. */
	dspdrv_safeload_biquad1701(bus, chip, addr, 1, &value);
	// dspdrv_ioctl drops this value, so the user's request still returns 0.
	return -1;
}

// Unlike the default chip type, each word has its own address register. Five words for 0x0020 fill
// slots 0x0810 to 0x0814, and 0x0815 to 0x0819 receive 0x0020 to 0x0024. The transfer bit is set
// after the loop so that the group moves together. A return of 0 means the arguments were
// accepted; it says nothing about the bus.
int dspdrv_safeload_biquad1701(const struct dspdrv_bus *bus, __u8 chip,
			       __u16 addr, unsigned int count,
			       const __u32 *values)
{
	unsigned int i;

	if (count < 1 || count > DSP_BIQUAD_MAX_WORDS || !values)
		return -1;
	for (i = 0; i < count; i++) {
		dspdrv_writeparam40(bus, chip,
				    (__u16)(DSPDRV_1701_SAFELOAD_DATA + i),
				    values[i]);
		dspdrv_writereg(bus, chip,
				(__u16)(DSPDRV_1701_SAFELOAD_ADDR + i),
				(__u16)(addr + i));
	}
	dspdrv_1701_transfer(bus, chip);
	return 0;
}

int dspdrv_datacapture1701(const struct dspdrv_bus *bus, __u8 chip,
			   __u16 addr, __u32 *result)
{
	__u8 *bytes;
	int ret;

	if (!result)
		return -1;
	// Selects what to capture; the same register is read back once the capture has settled.
	dspdrv_writereg(bus, chip, DSPDRV_1701_DATA_CAPTURE, addr);
	dspdrv_udelay(bus, DSPDRV_CAPTURE_DELAY_US);
	bytes = (__u8 *)result;
	// Reads into the caller's word itself, leaving its fourth byte alone. If the capture is 12 34
	// 56 and that byte was AB, the result is 0x123456AB.
	ret = dspdrv_read(bus, chip, DSPDRV_1701_DATA_CAPTURE, bytes, 3);
	*result = dspdrv_get_be32(bytes);
	return ret;
}

void dspdrv_state_init(struct dspdrv_state *st, int gpio_mute1,
		       int gpio_mute2)
{
	st->gpio_mute1 = gpio_mute1;
	st->gpio_mute2 = gpio_mute2;
	// With both flags set, a codec mute pulls both lines low until a mute request clears a flag.
	st->mute_ab = 1;
	st->mute_cd = 1;
}

// Negative numbers become large unsigned values, so -1 and error codes count as absent along with
// 512 and above.
static int dspdrv_line_present(int gpio)
{
	return (unsigned int)gpio < DSP_GPIO_LIMIT;
}

static void dspdrv_line_set(const struct dspdrv_host *host, int gpio,
			    int level)
{
	if (dspdrv_line_present(gpio) && host->gpio_set)
		host->gpio_set(host->priv, (unsigned int)gpio, level);
}

static long dspdrv_copy_in(const struct dspdrv_host *host, void *rec,
			   const void __user *arg, unsigned long size)
{
	// Any uncopied remainder counts as a failure; partial records are not used.
	if (!host->copy_from_user ||
	    host->copy_from_user(host->priv, rec, arg, size))
		return -EFAULT;
	return 0;
}

static long dspdrv_copy_out(const struct dspdrv_host *host, void __user *arg,
			    const void *rec, unsigned long size)
{
	if (!host->copy_to_user || host->copy_to_user(host->priv, arg, rec, size))
		return -EFAULT;
	return 0;
}

// Copies the user's data into a host buffer first, so a failed allocation or copy returns before
// anything is sent. len is 16 bits wide, which caps a block at 65535 bytes. The block is written
// directly, without safeload, and the outcome of the bus write isn't returned.
static long dspdrv_block(const struct dspdrv_bus *bus,
			 const struct dspdrv_host *host,
			 const struct dsp_ioc_block *blk)
{
	__u8 *buf = 0;

	if (blk->len) {
		if (!host->alloc)
			return -ENOMEM;
		buf = (__u8 *)host->alloc(host->priv, blk->len);
		if (!buf)
			return -ENOMEM;
		if (dspdrv_copy_in(host, buf, (const void __user *)blk->data,
				   blk->len)) {
			host->free(host->priv, buf);
			return -EFAULT;
		}
	}
	dspdrv_writeblock(bus, 0, blk->addr, buf, blk->len);
	if (host->log_block)
		host->log_block(host->priv, blk->addr, blk->len);
	if (buf)
		host->free(host->priv, buf);
	return 0;
}

static void dspdrv_alsa_mute(struct dspdrv_state *st,
			     const struct dspdrv_host *host,
			     const struct dsp_ioc_mute *m)
{
	// Only 1 sets the flag; other values, such as 2, clear it.
	__u8 flag = m->enable == 1;

	if (m->channel == 0) {
		st->mute_ab = flag;
		// Clearing a flag raises the line at once, releasing a mute already in force. Setting it
		// leaves the line alone until the next codec mute. Channels other than 0 and 1 are
		// ignored.
		if (!flag)
			dspdrv_line_set(host, st->gpio_mute1, 1);
	} else if (m->channel == 1) {
		st->mute_cd = flag;
		if (!flag)
			dspdrv_line_set(host, st->gpio_mute2, 1);
	}
}

/* The record each request carries and whether it goes back to the caller. */
struct dspdrv_req {
	unsigned int cmd;
	// The true record size, since the request number encodes 4 even for the 24-byte biquad record.
	unsigned long size;
	int copy_out;
};

// A new request needs a row here as well as a case in dspdrv_ioctl: without the row it is refused
// with -EINVAL before the switch. Its record must also be a member of the union there, which
// receives size bytes.
static const struct dspdrv_req dspdrv_reqs[] = {
	{ DSP_IOC_READREG, sizeof(struct dsp_ioc_reg), 1 },
	{ DSP_IOC_WRITEREG, sizeof(struct dsp_ioc_reg), 0 },
	{ DSP_IOC_READPARAM, sizeof(struct dsp_ioc_param), 1 },
	{ DSP_IOC_WRITEPARAM, sizeof(struct dsp_ioc_param), 0 },
	{ DSP_IOC_WRITEBIQUAD, sizeof(struct dsp_ioc_biquad), 0 },
	{ DSP_IOC_WRITEBLOCK, sizeof(struct dsp_ioc_block), 0 },
	{ DSP_IOC_NOP, 0, 0 },
	{ DSP_IOC_ALSA_MUTE, sizeof(struct dsp_ioc_mute), 0 },
	{ DSP_IOC_GET_GPIO, sizeof(struct dsp_ioc_gpio), 1 },
	{ DSP_IOC_WRITEBIQUAD1701, sizeof(struct dsp_ioc_biquad), 0 },
	{ DSP_IOC_WRITEPARAM1701, sizeof(struct dsp_ioc_param), 0 },
	{ DSP_IOC_READDATACAP1701, sizeof(struct dsp_ioc_param), 1 },
	{ DSP_IOC_SET_GPIO, sizeof(struct dsp_ioc_gpio), 0 },
};

static const struct dspdrv_req *dspdrv_find_req(unsigned int cmd)
{
	unsigned int i;

	for (i = 0; i < sizeof(dspdrv_reqs) / sizeof(dspdrv_reqs[0]); i++)
		if (dspdrv_reqs[i].cmd == cmd)
			return &dspdrv_reqs[i];
	return 0;
}

long dspdrv_ioctl(struct dspdrv_state *st, const struct dspdrv_bus *bus,
		  const struct dspdrv_host *host, unsigned int cmd,
		  void __user *arg)
{
	union {
		struct dsp_ioc_reg reg;
		struct dsp_ioc_param param;
		struct dsp_ioc_biquad biquad;
		struct dsp_ioc_block block;
		struct dsp_ioc_mute mute;
		struct dsp_ioc_gpio gpio;
	} r;
	const struct dspdrv_req *req = dspdrv_find_req(cmd);
	long ret;

	if (!req)
		return -EINVAL;
	// Requests that read are copied in too, because the record carries the register, address or
	// line to read. DSP_IOC_NOP has size 0 and skips both copies.
	if (req->size) {
		ret = dspdrv_copy_in(host, &r, arg, req->size);
		if (ret)
			return ret;
	}

	switch (cmd) {
	case DSP_IOC_READREG:
		dspdrv_readreg(bus, 0, r.reg.reg, &r.reg.value);
		break;
	case DSP_IOC_WRITEREG:
		dspdrv_writereg(bus, 0, r.reg.reg, r.reg.value);
		break;
	case DSP_IOC_READPARAM:
		dspdrv_readparam(bus, 0, r.param.addr, &r.param.value);
		break;
	case DSP_IOC_WRITEPARAM:
		// A single parameter also takes the safeload path rather than a direct dspdrv_writeparam.
		dspdrv_safeload_param(bus, 0, r.param.addr, r.param.value);
		break;
	case DSP_IOC_WRITEBIQUAD:
		// The user's count is passed on unchecked here; the safeload routine rejects values
		// outside 1 to 5 before reading coef.
		dspdrv_safeload_biquad(bus, 0, r.biquad.addr, r.biquad.count,
				       r.biquad.coef);
		break;
	case DSP_IOC_WRITEBLOCK:
		// Returns directly because a block request has its own error codes and nothing to copy
		// back.
		return dspdrv_block(bus, host, &r.block);
	case DSP_IOC_ALSA_MUTE:
		dspdrv_alsa_mute(st, host, &r.mute);
		break;
	case DSP_IOC_GET_GPIO:
		// Any nonzero level is reported as 1. A number of 512 or more, or a host without gpio_get,
		// gives -1 in the record while the request itself succeeds.
		if (r.gpio.gpio < DSP_GPIO_LIMIT && host->gpio_get)
			r.gpio.value = (__s8)(host->gpio_get(host->priv,
							     r.gpio.gpio) ? 1 : 0);
		else
			r.gpio.value = -1;
		break;
	case DSP_IOC_WRITEBIQUAD1701:
		dspdrv_safeload_biquad1701(bus, 0, r.biquad.addr,
					   r.biquad.count, r.biquad.coef);
		break;
	case DSP_IOC_WRITEPARAM1701:
		dspdrv_safeload_param1701(bus, 0, r.param.addr, r.param.value);
		break;
	case DSP_IOC_READDATACAP1701:
		dspdrv_datacapture1701(bus, 0, r.param.addr, &r.param.value);
		break;
	case DSP_IOC_SET_GPIO:
		if (r.gpio.gpio < DSP_GPIO_LIMIT && host->gpio_set)
			host->gpio_set(host->priv, r.gpio.gpio,
				       r.gpio.value ? 1 : 0);
		break;
	default:
		/* DSP_IOC_NOP */
		break;
	}
	// The whole record goes back, so the fields the operation didn't change return as the caller
	// sent them.
	if (req->copy_out)
		return dspdrv_copy_out(host, arg, &r, req->size);
	return 0;
}

// Muting respects the flags, unmuting doesn't. With mute_ab 1 and mute_cd 0, a mute pulls only
// mute 1 low, while an unmute drives both lines high.
void dspdrv_codec_mute(const struct dspdrv_state *st,
		       const struct dspdrv_host *host, int mute)
{
	if (mute) {
		if (st->mute_ab)
			dspdrv_line_set(host, st->gpio_mute1, 0);
		if (st->mute_cd)
			dspdrv_line_set(host, st->gpio_mute2, 0);
	} else {
		dspdrv_line_set(host, st->gpio_mute1, 1);
		dspdrv_line_set(host, st->gpio_mute2, 1);
	}
}
