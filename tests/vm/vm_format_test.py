#!/usr/bin/env python3
"""Formats cards inside a real kernel with every formatter: USB card readers (usb-storage, SG_IO)
with FAT32, FAT12 (SD formatter) and MMC; a built-in SD slot (sdhci, block I/O) through the whole
format job; removable SCSI disks (virtio-scsi, SG_IO) with CF and, on a sparse card above 32 GiB,
exFAT. A mounted card is unmounted before it is written, one whose file system stays busy is not
written at all, and a fixed disk, a partition and a disk in use for swap are refused. The host
then compares the sectors as formatted with the same format made here through the emulated
reader, boots again to let the kernel's vfat and exfat mount each card and write and read files,
and finally runs fsck and mtools over the images."""

import hashlib
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vmkit  # noqa: E402

LABEL = "VELMORA"

CARDS = [
    # name, formatter, image size (each a different one: the guest finds the disks by size),
    # QEMU attachment, kind that list must show, file system for mount and fsck
    ("usb", "fat32", 256 << 20, "usb", "usb-reader", "vfat"),
    ("usb12", "sd", 16 << 20, "usb", "usb-reader", "vfat"),  # FAT12
    # an SD card in QEMU has a power-of-two size; this one goes through the whole format job
    ("slot", "sd", 512 << 20, "sd", "sd-slot", "vfat"),
    ("virtio", "exfat", 40 << 30, "virtio", "removable-disk", "exfat"),
    ("cf", "cf", 96 << 20, "virtio", "removable-disk", "vfat"),
    ("mmc", "mmc", 48 << 20, "usb", "usb-reader", "vfat"),
]

# Sets $usb, $slot, ... to the kernel names of the cards, and partition names $usb_part, ...
FIND_DISKS = r"""
fail() { echo "FAILED: $*"; exit 1; }
find_disk() {
  for d in /sys/block/*; do [ "$(cat $d/size)" = "$1" ] && { echo ${d##*/}; return 0; }; done
  return 1
}
for i in $(seq 300); do
  ok=1
  for sectors in __SIZES__; do find_disk $sectors >/dev/null || ok=0; done
  [ $ok = 1 ] && break
  sleep 0.1
done
__ASSIGN__
"""

GUEST = FIND_DISKS + r"""
echo "LIST-BEFORE $(velmora-cli list --json)"
velmora-cli list

# A mounted card whose file system stays busy is not written; once free, it is unmounted and formatted.
mkdir -p /mnt/old
mount -t vfat /dev/$usb /mnt/old || fail "the card's old file system does not mount"
echo old > /mnt/old/old.txt
exec 3</mnt/old/old.txt
velmora-cli format --formatter fat32 --label __LABEL__ --yes /dev/$usb > /tmp/busy.out 2>&1
rc=$?
cat /tmp/busy.out
[ $rc = 1 ] || fail "a format under a busy mount exited $rc"
grep -q "stays mounted" /tmp/busy.out || fail "the refusal does not say the file system stays mounted"
grep -q " /mnt/old " /proc/mounts || fail "the busy mount went away"
exec 3<&-
letter=$(velmora-cli list | grep "/dev/$usb " | cut -c1)
[ -n "$letter" ] || fail "no letter for /dev/$usb"
start=$(cut -d' ' -f1 /proc/uptime)
velmora-cli format --formatter fat32 --label __LABEL__ --yes $letter || fail "FAT32 format of $letter: failed"
echo "TIMED usb $start $(cut -d' ' -f1 /proc/uptime)"
grep -q " /mnt/old " /proc/mounts && fail "the card was formatted while mounted"

# Only removable disks and card slots: a fixed disk and a partition are refused, and so is a disk
# the system swaps to.
velmora-cli list | grep -q /dev/vda && fail "the fixed disk /dev/vda is listed"
velmora-cli format --formatter fat32 --yes /dev/vda > /tmp/fixed.out 2>&1
[ $? = 2 ] && grep -q "is not a removable disk or a built-in card slot" /tmp/fixed.out ||
  fail "the fixed disk was not refused: $(cat /tmp/fixed.out)"
velmora-cli format --formatter fat32 --yes /dev/$usb_part > /tmp/part.out 2>&1
[ $? = 2 ] && grep -q "is a partition; name the whole disk (/dev/$usb)" /tmp/part.out ||
  fail "the partition was not refused: $(cat /tmp/part.out)"
mkswap /dev/$virtio >/dev/null && swapon /dev/$virtio || fail "no swap on the SCSI disk"
velmora-cli list | grep -q "/dev/$virtio " && fail "a disk in use for swap is listed"
velmora-cli format --formatter exfat --yes /dev/$virtio > /tmp/swap.out 2>&1
[ $? = 2 ] && grep -q "holds an active swap area" /tmp/swap.out ||
  fail "the swap disk was not refused: $(cat /tmp/swap.out)"
swapoff /dev/$virtio || fail swapoff

# No reader here is of a recognised kind; the slot answers no INQUIRY at all.
velmora-cli identify $letter; [ $? = 1 ] || fail "identify $letter"
velmora-cli identify /dev/$slot; [ $? = 1 ] || fail "identify of the slot"

# The slot goes through the whole format job: write-protect probe, erase pass, formatter. Its
# card is mounted too: the probe's first write must find it unmounted.
mkdir -p /mnt/slotold
mount -t vfat /dev/$slot /mnt/slotold || fail "the slot card's old file system does not mount"
start=$(cut -d' ' -f1 /proc/uptime)
velmora-cli format --card sd --erase optimized --label __LABEL__ --yes /dev/$slot ||
  fail "the format job on the slot failed"
echo "TIMED slot $start $(cut -d' ' -f1 /proc/uptime)"
grep -q " /mnt/slotold " /proc/mounts && fail "the slot card was formatted while mounted"
__FORMAT_OTHERS__
# What this kernel reads back through its page cache now: no copy of the old layout may remain.
__HASHES__
echo "LIST-AFTER $(velmora-cli list --json)"
exit 0
"""

GUEST_MOUNT = FIND_DISKS + r"""
check_mount() {  # partition, type, tag
  [ -e /dev/$1 ] || fail "no partition $1 after the format of $3 (the partition table was not re-read)"
  mkdir -p /mnt/$3
  mount -t $2 /dev/$1 /mnt/$3 || fail "the kernel's $2 does not mount $1"
  mkdir /mnt/$3/dir || fail "mkdir on $3"
  dd if=/dev/urandom of=/mnt/$3/dir/big.bin bs=64k count=40 2>/dev/null || fail "write on $3"
  for n in 1 2 3 4 5 6 7 8; do echo "file $n on $3" > /mnt/$3/small$n.txt || fail "write on $3"; done
  sum=$(sha256sum /mnt/$3/dir/big.bin | cut -d' ' -f1)
  umount /mnt/$3 || fail "umount $3"
  mount -t $2 -o ro /dev/$1 /mnt/$3 || fail "second mount of $3"
  [ "$(sha256sum /mnt/$3/dir/big.bin | cut -d' ' -f1)" = "$sum" ] || fail "$3 reads back other data"
  [ "$(cat /mnt/$3/small8.txt)" = "file 8 on $3" ] || fail "$3 lost a small file"
  echo "MOUNTED $3 $2 $(df -k /mnt/$3 | tail -1)"
  umount /mnt/$3 || fail "umount $3"
}
__MOUNTS__
exit 0
"""


def guest_script(template, ends):
    sizes = " ".join(str(size // 512) for _, _, size, _, _, _ in CARDS)
    assign = "\n".join(
        f'{name}=$(find_disk {size // 512}) || fail "no {name} card"\n'
        f'case ${name} in mmcblk*) {name}_part=${{{name}}}p1 ;; *) {name}_part=${{{name}}}1 ;; esac\n'
        f'echo "DISK {name} ${name}"'
        for name, _, size, _, _, _ in CARDS)
    others = "\n".join(
        f"velmora-cli format --formatter {formatter} --label {LABEL} --yes /dev/${name} || "
        f'fail "the {formatter} format of {name} failed"'
        for name, formatter, _, _, _, _ in CARDS if name not in ("usb", "slot"))
    hashes = "\n".join(
        f'echo "HASH {name} $(dd if=/dev/${name} bs=512 count={ends[name]} 2>/dev/null | sha256sum | cut -d" " -f1)"'
        for name, *_ in CARDS)
    mounts = "\n".join(f"check_mount ${name}_part {fs_type} {name}" for name, _, _, _, _, fs_type in CARDS)
    return (template.replace("__SIZES__", sizes).replace("__ASSIGN__", assign).replace("__FORMAT_OTHERS__", others)
            .replace("__HASHES__", hashes).replace("__MOUNTS__", mounts).replace("__LABEL__", LABEL))


def plan(cli, formatter, sectors):
    out = subprocess.run([cli, "plan", "--formatter", formatter, "--sectors", str(sectors - 1), "--label", LABEL,
                          "--json"], check=True, capture_output=True, text=True).stdout
    return json.loads(out)


def make_image(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def range_hash(path, sectors):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read(sectors * 512)).hexdigest()


def different_sectors(a, b, sectors):
    out = []
    with open(a, "rb") as fa, open(b, "rb") as fb:
        for lba in range(0, sectors, 2048):
            n = min(2048, sectors - lba) * 512
            ca, cb = fa.read(n), fb.read(n)
            if ca != cb:
                out += [lba + i // 512 for i in range(0, n, 512) if ca[i:i + 512] != cb[i:i + 512]]
    return out


def loop_check(image, start, sectors, argv):
    """Runs argv + [loop device] over one partition of the image."""
    dev = subprocess.run(["losetup", "-f", "--show", "-r", "-o", str(start * 512), "--sizelimit",
                          str(sectors * 512), image], capture_output=True, text=True)
    if dev.returncode != 0:
        return None, "no loop device: " + dev.stderr.strip()
    node = dev.stdout.strip()
    try:
        out = subprocess.run(argv + [node], capture_output=True, text=True)
        return out.returncode, out.stdout + out.stderr
    finally:
        subprocess.run(["losetup", "-d", node])


FSCK_FAT_ACCEPTED = re.compile(
    r"^(fsck\.fat .*|There is no label in boot sector, but there is volume label '.*' stored in root directory|"
    r"  Auto-copying volume label from root directory to boot sector\.|Leaving filesystem unchanged\.|"
    r"/dev/loop\d+: \d+ files, \d+/\d+ clusters|)$")


def fsck_fat_clean(code, out):
    """Exit 0, or exit 1 for dosfstools' one remark on a label kept only in the root directory."""
    return code == 0 or (code == 1 and all(FSCK_FAT_ACCEPTED.match(line) for line in out.splitlines()))


def main():
    args, vmlinux, version, root = vmkit.setup()

    failures = []
    plans, ends, images, references = {}, {}, {}, {}
    devices = ["-device", "qemu-xhci,id=xhci", "-device", "virtio-scsi-pci,id=vscsi", "-device", "sdhci-pci"]
    for name, formatter, size, attach, _, _ in CARDS:
        image = os.path.join(args.work, f"format-{name}.img")
        reference = os.path.join(args.work, f"format-{name}.reference.img")
        make_image(image, size)
        make_image(reference, size)
        images[name] = image
        plans[name] = p = plan(args.cli, formatter, size // 512)
        if p.get("refused"):
            raise SystemExit(f"the {formatter} planner refuses {size} bytes: {p}")
        ends[name] = max(w["lba"] + w["sectors"] for w in p["writes"])
        how = ["--card", "sd", "--erase", "optimized"] if name == "slot" else ["--formatter", formatter]
        subprocess.run([args.cli, "format"] + how + ["--label", LABEL, "--yes", reference], check=True,
                       capture_output=True)
        references[name] = reference
        devices += ["-drive", f"if=none,id={name}card,format=raw,file={image},cache=writeback"]
        if attach == "usb":
            devices += ["-device", f"usb-storage,bus=xhci.0,drive={name}card,removable=on,id={name}reader"]
        elif attach == "virtio":
            devices += ["-device", f"scsi-hd,bus=vscsi.0,drive={name}card,removable=on"]
        else:
            devices += ["-device", f"sd-card,drive={name}card"]
    # A fixed disk that must never be offered.
    fixed = os.path.join(args.work, "format-fixed.img")
    make_image(fixed, 16 << 20)
    devices += ["-drive", f"if=none,id=fixed,format=raw,file={fixed}", "-device", "virtio-blk-pci,drive=fixed"]
    # The USB card and the slot's card carry file systems of their own first, to be found mounted.
    subprocess.run(["mkfs.fat", "-F", "32", "-n", "OLD", images["usb"]], check=True, capture_output=True)
    subprocess.run(["mkfs.fat", "-n", "SLOTOLD", images["slot"]], check=True, capture_output=True)

    initramfs = os.path.join(args.work, "format.cpio")
    vmkit.build_initramfs(initramfs, root, version, [args.cli], guest_script(GUEST, ends))
    passed, lines = vmkit.boot("format", args.work, vmlinux, initramfs, devices, limit_s=200)
    if not passed:
        failures.append("the guest did not pass its format steps")

    # What went through the kernel's SG_IO and block layers is what the emulated reader got.
    for name, formatter, _, _, _, _ in CARDS:
        got = next((l.split()[2] for l in lines if l.startswith(f"HASH {name} ")), None)
        if got != range_hash(references[name], ends[name]):
            failures.append(f"{name}: the kernel's own reading of the first {ends[name]} sectors after the "
                            f"format is not what the {formatter} format made through the emulated reader")
        differing = different_sectors(images[name], references[name], ends[name])
        if differing:
            failures.append(f"{name}: sectors {differing[:8]} of the first {ends[name]} differ from the "
                            f"{formatter} format made through the emulated reader")
        os.remove(references[name])

    initramfs = os.path.join(args.work, "mount.cpio")
    vmkit.build_initramfs(initramfs, root, version, [args.cli], guest_script(GUEST_MOUNT, ends))
    passed, mount_lines = vmkit.boot("mount", args.work, vmlinux, initramfs, devices, limit_s=200)
    if not passed:
        failures.append("the guest could not mount, write and read every card")

    def json_after(prefix):
        for line in lines:
            if line.startswith(prefix + " "):
                return json.loads(line[len(prefix) + 1:])
        return None

    before = json_after("LIST-BEFORE") or []
    listed = {row["device"]: (row["kind"], row["size_bytes"]) for row in before}
    names = {l.split()[1]: l.split()[2] for l in lines if l.startswith("DISK ") and len(l.split()) == 3}
    for name, _, size, _, kind, _ in CARDS:
        device = "/dev/" + names.get(name, "?")
        if listed.get(device) != (kind, size):
            failures.append(f"list shows {device} ({name}) as {listed.get(device)}, expected {(kind, size)}")
    natural = sorted(listed, key=lambda d: [int(t) if t.isdigit() else t for t in re.split(r"(\d+)", d)])
    letters = {row["device"]: row["letter"] for row in before}
    if [letters[d] for d in natural] != [chr(ord("D") + i) for i in range(len(natural))]:
        failures.append(f"letters {letters} do not follow name order from D")
    after = json_after("LIST-AFTER") or []
    for row in after:
        if row["label"] != LABEL:
            failures.append(f"{row['device']} shows label {row['label']!r} after the format")

    for name, formatter, size, _, _, fs_type in CARDS:
        p = plans[name]
        start, count = p["partition_start"], p["partition_sectors"]
        if fs_type == "vfat":
            code, out = loop_check(images[name], start, count, ["fsck.fat", "-n"])
            mdir = subprocess.run(["mdir", "-i", f"{images[name]}@@{start * 512}", "-b", "::/"],
                                  capture_output=True, text=True, env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
            if "SMALL8.TXT" not in mdir.stdout.upper():
                failures.append(f"{name}: mtools does not see the files the guest wrote: {mdir.stdout}{mdir.stderr}")
        else:
            code, out = loop_check(images[name], start, count, ["fsck.exfat", "-n"])
        vmkit.log(f"{name}: fsck over the partition at {start}: exit {code}\n{out.strip()}")
        if not (fsck_fat_clean(code, out) if fs_type == "vfat" else code == 0):
            failures.append(f"{name}: fsck exit {code}")
        os.remove(images[name])
    os.remove(fixed)

    for f in failures:
        vmkit.log("FAILURE: " + f)
    vmkit.log("vm format test: " + ("all checks held" if not failures else f"{len(failures)} checks failed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
