// SPDX-License-Identifier: GPL-2.0
/*
 * Korvane generic DSP driver: the amplifier DSP chip on SPI, its sound-card
 * codec (the mute lines of the amplifier modules) and /dev/dsp.
 *
 * The bus framing and the request dispatcher live in dspdrv_frame.c, which
 * the DSP library's simulated chip runs too; this file only binds them to
 * the SPI core, the GPIO lines and the character device.
 */
#include <linux/cdev.h>
#include <linux/delay.h>
#include <linux/device.h>
#include <linux/fs.h>
#include <linux/gpio.h>
#include <linux/gpio/consumer.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/regmap.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/uaccess.h>
#include <sound/pcm.h>
#include <sound/soc.h>

#include "dspdrv.h"
#include "dspdrv_frame.h"

// Binds the shared DSP framing and request code to a real SPI device, GPIO lines, a character
// device and a sound-card codec. A user request enters through my_ioctl, which hands dspdrv_ioctl
// the dsp_bus and dsp_host callback tables; frames come back through dsp_bus_transfer to the SPI
// device. The codec's mute callback works on the same dsp_state, so both paths take dsp_lock. The
// SPI probe stores the device pointer first, then dsp_probe claims the lines, resets the chip,
// switches it to SPI, and registers the codec and finally /dev/dsp. The state is module-wide, so
// it describes one chip.
struct dsp_priv {
	int gpio_reset;
	int gpio_self;
	int gpio_mute1;
	int gpio_mute2;
	int gpio_sdn1;
	int gpio_sdn2;
};

// Target of every SPI write and read here. Set before dsp_probe runs and cleared when binding
// fails or the device goes away.
static struct spi_device *spi_dsp_device;
static struct dsp_priv *gdsp;
static struct dspdrv_state dsp_state;

/*
 * The appliance program and the configuration server use the chip at the
 * same time: one lock keeps a safeload's transfers together and orders the
 * mute flags against the codec's mute.
 */
static DEFINE_MUTEX(dsp_lock);

static dev_t dev;
static struct cdev c_dev;
static struct class *cl;
// True only once the whole chain from device number to device node exists, so removal after a
// partial failure undoes nothing twice.
static bool dsp_cdev_ready;

const struct regmap_config dsp_regmap_config = { };
EXPORT_SYMBOL_GPL(dsp_regmap_config);

// Maps one framing call to one SPI exchange. Calls with rx_len set are reads and send the header
// alone; data is ignored for them.
static int dsp_bus_transfer(void *priv, const u8 *hdr, unsigned int hdr_len,
			    const u8 *data, unsigned int data_len, u8 *rx,
			    unsigned int rx_len)
{
	struct spi_device *spi = spi_dsp_device;
	u8 *buf;
	int ret;

	// Without a bound device each frame answers -1 instead of reaching the SPI core.
	if (!spi)
		return -1;
	// spi_write_then_read goes through its own buffer, so the caller's stack arrays are acceptable
	// here, unlike for spi_write below.
	if (rx_len)
		return spi_write_then_read(spi, hdr, hdr_len, rx, rx_len);

	/* One message of one transfer, from a buffer the controller may DMA. */
	buf = kmalloc(hdr_len + data_len, GFP_KERNEL);
	if (!buf)
		return -ENOMEM;
	memcpy(buf, hdr, hdr_len);
	// A block of length 0 arrives with a null data pointer and is sent as the bare header.
	if (data_len)
		memcpy(buf + hdr_len, data, data_len);
	ret = spi_write(spi, buf, hdr_len + data_len);
	kfree(buf);
	return ret;
}

static void dsp_bus_udelay(void *priv, unsigned int us)
{
	udelay(us);
}

// priv stays NULL in this table and in dsp_host, because the callbacks work on the module's
// globals and ignore it.
static const struct dspdrv_bus dsp_bus = {
	.transfer = dsp_bus_transfer,
	.udelay = dsp_bus_udelay,
};

static unsigned long dsp_copy_from_user(void *priv, void *to,
					const void __user *from,
					unsigned long n)
{
	// The result is the number of bytes left uncopied, which the dispatcher turns into -EFAULT
	// when it isn't 0.
	return copy_from_user(to, from, n);
}

static unsigned long dsp_copy_to_user(void *priv, void __user *to,
				      const void *from, unsigned long n)
{
	return copy_to_user(to, from, n);
}

static void *dsp_alloc(void *priv, unsigned long n)
{
	return kmalloc(n, GFP_KERNEL);
}

static void dsp_free(void *priv, void *p)
{
	kfree(p);
}

static int dsp_gpio_get(void *priv, unsigned int gpio)
{
	// The cansleep variants also work for lines behind a sleeping bus. They may be used here
	// because the callers hold a mutex, not a spinlock.
	return gpio_get_value_cansleep(gpio);
}

static void dsp_gpio_set(void *priv, unsigned int gpio, int level)
{
	gpio_set_value_cansleep(gpio, level);
}

static void dsp_log_block(void *priv, unsigned int addr, unsigned int len)
{
	pr_info("Write Block %x \t Len %d\n", addr, len);
}

static const struct dspdrv_host dsp_host = {
	.copy_from_user = dsp_copy_from_user,
	.copy_to_user = dsp_copy_to_user,
	.alloc = dsp_alloc,
	.free = dsp_free,
	.gpio_get = dsp_gpio_get,
	.gpio_set = dsp_gpio_set,
	.log_block = dsp_log_block,
};

// The lock covers the whole request, including user copies and the delays after a safeload, so a
// second caller or a codec mute waits until the chip has had its settling time.
static long my_ioctl(struct file *f, unsigned int cmd, unsigned long arg)
{
	long ret;

	mutex_lock(&dsp_lock);
	ret = dspdrv_ioctl(&dsp_state, &dsp_bus, &dsp_host, cmd,
			   (void __user *)arg);
	mutex_unlock(&dsp_lock);
	return ret;
}

static int dsp_open(struct inode *i, struct file *f)
{
	return 0;
}

static int dsp_release(struct inode *i, struct file *f)
{
	return 0;
}

static const struct file_operations query_fops = {
	.owner = THIS_MODULE,
	.open = dsp_open,
	.release = dsp_release,
	.unlocked_ioctl = my_ioctl,
};

// Reports success even when no mute line is present, as the framing code skips absent lines
// silently.
static int dsp_mute(struct snd_soc_dai *dai, int mute, int stream)
{
	mutex_lock(&dsp_lock);
	dspdrv_codec_mute(&dsp_state, &dsp_host, mute);
	mutex_unlock(&dsp_lock);
	return 0;
}

// This callback and the two below accept any setting without touching the chip; the limits on
// rate, format and channels come from dsp_dai.
static int dsp_set_dai_sysclk(struct snd_soc_dai *dai, int clk_id,
			      unsigned int freq, int dir)
{
	return 0;
}

static int dsp_set_dai_fmt(struct snd_soc_dai *dai, unsigned int fmt)
{
	return 0;
}

static int dsp_hw_params(struct snd_pcm_substream *substream,
			 struct snd_pcm_hw_params *params,
			 struct snd_soc_dai *dai)
{
	return 0;
}

static const struct snd_soc_dai_ops dsp_ops = {
	.set_sysclk = dsp_set_dai_sysclk,
	.set_fmt = dsp_set_dai_fmt,
	.hw_params = dsp_hw_params,
	.mute_stream = dsp_mute,
	.no_capture_mute = 1,
};

// Playback and capture both offer 48 kHz, 16-bit, 2 to 8 channels only.
static struct snd_soc_dai_driver dsp_dai = {
	.name = "dsp-hifi",
	.capture = {
		.stream_name = "Capture",
		.channels_min = 2,
		.channels_max = 8,
		.rates = SNDRV_PCM_RATE_48000,
		.formats = SNDRV_PCM_FMTBIT_S16_LE,
	},
	.playback = {
		.stream_name = "Playback",
		.channels_min = 2,
		.channels_max = 8,
		.rates = SNDRV_PCM_RATE_48000,
		.formats = SNDRV_PCM_FMTBIT_S16_LE,
	},
	.ops = &dsp_ops,
	.symmetric_rate = 1,
};

static const struct snd_soc_dapm_widget dsp_widgets[] = {
	SND_SOC_DAPM_INPUT("AIN1"),
	SND_SOC_DAPM_INPUT("AIN2"),
	SND_SOC_DAPM_INPUT("AIN3"),
	SND_SOC_DAPM_INPUT("AIN4"),
};

// "Capture" must equal the capture stream_name in dsp_dai, since DAPM names the stream's widget
// after it.
static const struct snd_soc_dapm_route dsp_routes[] = {
	{ "Capture", NULL, "AIN1" },
	{ "Capture", NULL, "AIN2" },
	{ "Capture", NULL, "AIN3" },
	{ "Capture", NULL, "AIN4" },
};

static int dsp_codec_probe(struct snd_soc_component *component)
{
	pr_info("Codec Probe\n");
	return 0;
}

static const struct snd_soc_component_driver soc_codec_dev_dsp = {
	.probe = dsp_codec_probe,
	.dapm_widgets = dsp_widgets,
	.num_dapm_widgets = ARRAY_SIZE(dsp_widgets),
	.dapm_routes = dsp_routes,
	.num_dapm_routes = ARRAY_SIZE(dsp_routes),
};

/* The GPIO number of an optional line, requested as an output; -1 if absent. */
static int dsp_get_line(struct device *dev, const char *con_id,
			const char *label, enum gpiod_flags level)
{
	struct gpio_desc *desc = devm_gpiod_get_optional(dev, con_id, level);

	// An absent line gives NULL and becomes -1; a failed request becomes its negative error code.
	// dsp_probe carries on in both cases and treats the line as absent.
	if (IS_ERR_OR_NULL(desc))
		return IS_ERR(desc) ? (int)PTR_ERR(desc) : -1;
	gpiod_set_consumer_name(desc, label);
	return desc_to_gpio(desc);
}

// The unsigned cast folds both checks into one: -1 becomes 4294967295, which is above the limit of
// 512, just as any other negative code is.
static bool dsp_line_present(int gpio)
{
	return (unsigned int)gpio < DSP_GPIO_LIMIT;
}

// Holds reset low for 100 ms, then gives the chip 500 ms to start before dsp_spimode talks to it.
static void dsp_reset(struct dsp_priv *dsp)
{
	gpio_set_value_cansleep(dsp->gpio_reset, 0);
	msleep(100);
	gpio_set_value_cansleep(dsp->gpio_reset, 1);
	msleep(500);
}

static void dsp_spimode(void)
{
	// The byte comes from the heap because spi_write needs a buffer fit for DMA. If the allocation
	// fails, the loop is skipped and ret keeps -ENOMEM for the log.
	u8 *zero = kzalloc(1, GFP_KERNEL);
	int ret = -ENOMEM;
	int i;

	/* Three chip-select pulses switch the control port to SPI. */
	for (i = 0; zero && i < 3; i++)
		ret = spi_write(spi_dsp_device, zero, 1);
	kfree(zero);
	// ret holds the result of the last pulse only, and a failure is logged without stopping the
	// probe.
	if (ret)
		pr_info("DSP SPI mode failure\n");
	else
		pr_info("DSP SPI mode\n");
	msleep(100);
}

// Takes the node away before the class and character device behind it, the reverse of
// dsp_cdev_create.
static void dsp_cdev_remove(void)
{
	if (!dsp_cdev_ready)
		return;
	device_destroy(cl, dev);
	class_destroy(cl);
	cdev_del(&c_dev);
	unregister_chrdev_region(dev, 1);
	dsp_cdev_ready = false;
}

/* A failure leaves the chip bound without /dev/dsp. */
static void dsp_cdev_create(void)
{
	struct device *d;

	pr_info("Init IOCTRL\n");
	pr_info("Starting IOCTL!!\n");
	if (alloc_chrdev_region(&dev, 0, 1, "dsp_ioctl") < 0)
		return;
	cdev_init(&c_dev, &query_fops);
	if (cdev_add(&c_dev, dev, 1) < 0)
		goto unregion;
	cl = class_create(THIS_MODULE, "char");
	if (IS_ERR(cl))
		goto uncdev;
	d = device_create(cl, NULL, dev, NULL, "dsp");
	if (IS_ERR(d))
		goto unclass;
	// Set last, because dsp_cdev_remove relies on it to mean that all four steps succeeded.
	dsp_cdev_ready = true;
	pr_info("Finish IOCTL!!\n");
	return;

// Each label undoes the step that succeeded before the failing one and falls through to the
// earlier ones, so the order of labels must mirror the order of creation.
unclass:
	class_destroy(cl);
uncdev:
	cdev_del(&c_dev);
unregion:
	unregister_chrdev_region(dev, 1);
}

int dsp_probe(struct device *device, struct regmap *regmap)
{
	struct dsp_priv *dsp;
	int ret;

	pr_info("DSP Probe\n");
	// The regmap is only checked for an error pointer; chip traffic goes through dsp_bus.
	if (IS_ERR(regmap)) {
		ret = PTR_ERR(regmap);
		dev_err(device, "Codec regmap error\n");
		return ret;
	}

	// Device-managed, like the GPIO lines, so the error returns below need no cleanup for them.
	dsp = devm_kzalloc(device, sizeof(*dsp), GFP_KERNEL);
	if (!dsp)
		return -ENOMEM;
	dev_set_drvdata(device, dsp);

	dsp->gpio_reset = dsp_get_line(device, "reset", "dsp resetn",
				       GPIOD_OUT_HIGH);
	dsp->gpio_self = dsp_get_line(device, "self", "dsp self boot",
				      GPIOD_OUT_LOW);
	dsp->gpio_mute1 = dsp_get_line(device, "mute1", "amp mute 1",
				       GPIOD_OUT_LOW);
	dsp->gpio_mute2 = dsp_get_line(device, "mute2", "amp mute 2",
				       GPIOD_OUT_LOW);
	dsp->gpio_sdn1 = dsp_get_line(device, "sdn1", "amp sdn 1",
				      GPIOD_OUT_HIGH);
	dsp->gpio_sdn2 = dsp_get_line(device, "sdn2", "amp sdn 2",
				      GPIOD_OUT_HIGH);
	pr_info("Reset Gpio %d\n", dsp->gpio_reset);
	pr_info("Self Gpio %d\n", dsp->gpio_self);
	pr_info("Mute 1 Gpio %d\n", dsp->gpio_mute1);
	pr_info("Mute 2 Gpio %d\n", dsp->gpio_mute2);
	pr_info("Sdn 1 Gpio %d\n", dsp->gpio_sdn1);
	pr_info("Sdn 2 Gpio %d\n", dsp->gpio_sdn2);

	// Must come after the mute lines are resolved and before the codec and /dev/dsp exist, since
	// both of those use the line numbers and flags.
	mutex_lock(&dsp_lock);
	dspdrv_state_init(&dsp_state, dsp->gpio_mute1, dsp->gpio_mute2);
	mutex_unlock(&dsp_lock);

	// Reset comes before the SPI switch: the pulses have to reach a chip that has already
	// restarted.
	if (dsp_line_present(dsp->gpio_reset))
		dsp_reset(dsp);
	if (spi_dsp_device)
		dsp_spimode();

	ret = snd_soc_register_component(device, &soc_codec_dev_dsp,
					 &dsp_dai, 1);
	if (ret) {
		dev_err(device, "Failed to register codec\n");
		return ret;
	}

	// Comes last, so user requests can't arrive while the chip is still being reset or switched.
	dsp_cdev_create();
	gdsp = dsp;
	return 0;
}
EXPORT_SYMBOL_GPL(dsp_probe);

int dsp_remove(struct device *device)
{
	pr_info("DSP Remove\n");
	snd_soc_unregister_component(device);
	dsp_cdev_remove();
	gdsp = NULL;
	return 0;
}
EXPORT_SYMBOL_GPL(dsp_remove);

static int dsp_spi_probe(struct spi_device *spi)
{
	static const struct regmap_config config = {
		.reg_bits = 7,
		.pad_bits = 1,
		.val_bits = 8,
		.read_flag_mask = 0x01,
	};
	struct regmap *regmap;
	int ret;

	pr_info("DSP SPI Probe\n");
	ret = spi_setup(spi);
	if (ret < 0) {
		pr_info("SPI Dev register fail\n");
		return ret;
	}
	// dsp_probe sends the mode pulses through this pointer, so it has to be set before the call.
	spi_dsp_device = spi;
	regmap = devm_regmap_init_spi(spi, &config);
	ret = dsp_probe(&spi->dev, regmap);
	if (ret)
		spi_dsp_device = NULL;
	return ret;
}

static void dsp_spi_remove(struct spi_device *spi)
{
	dsp_remove(&spi->dev);
	// Cleared only after dsp_remove has taken down the codec and the device node that lead to it.
	spi_dsp_device = NULL;
}

static const struct spi_device_id dsp_spi_id[] = {
	{ "dspdrv", 0 },
	{ }
};
MODULE_DEVICE_TABLE(spi, dsp_spi_id);

static const struct of_device_id dsp_of_match[] = {
	{ .compatible = "kr,dspdrv" },
	{ }
};
MODULE_DEVICE_TABLE(of, dsp_of_match);

static struct spi_driver dsp_spi_driver = {
	.driver = {
		.name = "dspdrv",
		.of_match_table = dsp_of_match,
	},
	.id_table = dsp_spi_id,
	.probe = dsp_spi_probe,
	.remove = dsp_spi_remove,
};
module_spi_driver(dsp_spi_driver);

MODULE_VERSION("2.0");
MODULE_DESCRIPTION("Korvane Generic DSP Driver");
MODULE_LICENSE("GPL");
MODULE_ALIAS("spi:dspdrv");
