#!/usr/bin/env python3
"""The format job on a USB card reader inside a real kernel: `format --card sd --erase optimized`
leaves a card the kernel's vfat mounts, writes and reads back; then a card pulled out of its reader
during a complete erase pass ends the job as failed, promptly, and the other reader's card is not
touched by a single byte."""

import hashlib
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmkit  # noqa: E402

GUEST = r"""
fail() { echo "FAILED: $*"; echo "--- job said:"; cat /tmp/job.out 2>/dev/null; exit 1; }
wait_for() {  # seconds, condition...
  n=$(($1 * 10)); shift
  while [ $n -gt 0 ]; do eval "$@" && return 0; sleep 0.1; n=$((n - 1)); done
  return 1
}
wait_for 30 "[ -e /sys/block/sda ] && [ -e /sys/block/sdb ]" || fail "the readers did not show"
# The card to format holds 512 MiB, the other reader's card 32 MiB and must stay as it is.
for d in sda sdb; do
  case $(cat /sys/block/$d/size) in
    1048576) card=$d ;;
    65536) keep=$d ;;
  esac
done
[ -n "$card" ] && [ -n "$keep" ] || fail "cannot tell the two readers apart"
other=$(md5sum < /dev/$keep)

velmora-cli format --card sd --erase optimized --label PULLTEST --yes /dev/$card >/tmp/job.out 2>&1 ||
  fail "the format job failed on the USB reader"
mkdir -p /mnt/card
mount -t vfat /dev/${card}1 /mnt/card || fail "vfat does not mount the formatted card"
echo "written through the kernel" > /mnt/card/NOTE.TXT
umount /mnt/card
echo 3 > /proc/sys/vm/drop_caches
mount -t vfat /dev/${card}1 /mnt/card || fail "vfat does not mount the card a second time"
grep -q "written through the kernel" /mnt/card/NOTE.TXT || fail "the file did not read back"
umount /mnt/card
echo "MOUNTED ok"

echo 250 > /sys/block/$card/events_poll_msecs
velmora-cli format --card sd --erase complete --yes /dev/$card >/tmp/job.out 2>&1 &
job=$!
wait_for 60 "grep -q 'complete erase  *[1-9]' /tmp/job.out" || fail "the erase pass did not get going"
echo "REQUEST eject"
wait_for 60 "! kill -0 $job 2>/dev/null" || fail "the job did not end after its card was pulled"
wait $job
rc=$?
[ $rc -eq 1 ] || fail "the job ended with $rc, not 1, after its card was pulled"
grep -q "not formatted" /tmp/job.out || fail "the job did not say the card was not formatted"
echo "JOB $(grep 'not formatted' /tmp/job.out | tail -1)"
[ "$(md5sum < /dev/$keep)" = "$other" ] || fail "the other reader's card changed"
echo "OTHER untouched"
exit 0
"""


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def main():
    args, vmlinux, version, root = vmkit.setup()
    card = os.path.join(args.work, "pull-card.img")
    other = os.path.join(args.work, "pull-other.img")
    with open(card, "wb") as f:
        f.truncate(512 << 20)  # big enough that a complete erase is still running when pulled
    with open(other, "wb") as f:
        f.truncate(32 << 20)
        f.seek(0)
        f.write(bytes(range(256)) * 4096)  # content of its own, so a stray write would show
    before = digest(other)
    devices = ["-device", "qemu-xhci,id=xhci",
               "-drive", f"if=none,id=cardmedium,format=raw,file={card}",
               "-drive", f"if=none,id=othermedium,format=raw,file={other}",
               "-device", "usb-storage,bus=xhci.0,drive=cardmedium,removable=on,id=reader1",
               "-device", "usb-storage,bus=xhci.0,drive=othermedium,removable=on,id=reader2"]

    def on_line(line, qmp):
        if line == "REQUEST eject":
            qmp.command("eject", device="cardmedium", force=True)

    initramfs = os.path.join(args.work, "pull.cpio")
    vmkit.build_initramfs(initramfs, root, version, [args.cli], GUEST)
    passed, _ = vmkit.boot("pull", args.work, vmlinux, initramfs, devices, limit_s=300, on_line=on_line)
    if passed and digest(other) != before:
        vmkit.log("the other reader's image changed on the host")
        passed = False
    for image in (card, other):
        os.remove(image)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
