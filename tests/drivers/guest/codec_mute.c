// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only stand-in for a sound card: writing 1 or 0 to debugfs
 * codec-mute/mute mutes or unmutes the "dsp-hifi" DAI of the DSP codec on
 * spi0.0, as the card would around a playback. The write fails with
 * -ENODEV while that codec is not registered.
 */
#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/module.h>
#include <linux/uaccess.h>
#include <sound/soc.h>

static struct dentry *mute_dir;

static ssize_t mute_write(struct file *f, const char __user *ubuf, size_t n,
			  loff_t *pos)
{
	struct snd_soc_dai_link_component dlc = {
		.name = "spi0.0",
		.dai_name = "dsp-hifi",
	};
	struct snd_soc_dai *dai;
	unsigned int mute;
	int ret;

	ret = kstrtouint_from_user(ubuf, n, 10, &mute);
	if (ret)
		return ret;
	dai = snd_soc_find_dai_with_mutex(&dlc);
	if (!dai)
		return -ENODEV;
	ret = snd_soc_dai_digital_mute(dai, mute ? 1 : 0,
				       SNDRV_PCM_STREAM_PLAYBACK);
	return ret ? ret : n;
}

static const struct file_operations mute_fops = {
	.owner = THIS_MODULE,
	.write = mute_write,
};

static int __init codec_mute_init(void)
{
	mute_dir = debugfs_create_dir("codec-mute", NULL);
	debugfs_create_file("mute", 0200, mute_dir, NULL, &mute_fops);
	return 0;
}

static void __exit codec_mute_exit(void)
{
	debugfs_remove_recursive(mute_dir);
}

module_init(codec_mute_init);
module_exit(codec_mute_exit);
MODULE_DESCRIPTION("Test-only digital mute of the DSP codec");
MODULE_LICENSE("GPL");
