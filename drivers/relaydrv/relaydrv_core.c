// SPDX-License-Identifier: GPL-2.0
/*
 * Korvane relay board driver: 24 speaker stations switched onto one of two
 * channels by a chain of SPI shift registers, driven through /sys/relays.
 */
#include <linux/gpio.h>
#include <linux/kobject.h>
#include <linux/list.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/of.h>
#include <linux/of_device.h>
#include <linux/platform_device.h>
#include <linux/slab.h>
#include <linux/spi/spi.h>
#include <linux/sysfs.h>

#include "relay_logic.h"

// Switches station relays over SPI and two channel lines over GPIO, with the settings exposed as
// sysfs files. A write is parsed, checked and stored under relay_lock; station and zone modes then
// go through relay_UpdateRelays, which rebuilds the whole image and hands it to relay_send. Zones
// are station masks, made and dropped at run time through export and unexport; a zone's mode is
// copied into the station table, which alone decides the relays. Where both mutexes are needed,
// relay_zone_lock is taken first.
#define RELAY_GPIO_ENABLE	7
#define RELAY_GPIO_CH1		69
#define RELAY_GPIO_CH2		67

static unsigned int speed_hz = 1000000;
module_param(speed_hz, uint, 0444);
MODULE_PARM_DESC(speed_hz, "SPI bus speed (in Hz)");

static unsigned int relay_spi_cs;
module_param(relay_spi_cs, uint, 0444);
MODULE_PARM_DESC(relay_spi_cs, "SPI bus chip select of relay driver");

static unsigned int relay_spi_bus;
module_param(relay_spi_bus, uint, 0444);
MODULE_PARM_DESC(relay_spi_bus, "SPI bus number of relay driver");

struct relay_station {
	int mode;
	int status;
};

// Holds its three attributes itself, so handlers find the zone with container_of and its memory
// must outlive the files. Bit i of mask stands for station i + 1. The mode does not follow later
// writes to single stations.
struct relay_zone {
	char name[16];
	int number;
	struct list_head node;
	struct kobject *kobj;
	struct kobj_attribute add;
	struct kobj_attribute del;
	struct kobj_attribute mode_attr;
	u32 mask;
	int mode;
};

/* A station's or channel's attribute knows its index. */
struct relay_attr {
	struct kobj_attribute attr;
	int idx;
};

static struct relay_station stations[RELAY_STATIONS];
static int channels[2];
// Kept as relay_build leaves it, with the bits of each byte reversed; its low six bytes match the
// last frame built.
static u64 uStationModeData;
static LIST_HEAD(szoneList);
static struct spi_device *spi_relay_device;
static struct kobject *relay_kobj, *stations_kobj, *channels_kobj, *zones_kobj;

/*
 * relay_lock guards the station table, the image, the channels and the
 * zones' masks and modes: several writers (the station bridge, scripts)
 * write the files at once. relay_zone_lock orders export against unexport;
 * it is the one held while a zone's directory goes away, which waits for
 * that zone's writers, and those only ever take relay_lock.
 */
static DEFINE_MUTEX(relay_lock);
static DEFINE_MUTEX(relay_zone_lock);

static const int channel_gpio[2] = { RELAY_GPIO_CH1, RELAY_GPIO_CH2 };

static struct relay_attr st_mode_attrs[RELAY_STATIONS];
static struct relay_attr st_status_attrs[RELAY_STATIONS];
static struct attribute *st_attrs[RELAY_STATIONS][3];
static char st_names[RELAY_STATIONS][8];
static struct attribute_group st_groups[RELAY_STATIONS];
// Marks the groups sysfs accepted, so that relay_releaseko removes just those after a set-up that
// stopped half-way.
static bool st_group_added[RELAY_STATIONS];

static struct relay_attr ch_mode_attrs[2];
static struct attribute *ch_attrs[2][2];
static struct attribute_group ch_groups[2] = {
	{ .name = "ch1" }, { .name = "ch2" },
};
static bool ch_group_added[2];

/* Sends the frame; without a working SPI device nothing goes out. */
static void relay_send(const u8 *frame)
{
	u8 *buf;

	if (!spi_relay_device)
		return;
	// SPI transfers need a buffer fit for DMA, which the caller's stack is not, hence the heap
	// copy. spi_write waits for the transfer, so the copy can be freed right after it.
	buf = kmemdup(frame, RELAY_FRAME_LEN, GFP_KERNEL);
	if (!buf)
		return;
	spi_write(spi_relay_device, buf, RELAY_FRAME_LEN);
	kfree(buf);
}

/* Caller holds relay_lock. */
static void relay_UpdateRelays(void)
{
	int modes[RELAY_STATIONS];
	u8 frame[RELAY_FRAME_LEN];
	int i;

	for (i = 0; i < RELAY_STATIONS; i++)
		modes[i] = stations[i].mode;
	relay_build(modes, &uStationModeData, frame);
	relay_send(frame);
}

/* Caller holds relay_lock. */
static void relay_alloff(void)
{
	static const u8 off[RELAY_FRAME_LEN];
	int i;

	for (i = 0; i < RELAY_STATIONS; i++)
		stations[i].mode = 0;
	uStationModeData = 0;
	pr_info("All off Station Data %llu \n", uStationModeData);
	relay_send(off);
}

static ssize_t st_mode_show(struct kobject *kobj, struct kobj_attribute *attr,
			    char *buf)
{
	struct relay_attr *ra = container_of(attr, struct relay_attr, attr);
	int mode;

	mutex_lock(&relay_lock);
	mode = stations[ra->idx].mode;
	mutex_unlock(&relay_lock);
	return sysfs_emit(buf, "%d\n", mode);
}

static ssize_t st_mode_store(struct kobject *kobj, struct kobj_attribute *attr,
			     const char *buf, size_t count)
{
	struct relay_attr *ra = container_of(attr, struct relay_attr, attr);
	// Text without a leading number reads as 0 and switches the station off. A mode outside 0 to 2
	// changes nothing, yet the write still reports success.
	long mode = relay_parse(buf, count);

	if (!relay_mode_valid(mode))
		return count;
	mutex_lock(&relay_lock);
	stations[ra->idx].mode = (int)mode;
	relay_UpdateRelays();
	mutex_unlock(&relay_lock);
	return count;
}

static ssize_t st_status_show(struct kobject *kobj,
			      struct kobj_attribute *attr, char *buf)
{
	struct relay_attr *ra = container_of(attr, struct relay_attr, attr);

	return sysfs_emit(buf, "%d\n", stations[ra->idx].status);
}

static ssize_t ch_mode_show(struct kobject *kobj, struct kobj_attribute *attr,
			    char *buf)
{
	struct relay_attr *ra = container_of(attr, struct relay_attr, attr);
	int mode;

	mutex_lock(&relay_lock);
	mode = channels[ra->idx];
	mutex_unlock(&relay_lock);
	return sysfs_emit(buf, "%d\n", mode);
}

static ssize_t ch_mode_store(struct kobject *kobj, struct kobj_attribute *attr,
			     const char *buf, size_t count)
{
	struct relay_attr *ra = container_of(attr, struct relay_attr, attr);
	long mode = relay_parse(buf, count);

	if (mode != 0 && mode != 1)
		return count;
	mutex_lock(&relay_lock);
	// Line and stored value change under one lock hold, so two writers at once can't leave them
	// different.
	gpio_set_value_cansleep(channel_gpio[ra->idx], (int)mode);
	channels[ra->idx] = (int)mode;
	mutex_unlock(&relay_lock);
	return count;
}

static ssize_t zone_add_store(struct kobject *kobj,
			      struct kobj_attribute *attr, const char *buf,
			      size_t count)
{
	struct relay_zone *z = container_of(attr, struct relay_zone, add);
	long st = relay_parse(buf, count);

	if (!relay_station_valid(st))
		return -EINVAL;
	mutex_lock(&relay_lock);
	// Station 3 sets bit 2, so an empty mask becomes 4. Only membership changes here: the station
	// takes the zone's mode at the next write to the zone's mode file.
	z->mask |= 1U << (st - 1);
	mutex_unlock(&relay_lock);
	return count;
}

static ssize_t zone_del_store(struct kobject *kobj,
			      struct kobj_attribute *attr, const char *buf,
			      size_t count)
{
	struct relay_zone *z = container_of(attr, struct relay_zone, del);
	long st = relay_parse(buf, count);

	if (!relay_station_valid(st))
		return -EINVAL;
	mutex_lock(&relay_lock);
	z->mask &= ~(1U << (st - 1));
	mutex_unlock(&relay_lock);
	return count;
}

static ssize_t zone_mode_show(struct kobject *kobj,
			      struct kobj_attribute *attr, char *buf)
{
	struct relay_zone *z = container_of(attr, struct relay_zone, mode_attr);
	int mode;

	mutex_lock(&relay_lock);
	mode = z->mode;
	mutex_unlock(&relay_lock);
	return sysfs_emit(buf, "%d\n", mode);
}

static ssize_t zone_mode_store(struct kobject *kobj,
			       struct kobj_attribute *attr, const char *buf,
			       size_t count)
{
	struct relay_zone *z = container_of(attr, struct relay_zone, mode_attr);
	long mode = relay_parse(buf, count);
	int i;

	if (!relay_mode_valid(mode))
		return count;
	mutex_lock(&relay_lock);
	z->mode = (int)mode;
	// With mask 5 and mode 2, stations 1 and 3 go to mode 2 and the rest keep theirs. Zones may
	// share stations; the last write wins. One frame after the loop switches the whole zone.
	for (i = 0; i < RELAY_STATIONS; i++)
		if (z->mask & (1U << i))
			stations[i].mode = (int)mode;
	relay_UpdateRelays();
	mutex_unlock(&relay_lock);
	return count;
}

/* Caller holds relay_lock. */
static struct relay_zone *relay_find_zone(int n)
{
	struct relay_zone *z;

	list_for_each_entry(z, &szoneList, node)
		if (z->number == n)
			return z;
	return NULL;
}

// A NULL show or store makes that direction fail with an I/O error, although mode 0660 covers
// both.
static void relay_init_attr(struct kobj_attribute *a, const char *name,
			    ssize_t (*show)(struct kobject *,
					    struct kobj_attribute *, char *),
			    ssize_t (*store)(struct kobject *,
					     struct kobj_attribute *,
					     const char *, size_t))
{
	sysfs_attr_init(&a->attr);
	a->attr.name = name;
	a->attr.mode = 0660;
	a->show = show;
	a->store = store;
}

// Dropping the reference removes the directory and waits for handlers still running in it, so the
// zone with their attributes is freed last. The caller must not hold relay_lock, or a handler
// waiting for it would never finish.
static void relay_free_zone(struct relay_zone *z)
{
	kobject_put(z->kobj);
	kfree(z);
}

/* Caller holds relay_zone_lock. */
static int relay_AddZone(int n)
{
	struct relay_zone *z;
	bool dup;

	// relay_lock is dropped between this look-up and list_add; relay_zone_lock, held by the caller
	// throughout, keeps a second export of the same number out of the gap.
	mutex_lock(&relay_lock);
	dup = relay_find_zone(n) != NULL;
	mutex_unlock(&relay_lock);
	if (dup) {
		pr_alert("Korvane: duplicate zone mapping\n");
		return 0;
	}

	z = kzalloc(sizeof(*z), GFP_KERNEL);
	if (!z) {
		pr_alert("Korvane: failed to create kobject mapping\n");
		pr_alert("Temp is NULL\n");
		return -ENOMEM;
	}
	z->number = n;
	snprintf(z->name, sizeof(z->name), "zone%d", n);
	// The attributes must be complete before their files exist, as a write can arrive at once.
	// Handlers reach the zone through its attribute, so they work even before list_add.
	relay_init_attr(&z->add, "add", NULL, zone_add_store);
	relay_init_attr(&z->del, "delete", NULL, zone_del_store);
	relay_init_attr(&z->mode_attr, "mode", zone_mode_show,
			zone_mode_store);

	z->kobj = kobject_create_and_add(z->name, zones_kobj);
	if (!z->kobj ||
	    sysfs_create_file(z->kobj, &z->add.attr) ||
	    sysfs_create_file(z->kobj, &z->del.attr) ||
	    sysfs_create_file(z->kobj, &z->mode_attr.attr)) {
		pr_alert("Korvane: failed to create kobject mapping\n");
		relay_free_zone(z);
		return -ENOMEM;
	}

	mutex_lock(&relay_lock);
	list_add(&z->node, &szoneList);
	mutex_unlock(&relay_lock);
	return 0;
}

/* Caller holds relay_zone_lock. */
static void relay_RemoveZone(int n)
{
	// Unlinks the zone under relay_lock but frees it after the unlock, because relay_free_zone
	// waits for handlers that may want that lock. The loop clears the mode of all stations,
	// whatever the zone's mask. An unknown number changes nothing.
	struct relay_zone *z;
	int i;

	mutex_lock(&relay_lock);
	z = relay_find_zone(n);
	if (z) {
		for (i = 0; i < RELAY_STATIONS; i++)
			stations[i].mode = 0;
		relay_UpdateRelays();
		list_del(&z->node);
	}
	mutex_unlock(&relay_lock);
	if (z)
		relay_free_zone(z);
}

// Moves the zones to a local list under relay_lock, then frees them without it, for the same
// reason as relay_RemoveZone. Station modes are left alone.
static void relay_RemoveList(void)
{
	struct relay_zone *z, *tmp;
	LIST_HEAD(gone);

	mutex_lock(&relay_zone_lock);
	mutex_lock(&relay_lock);
	list_splice_init(&szoneList, &gone);
	mutex_unlock(&relay_lock);
	list_for_each_entry_safe(z, tmp, &gone, node) {
		list_del(&z->node);
		relay_free_zone(z);
	}
	mutex_unlock(&relay_zone_lock);
}

static ssize_t zone_export_store(struct kobject *kobj,
				 struct kobj_attribute *attr, const char *buf,
				 size_t count)
{
	long n = relay_parse(buf, count);
	int ret;

	if (!relay_zone_valid(n)) {
		pr_alert("Korvane: invalid zone mapping\n");
		return -EINVAL;
	}
	mutex_lock(&relay_zone_lock);
	ret = relay_AddZone((int)n);
	mutex_unlock(&relay_zone_lock);
	return ret ? ret : count;
}

static ssize_t zone_unexport_store(struct kobject *kobj,
				   struct kobj_attribute *attr,
				   const char *buf, size_t count)
{
	long n = relay_parse(buf, count);

	if (!relay_zone_valid(n))
		return -EINVAL;
	mutex_lock(&relay_zone_lock);
	relay_RemoveZone((int)n);
	mutex_unlock(&relay_zone_lock);
	return count;
}

static struct kobj_attribute zone_export_attr =
	__ATTR(export, 0660, NULL, zone_export_store);
static struct kobj_attribute zone_unexport_attr =
	__ATTR(unexport, 0660, NULL, zone_unexport_store);

// Undoes relay_initko from whatever point it reached: flags and NULL checks skip what was never
// made. Both are reset at the end, so relay_remove may call it again after a failed set-up.
static void relay_releaseko(void)
{
	int i;

	if (zones_kobj) {
		sysfs_remove_file(zones_kobj, &zone_unexport_attr.attr);
		sysfs_remove_file(zones_kobj, &zone_export_attr.attr);
	}
	for (i = 0; i < RELAY_STATIONS; i++)
		if (st_group_added[i])
			sysfs_remove_group(stations_kobj, &st_groups[i]);
	for (i = 0; i < 2; i++)
		if (ch_group_added[i])
			sysfs_remove_group(channels_kobj, &ch_groups[i]);
	memset(st_group_added, 0, sizeof(st_group_added));
	memset(ch_group_added, 0, sizeof(ch_group_added));
	kobject_put(zones_kobj);
	kobject_put(channels_kobj);
	kobject_put(stations_kobj);
	kobject_put(relay_kobj);
	zones_kobj = channels_kobj = stations_kobj = relay_kobj = NULL;
}

// A directory or group that can't be made undoes the whole tree, while a missing export or
// unexport file is only logged.
static int relay_initko(void)
{
	int i;

	relay_kobj = kobject_create_and_add("relays", NULL);
	if (!relay_kobj) {
		pr_alert("Korvane: failed to create kobject mapping\n");
		return -ENOMEM;
	}
	stations_kobj = kobject_create_and_add("stations", relay_kobj);
	channels_kobj = kobject_create_and_add("channels", relay_kobj);
	zones_kobj = kobject_create_and_add("zones", relay_kobj);
	if (!stations_kobj || !channels_kobj || !zones_kobj) {
		pr_alert("Korvane: failed to create kobject mapping\n");
		relay_releaseko();
		return -ENOMEM;
	}

	for (i = 0; i < RELAY_STATIONS; i++) {
		// Names count from 1 and idx from 0: i = 23 gives st24. Removing the group reads the name
		// again, hence the static array.
		snprintf(st_names[i], sizeof(st_names[i]), "st%d", i + 1);
		st_mode_attrs[i].idx = i;
		st_status_attrs[i].idx = i;
		relay_init_attr(&st_mode_attrs[i].attr, "mode", st_mode_show,
				st_mode_store);
		relay_init_attr(&st_status_attrs[i].attr, "status",
				st_status_show, NULL);
		st_attrs[i][0] = &st_status_attrs[i].attr.attr;
		st_attrs[i][1] = &st_mode_attrs[i].attr.attr;
		st_attrs[i][2] = NULL;
		st_groups[i].name = st_names[i];
		st_groups[i].attrs = st_attrs[i];
		if (sysfs_create_group(stations_kobj, &st_groups[i])) {
			pr_alert("Relay: failed to create sysfs group\n");
			relay_releaseko();
			return -ENOMEM;
		}
		st_group_added[i] = true;
	}
	for (i = 0; i < 2; i++) {
		ch_mode_attrs[i].idx = i;
		relay_init_attr(&ch_mode_attrs[i].attr, "mode", ch_mode_show,
				ch_mode_store);
		ch_attrs[i][0] = &ch_mode_attrs[i].attr.attr;
		ch_attrs[i][1] = NULL;
		ch_groups[i].attrs = ch_attrs[i];
		if (sysfs_create_group(channels_kobj, &ch_groups[i])) {
			pr_alert("Relay: failed to create sysfs group\n");
			relay_releaseko();
			return -ENOMEM;
		}
		ch_group_added[i] = true;
	}
	if (sysfs_create_file(zones_kobj, &zone_export_attr.attr))
		pr_alert("Relay: Failed to create zone export\n");
	if (sysfs_create_file(zones_kobj, &zone_unexport_attr.attr))
		pr_alert("Relay: Failed to create zone unexport\n");
	return 0;
}

struct relay_ctlr_match {
	unsigned int bus;
	struct device *found;
};

static int relay_match_child(struct device *dev, void *data)
{
	struct relay_ctlr_match *m = data;

	// The class test must come before container_of, which is valid just for devices embedded in a
	// spi_controller; other children of platform devices pass through here too.
	if (!dev->class || strcmp(dev->class->name, "spi_master") ||
	    container_of(dev, struct spi_controller, dev)->bus_num != m->bus)
		return 0;
	// This reference keeps the controller alive after the walk; relay_initspi drops it. Returning
	// 1 ends both walks.
	m->found = get_device(dev);
	return 1;
}

static int relay_match_parent(struct device *dev, void *data)
{
	return device_for_each_child(dev, data, relay_match_child);
}

/*
 * The SPI core no longer looks controllers up by bus number; a board's
 * controllers are children of its platform devices.
 */
static struct spi_controller *relay_find_controller(unsigned int bus)
{
	struct relay_ctlr_match m = { .bus = bus };

	bus_for_each_dev(&platform_bus_type, NULL, &m, relay_match_parent);
	return m.found ? container_of(m.found, struct spi_controller, dev) :
			 NULL;
}

static int relay_initspi(void)
{
	struct spi_board_info info = {
		.modalias = "relay",
		.max_speed_hz = speed_hz,
		.bus_num = relay_spi_bus,
		.chip_select = relay_spi_cs,
		.mode = SPI_MODE_2,
	};
	struct spi_controller *ctlr = relay_find_controller(relay_spi_bus);
	struct spi_device *spi;

	if (!ctlr)
		return -ENODEV;
	spi = spi_new_device(ctlr, &info);
	// The new SPI device holds its own reference to the controller, so the one from the look-up
	// can go in either case.
	put_device(&ctlr->dev);
	if (!spi)
		return -ENODEV;
	spi->bits_per_word = 8;
	if (spi_setup(spi)) {
		spi_unregister_device(spi);
		return -ENODEV;
	}
	// Published last and under relay_lock, so relay_send sees either NULL or a device already set
	// up.
	mutex_lock(&relay_lock);
	spi_relay_device = spi;
	mutex_unlock(&relay_lock);
	pr_info("Korvane Relay Driver registered to SPI bus %u, chipselect %u\n",
		relay_spi_bus, relay_spi_cs);
	return 0;
}

static const struct of_device_id relay_of_match[] = {
	{ .compatible = "kr,relaybrd" },
	{ }
};
MODULE_DEVICE_TABLE(of, relay_of_match);

static int relay_probe(struct platform_device *pdev)
{
	int ret;

	/* Boards without a device tree bind by the platform device's name. */
	if (pdev->dev.of_node && !of_match_device(relay_of_match, &pdev->dev))
		return -EINVAL;
	pr_info("Korvane Relay Driver registered from SPI bus %u, chipselect %u\n",
		relay_spi_bus, relay_spi_cs);
	gpio_set_value_cansleep(RELAY_GPIO_ENABLE, 0);
	gpio_set_value_cansleep(RELAY_GPIO_CH1, 0);
	gpio_set_value_cansleep(RELAY_GPIO_CH2, 0);
	mutex_lock(&relay_lock);
	channels[0] = channels[1] = 0;
	mutex_unlock(&relay_lock);

	// Comes before the files appear, so that their first writers find the device. After a failure
	// probing goes on: modes are still stored, and relay_send drops the frames.
	ret = relay_initspi();
	if (ret)
		pr_alert("Relay: no SPI device on bus %u (%d)\n", relay_spi_bus,
			 ret);
	ret = relay_initko();
	if (ret)
		pr_alert("Relay: sysfs set-up failed (%d)\n", ret);
	mutex_lock(&relay_lock);
	// Clears modes left from an earlier binding or written since the files appeared. Six zero
	// bytes go out twice, the second time built from the cleared table.
	relay_alloff();
	relay_UpdateRelays();
	mutex_unlock(&relay_lock);
	return 0;
}

static int relay_remove(struct platform_device *pdev)
{
	struct spi_device *spi;

	mutex_lock(&relay_lock);
	// The all-off frame has to go out while spi_relay_device is still set. Clearing the pointer
	// under the same lock hold makes later writers skip sending, so the device can be unregistered
	// outside the lock.
	relay_alloff();
	spi = spi_relay_device;
	spi_relay_device = NULL;
	mutex_unlock(&relay_lock);
	pr_info("Korvane Relay Driver unregistered from SPI bus %u, chipselect %u\n",
		relay_spi_bus, relay_spi_cs);
	if (spi)
		spi_unregister_device(spi);
	// Zone directories lie inside zones_kobj, so they go before relay_releaseko drops it.
	relay_RemoveList();
	relay_releaseko();
	// With the files gone, no channel writer can raise the lines again. The enable line gets 1,
	// the opposite of probe.
	gpio_set_value_cansleep(RELAY_GPIO_ENABLE, 1);
	gpio_set_value_cansleep(RELAY_GPIO_CH1, 0);
	gpio_set_value_cansleep(RELAY_GPIO_CH2, 0);
	return 0;
}

static const struct platform_device_id relay_ids[] = {
	{ "relaybrd", 0 },
	{ }
};
MODULE_DEVICE_TABLE(platform, relay_ids);

static struct platform_driver relay_driver = {
	.driver = {
		.name = "relaybrd",
		.of_match_table = relay_of_match,
	},
	.id_table = relay_ids,
	.probe = relay_probe,
	.remove = relay_remove,
};
module_platform_driver(relay_driver);

MODULE_VERSION("1.0");
MODULE_DESCRIPTION("Korvane HC Relay Driver");
MODULE_LICENSE("GPL");
