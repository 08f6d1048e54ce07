// SPDX-License-Identifier: GPL-2.0
/*
 * Test-only SPI controller (bus 0, two chip selects) with the board's
 * devices on it: the DSP chip on chip select 0 with its GPIO lines on the
 * fake GPIO chip, and the relay board's platform device.
 *
 * debugfs spi-fake/transfers: one line per message,
 * "c<cs> m<mode> w<bytes written, hex> r<bytes read>"; any write clears it.
 * debugfs spi-fake/answer: hex bytes that later reads return in order
 * (zeros once used up).
 */
#include <linux/debugfs.h>
#include <linux/fs.h>
#include <linux/gpio/machine.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/platform_device.h>
#include <linux/spi/spi.h>
#include <linux/uaccess.h>
#include <linux/vmalloc.h>

// The largest burst in the suite, 2800 safeload frames of at most 25 characters each, needs about
// 70,000 bytes and fits easily.
#define LOG_SIZE (512 * 1024)
#define ANSWER_SIZE 256

// fake_lock guards the log and the answer queue, which the SPI transfer path and the debugfs
// handlers share. log_len doesn't count the terminating zero.
static char *log_buf;
static size_t log_len;
static bool log_full;
static u8 answer[ANSWER_SIZE];
static size_t answer_len, answer_pos;
static DEFINE_MUTEX(fake_lock);

static struct platform_device *ctl_pdev, *relay_pdev;
static struct spi_controller *ctlr;
static struct spi_device *dsp_spi;
static struct dentry *fake_dir;

// dev_id must equal the name of the device on bus 0, chip select 0, or the driver's lookups by
// name won't find these lines. The empty last entry ends the table.
static struct gpiod_lookup_table dsp_gpios = {
	.dev_id = "spi0.0",
	.table = {
		GPIO_LOOKUP("gpio-fake", 10, "reset", GPIO_ACTIVE_HIGH),
		GPIO_LOOKUP("gpio-fake", 11, "self", GPIO_ACTIVE_HIGH),
		GPIO_LOOKUP("gpio-fake", 12, "mute1", GPIO_ACTIVE_HIGH),
		GPIO_LOOKUP("gpio-fake", 13, "mute2", GPIO_ACTIVE_HIGH),
		GPIO_LOOKUP("gpio-fake", 14, "sdn1", GPIO_ACTIVE_HIGH),
		GPIO_LOOKUP("gpio-fake", 15, "sdn2", GPIO_ACTIVE_HIGH),
		{ }
	},
};

// Call with fake_lock held, since it changes log_len and log_full.
static void log_put(const char *fmt, ...)
{
	va_list ap;
	int n;

	if (log_full)
		return;
	va_start(ap, fmt);
	n = vsnprintf(log_buf + log_len, LOG_SIZE - log_len, fmt, ap);
	va_end(ap);
	// vsnprintf() returns the length it wanted to write, even when the text was cut. Text that
	// would fill the buffer is left out of log_len, and logging then stops until the next clear.
	if (n >= LOG_SIZE - log_len - 1)
		log_full = true;
	else
		log_len += n;
}

static int fake_transfer(struct spi_controller *c, struct spi_message *msg)
{
	struct spi_transfer *t;
	unsigned int rx = 0, i;

	mutex_lock(&fake_lock);
	log_put("c%u m%u w", spi_get_chipselect(msg->spi, 0),
		msg->spi->mode & SPI_MODE_X_MASK);
	// All transfers of one message share one log line, so a write followed by a read appears as
	// "w<bytes> r<count>".
	list_for_each_entry(t, &msg->transfers, transfer_list) {
		const u8 *tx = t->tx_buf;
		u8 *rxb = t->rx_buf;

		for (i = 0; i < t->len; i++) {
			if (tx)
				log_put("%02x", tx[i]);
			// A transfer with both buffers is logged and answered byte by byte. Only the received
			// bytes are counted, as the fake controller makes up their content.
			if (rxb) {
				rxb[i] = answer_pos < answer_len ?
					 answer[answer_pos++] : 0;
				rx++;
			}
		}
		msg->actual_length += t->len;
	}
	log_put(" r%u\n", rx);
	mutex_unlock(&fake_lock);
	msg->status = 0;
	// Tells the SPI core that the message is done; without it the sender would keep waiting.
	spi_finalize_current_message(c);
	return 0;
}

static ssize_t transfers_read(struct file *f, char __user *ubuf, size_t n,
			      loff_t *pos)
{
	ssize_t ret;

	// The lock keeps a running transfer from changing the log during the copy.
	mutex_lock(&fake_lock);
	ret = simple_read_from_buffer(ubuf, n, pos, log_buf, log_len);
	mutex_unlock(&fake_lock);
	return ret;
}

static ssize_t transfers_write(struct file *f, const char __user *ubuf,
			       size_t n, loff_t *pos)
{
	mutex_lock(&fake_lock);
	log_len = 0;
	log_full = false;
	mutex_unlock(&fake_lock);
	return n;
}

static const struct file_operations transfers_fops = {
	.owner = THIS_MODULE,
	.read = transfers_read,
	.write = transfers_write,
	.llseek = default_llseek,
};

static ssize_t answer_write(struct file *f, const char __user *ubuf,
			    size_t n, loff_t *pos)
{
	// Room for ANSWER_SIZE bytes of two digits and a separator each, plus the terminating zero.
	char buf[3 * ANSWER_SIZE + 1];
	char *p = buf, *tok;
	unsigned int v;

	if (n >= sizeof(buf))
		return -EINVAL;
	if (copy_from_user(buf, ubuf, n))
		return -EFAULT;
	buf[n] = 0;
	mutex_lock(&fake_lock);
	answer_len = answer_pos = 0;
	while ((tok = strsep(&p, " \n")) != NULL) {
		if (!*tok)
			continue;
		// A bad token or a byte too many ends the parsing without an error: the bytes before it
		// stay in use, and the write still reports success.
		if (kstrtouint(tok, 16, &v) || v > 0xff ||
		    answer_len == ANSWER_SIZE)
			break;
		answer[answer_len++] = (u8)v;
	}
	mutex_unlock(&fake_lock);
	return n;
}

static const struct file_operations answer_fops = {
	.owner = THIS_MODULE,
	.write = answer_write,
};

static int __init spi_fake_init(void)
{
	struct spi_board_info dsp_info = {
		.modalias = "dspdrv",
		.max_speed_hz = 1000000,
		.bus_num = 0,
		.chip_select = 0,
	};
	int ret;

	log_buf = vzalloc(LOG_SIZE);
	if (!log_buf)
		return -ENOMEM;
	ctl_pdev = platform_device_register_simple("spi-fake", -1, NULL, 0);
	if (IS_ERR(ctl_pdev)) {
		ret = PTR_ERR(ctl_pdev);
		goto free_log;
	}
	ctlr = spi_alloc_master(&ctl_pdev->dev, 0);
	if (!ctlr) {
		ret = -ENOMEM;
		goto unreg_pdev;
	}
	ctlr->bus_num = 0;
	ctlr->num_chipselect = 2;
	// Clock polarity and phase must both be offered, because the relay board uses mode 2 and the
	// core refuses modes a controller doesn't list.
	ctlr->mode_bits = SPI_CPOL | SPI_CPHA;
	ctlr->transfer_one_message = fake_transfer;
	ret = spi_register_controller(ctlr);
	if (ret) {
		// A failed registration leaves the reference from the allocation with the caller. After a
		// successful one, spi_unregister_controller() drops it.
		spi_controller_put(ctlr);
		goto unreg_pdev;
	}

	// The table has to be in place before the device exists, since a driver may bind and ask for
	// its lines right away.
	gpiod_add_lookup_table(&dsp_gpios);
	dsp_spi = spi_new_device(ctlr, &dsp_info);
	relay_pdev = platform_device_register_simple("relaybrd", -1, NULL, 0);

	fake_dir = debugfs_create_dir("spi-fake", NULL);
	debugfs_create_file("transfers", 0600, fake_dir, NULL,
			    &transfers_fops);
	debugfs_create_file("answer", 0200, fake_dir, NULL, &answer_fops);
	return 0;

unreg_pdev:
	platform_device_unregister(ctl_pdev);
free_log:
	vfree(log_buf);
	return ret;
}

static void __exit spi_fake_exit(void)
{
	// The files go first, so that no reader can reach log_buf once it is freed. The devices go
	// before the controller they sit on.
	debugfs_remove_recursive(fake_dir);
	if (!IS_ERR_OR_NULL(relay_pdev))
		platform_device_unregister(relay_pdev);
	// Init carries on when the DSP or relay device can't be created, so both are checked before
	// removal.
	if (dsp_spi)
		spi_unregister_device(dsp_spi);
	gpiod_remove_lookup_table(&dsp_gpios);
	spi_unregister_controller(ctlr);
	platform_device_unregister(ctl_pdev);
	vfree(log_buf);
}

module_init(spi_fake_init);
module_exit(spi_fake_exit);
MODULE_DESCRIPTION("Test-only SPI controller that records every message");
MODULE_LICENSE("GPL");
