/* SPDX-License-Identifier: GPL-2.0 */
/* What the DSP driver offers other modules. */
#ifndef DSPDRV_H
#define DSPDRV_H

struct device;
struct regmap;
struct regmap_config;

extern const struct regmap_config dsp_regmap_config;
int dsp_probe(struct device *device, struct regmap *regmap);
int dsp_remove(struct device *device);

#endif /* DSPDRV_H */
