// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only GPIO chip: 128 lines from kernel number 0 whose levels the
 * guest suite reads and presets through debugfs (gpio-fake/levels: one
 * '0' or '1' per line; write "<line> <level>" to preset an input).
 */
#include <linux/bitmap.h>
#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/gpio/driver.h>
#include <linux/module.h>
#include <linux/spinlock.h>
#include <linux/uaccess.h>

// Registers a GPIO chip that keeps levels and directions in two bitmaps and opens the levels to
// user space through debugfs. The gpiolib callbacks and the debugfs file work on the same levels
// bitmap, so a level driven by a kernel consumer shows in the next read, and a preset is what a
// consumer then gets. A preset changes the level whatever the line's direction.
#define FAKE_NGPIO 128

static DECLARE_BITMAP(levels, FAKE_NGPIO);
static DECLARE_BITMAP(outputs, FAKE_NGPIO);
static DEFINE_SPINLOCK(fake_lock);
static struct dentry *fake_dir;

static int fake_get(struct gpio_chip *gc, unsigned int off)
{
	return test_bit(off, levels);
}

static void fake_set(struct gpio_chip *gc, unsigned int off, int value)
{
	assign_bit(off, levels, value);
}

static int fake_dir_out(struct gpio_chip *gc, unsigned int off, int value)
{
	set_bit(off, outputs);
	assign_bit(off, levels, value);
	return 0;
}

static int fake_dir_in(struct gpio_chip *gc, unsigned int off)
{
	clear_bit(off, outputs);
	return 0;
}

static int fake_get_dir(struct gpio_chip *gc, unsigned int off)
{
	return test_bit(off, outputs) ? GPIO_LINE_DIRECTION_OUT :
					 GPIO_LINE_DIRECTION_IN;
}

// The fixed base of 0 makes a line's global number equal to its offset in the bitmaps.
static struct gpio_chip fake_chip = {
	.label = "gpio-fake",
	.owner = THIS_MODULE,
	.base = 0,
	.ngpio = FAKE_NGPIO,
	.get = fake_get,
	.set = fake_set,
	.direction_output = fake_dir_out,
	.direction_input = fake_dir_in,
	.get_direction = fake_get_dir,
};

static ssize_t levels_read(struct file *f, char __user *ubuf, size_t n,
			   loff_t *pos)
{
	// One character per line plus a newline, 129 bytes without a terminating zero; the read passes
	// an explicit size.
	char buf[FAKE_NGPIO + 1];
	int i;

	spin_lock(&fake_lock);
	for (i = 0; i < FAKE_NGPIO; i++)
		buf[i] = test_bit(i, levels) ? '1' : '0';
	spin_unlock(&fake_lock);
	buf[FAKE_NGPIO] = '\n';
	return simple_read_from_buffer(ubuf, n, pos, buf, sizeof(buf));
}

static ssize_t levels_write(struct file *f, const char __user *ubuf, size_t n,
			    loff_t *pos)
{
	char buf[32];
	unsigned int line, level;

	// At most 31 bytes are accepted, which leaves room for the terminator sscanf needs.
	if (n >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, n))
		return -EFAULT;
	buf[n] = 0;
	if (sscanf(buf, "%u %u", &line, &level) != 2 || line >= FAKE_NGPIO)
		return -EINVAL;
	assign_bit(line, levels, level);
	return n;
}

static const struct file_operations levels_fops = {
	.owner = THIS_MODULE,
	.read = levels_read,
	.write = levels_write,
	.llseek = default_llseek,
};

static int __init gpio_fake_init(void)
{
	int ret = gpiochip_add_data(&fake_chip, NULL);

	if (ret)
		return ret;
	fake_dir = debugfs_create_dir("gpio-fake", NULL);
	debugfs_create_file("levels", 0600, fake_dir, NULL, &levels_fops);
	return 0;
}

static void __exit gpio_fake_exit(void)
{
	// The debugfs entries go before the chip, the reverse of the order in init.
	debugfs_remove_recursive(fake_dir);
	gpiochip_remove(&fake_chip);
}

module_init(gpio_fake_init);
module_exit(gpio_fake_exit);
MODULE_DESCRIPTION("Test-only GPIO chip");
MODULE_LICENSE("GPL");
