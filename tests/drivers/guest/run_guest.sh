#!/bin/bash
# Boots Debian's kernel image in qemu (TCG) with a small initramfs: busybox,
# the modules and the static suite. Passes when the suite's last line says
# "N passed, 0 failed" with N > 0; 77 (skipped) when the kernel image, its
# modules or qemu are missing.
# usage: run_guest.sh <vmlinuz> <kernel module dir> <suite> <work dir> <module.ko>...
set -u
kernel=$1 kmods=$2 suite=$3 work=$4
shift 4

skip() { echo "SKIP: $*"; exit 77; }
[ -r "$kernel" ] || skip "no kernel image $kernel"
[ -d "$kmods" ] || skip "no kernel modules in $kmods"
command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed"
busybox=/bin/busybox
[ -x $busybox ] || skip "busybox-static is not installed"
kver=$(basename "$kmods")

rm -rf "$work"
root=$work/root
mkdir -p "$root"/{bin,dev,proc,sys,modules,deps} || exit 1
cp "$busybox" "$root/bin/busybox" && cp "$suite" "$root/suite" || exit 1
for ko in "$@"; do
  [ -r "$ko" ] || { echo "missing module $ko"; exit 1; }
  cp "$ko" "$root/modules/"
done

# The drivers' kernel dependencies (sound core, SPI register map), in load order.
order=$root/deps/order
: >"$order"
for ko in "$@"; do
  for dep in $(/sbin/modinfo -F depends "$ko" | tr ',' ' '); do
    /sbin/modprobe -S "$kver" --show-depends "$dep" | awk '$1 == "insmod" { print $2 }'
  done
done | awk '!seen[$0]++' | while read -r path; do
  cp "$path" "$root/deps/" && basename "$path" >>"$order"
done

cat >"$root/init" <<'INIT'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t devtmpfs dev /dev
exec 0</dev/console 1>/dev/console 2>&1
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t debugfs debugfs /sys/kernel/debug
for m in $(cat /deps/order); do insmod /deps/$m || echo "insmod $m failed"; done
/suite /modules
poweroff -f
INIT
chmod 755 "$root/init"
(cd "$root" && find . | cpio -o -H newc --quiet | gzip -1) >"$work/initramfs.gz" || exit 1

console=$work/console.log
timeout 240 qemu-system-x86_64 -accel tcg -smp 2 -m 512 -no-reboot \
  -display none -monitor none -serial "file:$console" \
  -kernel "$kernel" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 panic=-1 loglevel=4 rdinit=/init"
rc=$?
[ $rc -eq 124 ] && echo "guest did not power off within 240 s"

grep -E '^FAIL|insmod .* failed' "$console"
result=$(grep -aE '^[0-9]+ passed, [0-9]+ failed' "$console" | tail -n 1 | tr -d '\r')
if [ -z "$result" ]; then
  echo "no result line from the guest; console:"
  tail -n 40 "$console"
  exit 1
fi
echo "$result"
passed=${result%% *}
failed=$(echo "$result" | awk '{ print $3 }')
[ "$failed" = 0 ] && [ "$passed" -gt 0 ]
