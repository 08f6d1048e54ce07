/* SPDX-License-Identifier: GPL-2.0 */
/*
 * /dev/dsp request records and numbers, shared by the dspdrv module and the
 * DSP library. Plain C: builds in the kernel and in user space (C and C++).
 *
 * Records are in host byte order with natural alignment. Request numbers are
 * fixed values: every request that carries a record encodes a size of 4,
 * whatever the record's real size, and the driver copies the real size.
 */
#ifndef DSPDRV_IOCTL_H
#define DSPDRV_IOCTL_H

#include <linux/types.h>

#ifdef __cplusplus
#include <cstddef>
#define DSPDRV_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#ifdef __KERNEL__
#include <linux/stddef.h>
#else
#include <stddef.h>
#endif
#define DSPDRV_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#define DSP_IOC_TYPE 'd'

#define DSP_IOC_READREG          0x80046401U
#define DSP_IOC_WRITEREG         0x40046402U
#define DSP_IOC_READPARAM        0x80046403U
#define DSP_IOC_WRITEPARAM       0x40046404U
#define DSP_IOC_WRITEBIQUAD      0x40046405U
#define DSP_IOC_WRITEBLOCK       0x40046406U
#define DSP_IOC_NOP              0x00006407U
#define DSP_IOC_ALSA_MUTE        0x40046408U
#define DSP_IOC_GET_GPIO         0x80046409U
#define DSP_IOC_WRITEBIQUAD1701  0x4004640aU
#define DSP_IOC_WRITEPARAM1701   0x4004640bU
#define DSP_IOC_READDATACAP1701  0x8004640cU
#define DSP_IOC_SET_GPIO         0x4004640dU

/* Request number field (bits 0..7) of the values above. */
#define DSP_IOC_NR(cmd)          ((unsigned int)(cmd) & 0xffU)
#define DSP_IOC_NR_MAX           13

/* Largest word group of one biquad safeload. */
#define DSP_BIQUAD_MAX_WORDS     5

/* Kernel GPIO numbers at or above this are not lines of the driver. */
#define DSP_GPIO_LIMIT           512

struct dsp_ioc_reg {
	__u16 reg;
	__u16 value;
};

struct dsp_ioc_param {
	__u16 addr;
	__u16 pad;
	__u32 value;
};

struct dsp_ioc_biquad {
	__u16 addr;
	__u16 count;
	__u32 coef[DSP_BIQUAD_MAX_WORDS];
};

/* data is a user-space address; 4 bytes on the 32-bit board, 8 on 64-bit hosts. */
struct dsp_ioc_block {
	__u16 addr;
	__u16 len;
	__u8 *data;
};

struct dsp_ioc_mute {
	__u8 channel;
	__u8 enable;
};

struct dsp_ioc_gpio {
	__u16 gpio;
	__s8 value;
	__u8 pad;
};

DSPDRV_STATIC_ASSERT(sizeof(struct dsp_ioc_reg) == 4, "dsp_ioc_reg size");
DSPDRV_STATIC_ASSERT(offsetof(struct dsp_ioc_reg, value) == 2, "dsp_ioc_reg.value");
DSPDRV_STATIC_ASSERT(sizeof(struct dsp_ioc_param) == 8, "dsp_ioc_param size");
DSPDRV_STATIC_ASSERT(offsetof(struct dsp_ioc_param, value) == 4, "dsp_ioc_param.value");
DSPDRV_STATIC_ASSERT(sizeof(struct dsp_ioc_biquad) == 24, "dsp_ioc_biquad size");
DSPDRV_STATIC_ASSERT(offsetof(struct dsp_ioc_biquad, coef) == 4, "dsp_ioc_biquad.coef");
DSPDRV_STATIC_ASSERT(offsetof(struct dsp_ioc_block, len) == 2, "dsp_ioc_block.len");
DSPDRV_STATIC_ASSERT(offsetof(struct dsp_ioc_block, data) == sizeof(void *),
		     "dsp_ioc_block.data");
DSPDRV_STATIC_ASSERT(sizeof(struct dsp_ioc_block) == 2 * sizeof(void *),
		     "dsp_ioc_block size: 8 on 32-bit, 16 on 64-bit");
DSPDRV_STATIC_ASSERT(sizeof(struct dsp_ioc_mute) == 2, "dsp_ioc_mute size");
DSPDRV_STATIC_ASSERT(sizeof(struct dsp_ioc_gpio) == 4, "dsp_ioc_gpio size");
DSPDRV_STATIC_ASSERT(offsetof(struct dsp_ioc_gpio, value) == 2, "dsp_ioc_gpio.value");

#ifdef __cplusplus
}
#endif

#endif /* DSPDRV_IOCTL_H */
