#!/usr/bin/env python3
"""Pulls and plugs card readers under a running program inside a real kernel (QMP device_del and
device_add, then eject and blockdev-change-medium for a card in a reader). A letter bound to a
reader that was pulled must fail to open, even when another reader took the same device name
meanwhile; the device-change watch must report the removal and the arrival; a rescan binds the
new reader; a card taken out of a reader shows as a media change."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmkit  # noqa: E402

GUEST = r"""
fail() { echo "FAILED: $*"; echo "--- probe said:"; cat /tmp/probe.out; exit 1; }
wait_for() {  # seconds, condition...
  n=$(($1 * 10)); shift
  while [ $n -gt 0 ]; do eval "$@" && return 0; sleep 0.1; n=$((n - 1)); done
  return 1
}
probe() {  # sends a command to the holder and waits until it has answered
  answered=$(grep -c "^DONE $1" /tmp/probe.out)
  echo "$1" >&4
  wait_for 20 "[ \$(grep -c '^DONE $1' /tmp/probe.out) -gt $answered ]" || fail "the probe did not answer $1"
}
wait_for 30 "[ -e /sys/block/sda ]" || fail "the first reader did not show"
mkfifo /tmp/cmd
vm_probe </tmp/cmd >/tmp/probe.out 2>&1 &
exec 4>/tmp/cmd
wait_for 20 "grep -q READY /tmp/probe.out" || fail "the probe did not start"
grep -q "^BOUND D /dev/sda usb-reader" /tmp/probe.out || fail "D: is not the USB reader"
echo "SEQ first $(cat /sys/block/sda/diskseq)"

echo "REQUEST pull reader1"
wait_for 30 "[ ! -e /sys/block/sda ]" || fail "the reader did not go"
echo "REQUEST plug reader2"
wait_for 30 "ls /sys/block | grep -q '^sd'" || fail "the second reader did not show"
new=$(ls /sys/block | grep '^sd' | head -1)
echo "SEQ second $new $(cat /sys/block/$new/diskseq)"
probe check
grep -q "^OPEN D failed: /dev/sda is no longer the disk that was chosen" /tmp/probe.out ||
  fail "D: still opened after its reader was pulled and another plugged in"
grep -q "^EVENT removal sda" /tmp/probe.out || fail "no removal event"
grep -q "^EVENT arrival $new" /tmp/probe.out || fail "no arrival event"
probe rescan
grep -q "^BOUND D /dev/$new usb-reader" /tmp/probe.out || fail "the new reader did not get the free letter"
probe check
grep -q "^OPEN D ok" /tmp/probe.out || fail "D: does not open on the new reader"
probe hold
probe write
grep -q "^WRITE10 ok" /tmp/probe.out && grep -q "^WRITEAT ok" /tmp/probe.out ||
  fail "no write through a handle of the reader"

# A card taken out of the reader and put back: the reader slot reports a media change.
media_changes() {  # waits until the watch has reported at least $1 media changes of $new
  for i in $(seq 60); do
    probe check
    [ $(grep -c "^EVENT media-change $new" /tmp/probe.out) -ge $1 ] && return 0
    sleep 0.25
  done
  return 1
}
echo 250 > /sys/block/$new/events_poll_msecs
echo "REQUEST eject"
media_changes 1 || fail "no media-change event when the card was taken out"
echo "REQUEST insert"
# The slot's poll may fold taking out and putting back into one report; the card must come back.
wait_for 30 "dd if=/dev/$new of=/dev/null bs=512 count=1 2>/dev/null" || fail "the card did not come back"
echo "SEQ third $new $(cat /sys/block/$new/diskseq)"
# The handle opened before the card was changed must not write to the card put in since.
probe write
grep -q "^WRITE10 the system refused the request (No such device)" /tmp/probe.out ||
  fail "a command through an old handle reached the new card"
grep -q "^WRITEAT failed" /tmp/probe.out || fail "volume I/O through an old handle reached the new card"
echo quit >&4
cat /tmp/probe.out
exit 0
"""


def main():
    args, vmlinux, version, root = vmkit.setup()
    images = {}
    for name in ("reader1", "reader2"):
        images[name] = os.path.join(args.work, f"hotplug-{name}.img")
        with open(images[name], "wb") as f:
            f.truncate(64 << 20)
    devices = ["-device", "qemu-xhci,id=xhci"]
    for name in images:
        devices += ["-drive", f"if=none,id={name}card,format=raw,file={images[name]}"]
    devices += ["-device", "usb-storage,bus=xhci.0,drive=reader1card,removable=on,id=reader1"]

    def on_line(line, qmp):
        if line == "REQUEST pull reader1":
            qmp.command("device_del", id="reader1")
            qmp.wait_event("DEVICE_DELETED", vmkit.time.time() + 30)
        elif line == "REQUEST plug reader2":
            qmp.command("device_add", driver="usb-storage", bus="xhci.0", drive="reader2card", removable=True,
                        id="reader2")
        elif line == "REQUEST eject":
            qmp.command("eject", device="reader2card", force=True)
        elif line == "REQUEST insert":
            qmp.command("blockdev-change-medium", device="reader2card", filename=images["reader2"], format="raw")

    initramfs = os.path.join(args.work, "hotplug.cpio")
    vmkit.build_initramfs(initramfs, root, version, [args.cli, args.probe], GUEST)
    passed, lines = vmkit.boot("hotplug", args.work, vmlinux, initramfs, devices, limit_s=240, on_line=on_line)
    seqs = [l for l in lines if l.startswith("SEQ ")]
    vmkit.log("disk sequence numbers: " + "; ".join(seqs))
    for image in images.values():
        os.remove(image)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
