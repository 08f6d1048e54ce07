/* SPDX-License-Identifier: GPL-2.0 */
/*
 * The DSP chip seen over SPI: how each /dev/dsp request becomes bus frames.
 *
 * Plain C with no kernel or libc calls, so the dspdrv module and the host's
 * simulated chip run the very same framing. The caller supplies the bus
 * (one chip-select frame per transfer call) and, for the request
 * dispatcher, the host services: user copies, buffers, GPIO lines, log.
 *
 * Frame layout: chip byte (chip * 2 to write, chip * 2 + 1 to read), the
 * 16-bit address high byte first, then data high byte first.
 */
#ifndef DSPDRV_FRAME_H
#define DSPDRV_FRAME_H

#include "dspdrv_ioctl.h"

#ifndef __user
#define __user
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Default chip type: safeload data words, target address and count. */
#define DSPDRV_SAFELOAD_DATA        0x6000
#define DSPDRV_SAFELOAD_ADDR        0x6005
#define DSPDRV_SAFELOAD_COUNT       0x6006
/* 1701 chip type: 40-bit data registers, address registers, core control. */
#define DSPDRV_1701_SAFELOAD_DATA   0x0810
#define DSPDRV_1701_SAFELOAD_ADDR   0x0815
#define DSPDRV_1701_DATA_CAPTURE    0x081A
#define DSPDRV_1701_CORE_CONTROL    0x081C
#define DSPDRV_1701_CORE_IST        0x0020
/* One sample period at 48 kHz; the capture settles in 100 us. */
#define DSPDRV_SAFELOAD_DELAY_US    21
#define DSPDRV_CAPTURE_DELAY_US     100

struct dspdrv_bus {
	/*
	 * One chip-select frame: hdr_len header bytes, then data_len bytes
	 * sent unchanged, then rx_len bytes read. 0 or a negative error.
	 * A bus without transfer (no SPI device bound) fails every operation.
	 */
	int (*transfer)(void *priv, const __u8 *hdr, unsigned int hdr_len,
			const __u8 *data, unsigned int data_len,
			__u8 *rx, unsigned int rx_len);
	void (*udelay)(void *priv, unsigned int us);
	void *priv;
};

int dspdrv_readreg(const struct dspdrv_bus *bus, __u8 chip, __u16 reg,
		   __u16 *value);
int dspdrv_writereg(const struct dspdrv_bus *bus, __u8 chip, __u16 reg,
		    __u16 value);
int dspdrv_readparam(const struct dspdrv_bus *bus, __u8 chip, __u16 addr,
		     __u32 *value);
int dspdrv_writeparam(const struct dspdrv_bus *bus, __u8 chip, __u16 addr,
		      __u32 value);
/* 1701 parameter: a zero byte, then the 32-bit word. */
int dspdrv_writeparam40(const struct dspdrv_bus *bus, __u8 chip, __u16 addr,
			__u32 value);
int dspdrv_writeblock(const struct dspdrv_bus *bus, __u8 chip, __u16 addr,
		      const __u8 *data, unsigned int len);

int dspdrv_safeload_param(const struct dspdrv_bus *bus, __u8 chip,
			  __u16 addr, __u32 value);
/* count outside 1..5 or no values: -1, nothing sent. */
int dspdrv_safeload_biquad(const struct dspdrv_bus *bus, __u8 chip,
			   __u16 addr, unsigned int count, const __u32 *values);
int dspdrv_safeload_param1701(const struct dspdrv_bus *bus, __u8 chip,
			      __u16 addr, __u32 value);
int dspdrv_safeload_biquad1701(const struct dspdrv_bus *bus, __u8 chip,
			       __u16 addr, unsigned int count,
			       const __u32 *values);
/*
 * The three captured bytes replace the first three bytes of *result in
 * memory and the word is then read big-endian: the capture lands in bits
 * 31..8 and bits 7..0 keep the record's fourth byte.
 */
int dspdrv_datacapture1701(const struct dspdrv_bus *bus, __u8 chip,
			   __u16 addr, __u32 *result);

/* Services of the host that runs the request dispatcher. */
struct dspdrv_host {
	/* Both return the number of bytes not copied, as the kernel's do. */
	unsigned long (*copy_from_user)(void *priv, void *to,
					const void __user *from,
					unsigned long n);
	unsigned long (*copy_to_user)(void *priv, void __user *to,
				      const void *from, unsigned long n);
	void *(*alloc)(void *priv, unsigned long n);
	void (*free)(void *priv, void *p);
	/* Raw line level; only called for numbers below DSP_GPIO_LIMIT. */
	int (*gpio_get)(void *priv, unsigned int gpio);
	void (*gpio_set)(void *priv, unsigned int gpio, int level);
	/* "Write Block %x \t Len %d\n" goes to the host's log. */
	void (*log_block)(void *priv, unsigned int addr, unsigned int len);
	void *priv;
};

/* Driver state the requests share with the sound card's mute. */
struct dspdrv_state {
	int gpio_mute1;		/* amplifier module AB; absent: < 0 or >= 512 */
	int gpio_mute2;		/* amplifier module CD */
	__u8 mute_ab;		/* codec mute may pull mute 1 low */
	__u8 mute_cd;		/* codec mute may pull mute 2 low */
};

/* Both flags set; the lines are the caller's to drive at probe. */
void dspdrv_state_init(struct dspdrv_state *st, int gpio_mute1,
		       int gpio_mute2);

/*
 * Carries out one /dev/dsp request, chip 0. Returns 0, -EINVAL for an
 * unknown number, -EFAULT when a record or block cannot be copied and
 * -ENOMEM when no block buffer can be had. Bus results never reach the
 * caller.
 */
long dspdrv_ioctl(struct dspdrv_state *st, const struct dspdrv_bus *bus,
		  const struct dspdrv_host *host, unsigned int cmd,
		  void __user *arg);

/* The sound card's digital mute (mute != 0) or unmute. */
void dspdrv_codec_mute(const struct dspdrv_state *st,
		       const struct dspdrv_host *host, int mute);

#ifdef __cplusplus
}
#endif

#endif /* DSPDRV_FRAME_H */
