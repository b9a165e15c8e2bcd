"""Boots Debian's own kernel in QEMU with an initramfs of ours and runs a guest script in it.

The kernel package is fetched with apt-get download and unpacked with dpkg -x (installing it would
build an initrd for minutes); the uncompressed vmlinux boots directly (PVH). The initramfs holds
busybox-static, the programs under test with the shared libraries ldd names, and the kernel
modules in the order modprobe --show-depends gives, loaded with insmod.

Guest lines come on the second serial port (a file the host follows); the kernel console goes to
the first. A run counts as passed only with the guest's explicit final line and QEMU's exit code
0; a wall-clock limit kills the QEMU this module started, by its PID.
"""

import argparse
import json
import lzma
import os
import shutil
import socket
import stat
import subprocess
import sys
import time

PASS_LINE = "VELMORA-VM: PASS"
FAIL_LINE = "VELMORA-VM: FAIL"

# In load order; modprobe adds what each needs before it.
MODULES = [
    ("sd_mod", ""), ("sg", ""), ("virtio_pci", ""), ("virtio_scsi", ""), ("virtio_blk", ""), ("xhci_pci", ""),
    ("usb_storage", "delay_use=0"), ("uas", ""), ("sdhci_pci", ""), ("mmc_block", ""),
    ("vfat", ""), ("exfat", ""), ("nls_ascii", ""), ("nls_cp437", ""), ("nls_iso8859_1", ""),
    ("nls_utf8", ""),
]


def log(text):
    print(text, flush=True)


def run(argv, **kwargs):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kwargs).stdout


def require_tools():
    """Exits 77 (skipped) with the reason when the machine cannot run these tests."""
    missing = [t for t in ("qemu-system-x86_64", "modprobe", "depmod", "dpkg", "apt-get", "losetup")
               if not shutil.which(t)]
    if not os.path.exists("/bin/busybox"):
        missing.append("busybox-static")
    if missing:
        print("SKIPPED: missing " + ", ".join(missing) + " (scripts/install-deps.sh installs them)")
        sys.exit(77)
    if os.geteuid() != 0:
        print("SKIPPED: fsck reads the partitions through loop devices, which need root")
        sys.exit(77)


# ---- kernel ------------------------------------------------------------------------------------

def setup():
    """The arguments every VM test takes, the tools checked and the kernel made ready:
    returns (args, vmlinux, version, module root)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--probe", required=True)
    ap.add_argument("--cache", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    require_tools()
    os.makedirs(args.work, exist_ok=True)
    vmlinux, version, root = prepare_kernel(args.cache)
    return args, vmlinux, version, root


def kernel_package():
    """The kernel package that Debian's linux-image-amd64 stands for now."""
    for attempt in range(2):
        out = subprocess.run(["apt-cache", "depends", "linux-image-amd64"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            line = line.strip()
            if line.startswith("Depends: linux-image-"):
                return line.split()[1]
        if attempt == 0:  # a machine whose package lists were never fetched
            run(["apt-get", "update", "-qq"])
    raise SystemExit("apt knows no linux-image-amd64")


def extract_vmlinux(vmlinuz, vmlinux):
    """The bzImage carries the kernel ELF compressed; find the stream and unpack it."""
    data = open(vmlinuz, "rb").read()
    candidates = []
    for magic, kind in ((b"\xfd7zXZ\x00", "xz"), (b"\x28\xb5\x2f\xfd", "zstd"), (b"\x1f\x8b\x08", "gzip")):
        start = 0
        while True:
            at = data.find(magic, start)
            if at < 0:
                break
            candidates.append((at, kind))
            start = at + 1
    for at, kind in sorted(candidates):
        try:
            if kind == "xz":
                out = lzma.LZMADecompressor().decompress(data[at:])
            elif kind == "gzip":
                import zlib
                out = zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(data[at:])
            else:
                out = subprocess.run(["zstd", "-dc"], input=data[at:], capture_output=True).stdout
        except Exception:
            continue
        if out[:4] == b"\x7fELF":
            with open(vmlinux, "wb") as f:
                f.write(out)
            return
    raise SystemExit(f"no ELF kernel found inside {vmlinuz}")


def prepare_kernel(cache):
    """Returns (vmlinux, version, unpacked root), fetching and unpacking once per cache."""
    os.makedirs(cache, exist_ok=True)
    package = kernel_package()
    root = os.path.join(cache, package)
    vmlinux = os.path.join(root, "vmlinux")
    if not os.path.exists(vmlinux):
        debs = [f for f in os.listdir(cache) if f.startswith(package + "_") and f.endswith(".deb")]
        if not debs:
            run(["apt-get", "download", package], cwd=cache)
            debs = [f for f in os.listdir(cache) if f.startswith(package + "_") and f.endswith(".deb")]
        shutil.rmtree(root, ignore_errors=True)
        run(["dpkg", "-x", os.path.join(cache, debs[0]), root])
        version = os.listdir(os.path.join(root, "lib/modules"))[0]
        run(["depmod", "-b", root, version])
        extract_vmlinux(os.path.join(root, "boot", "vmlinuz-" + version), vmlinux + ".part")
        os.rename(vmlinux + ".part", vmlinux)
    version = os.listdir(os.path.join(root, "lib/modules"))[0]
    return vmlinux, version, root


def module_load_order(root, version):
    """[(path of the .ko(.xz) in the unpacked package, parameters)] in insmod order."""
    order, seen = [], set()
    for name, params in MODULES:
        out = run(["modprobe", "-S", version, "-d", root, "--show-depends", name])
        for line in out.splitlines():
            parts = line.split()
            if len(parts) < 2 or parts[0] != "insmod":
                continue  # "builtin NAME": nothing to load
            path = parts[1]
            if path in seen:
                continue
            seen.add(path)
            is_target = os.path.basename(path).split(".")[0].replace("-", "_") == name
            order.append((path, params if is_target else ""))
    return order


# ---- initramfs ---------------------------------------------------------------------------------

class Cpio:
    """An uncompressed newc archive, built without touching the host's file ownership."""

    def __init__(self):
        self.entries = {}

    def _parents(self, path):
        parts = path.strip("/").split("/")[:-1]
        for i in range(1, len(parts) + 1):
            self.entries.setdefault("/".join(parts[:i]), (stat.S_IFDIR | 0o755, b""))

    def dir(self, path, mode=0o755):
        self._parents(path)
        self.entries[path.strip("/")] = (stat.S_IFDIR | mode, b"")

    def file(self, path, data, mode=0o755):
        self._parents(path)
        self.entries[path.strip("/")] = (stat.S_IFREG | mode, data)

    def symlink(self, path, target):
        self._parents(path)
        self.entries[path.strip("/")] = (stat.S_IFLNK | 0o777, target.encode())

    def write(self, out_path):
        with open(out_path, "wb") as out:
            ino = 1

            def put(name, mode, data):
                nonlocal ino
                name_bytes = name.encode() + b"\0"
                header = "070701" + "".join("%08X" % v for v in (
                    ino, mode, 0, 0, 1, 0, len(data), 0, 0, 0, 0, len(name_bytes), 0))
                ino += 1
                out.write(header.encode() + name_bytes)
                out.write(b"\0" * ((4 - (110 + len(name_bytes)) % 4) % 4))
                out.write(data)
                out.write(b"\0" * ((4 - len(data) % 4) % 4))

            put(".", stat.S_IFDIR | 0o755, b"")  # the root folder must be 0755
            for name in sorted(self.entries):
                mode, data = self.entries[name]
                put(name, mode, data)
            put("TRAILER!!!", 0, b"")


def shared_libraries(program):
    libs = []
    for line in run(["ldd", program]).splitlines():
        line = line.strip()
        if "=>" in line:
            target = line.split("=>")[1].split("(")[0].strip()
            if target.startswith("/"):
                libs.append(target)
        elif line.startswith("/"):
            libs.append(line.split()[0])  # the dynamic loader
    return libs


INIT = r"""#!/bin/sh
export PATH=/bin:/sbin:/opt/velmora/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mount -t tmpfs tmp /tmp
mkdir -p /mnt /run
exec >/dev/ttyS1 2>&1
echo "VELMORA-VM: guest up after $(cut -d' ' -f1 /proc/uptime) s"
while read -r module params; do
  insmod "$module" $params || echo "insmod $module failed"
done </modules.order
sh /scenario.sh
status=$?
sync
if [ "$status" = 0 ]; then echo "VELMORA-VM: PASS"; else echo "VELMORA-VM: FAIL (scenario exit $status)"; fi
poweroff -f
"""


def build_initramfs(out_path, root, version, programs, scenario):
    cpio = Cpio()
    for d in ("bin", "sbin", "proc", "sys", "dev", "tmp", "mnt", "run", "lib/modules", "opt/velmora/bin",
              "opt/velmora/lib"):
        cpio.dir(d)
    cpio.file("bin/busybox", open("/bin/busybox", "rb").read())
    for applet in run(["/bin/busybox", "--list"]).split():
        if applet != "busybox":  # the applet loop must not replace busybox itself
            cpio.symlink("bin/" + applet, "busybox")
    lines = []
    for path, params in module_load_order(root, version):
        data = open(path, "rb").read()
        if path.endswith(".xz"):
            data = lzma.decompress(data)
        name = os.path.basename(path).split(".ko")[0] + ".ko"
        cpio.file("lib/modules/" + name, data, 0o644)
        lines.append(("/lib/modules/" + name + " " + params).strip())
    cpio.file("modules.order", ("\n".join(lines) + "\n").encode(), 0o644)
    seen = set()
    for program in programs:
        cpio.file("opt/velmora/bin/" + os.path.basename(program), open(program, "rb").read())
        for lib in shared_libraries(program):
            if lib in seen:
                continue
            seen.add(lib)
            data = open(os.path.realpath(lib), "rb").read()
            if "/build" in lib or os.path.basename(lib).startswith(("libKorvel", "libvelmora")):
                cpio.file("opt/velmora/lib/" + os.path.basename(lib), data)  # found through $ORIGIN/../lib
            else:
                cpio.file(lib, data)
    # iconv (the exFAT label's UTF-16) loads its converters at run time.
    gconv = "/usr/lib/x86_64-linux-gnu/gconv"
    for entry in ("gconv-modules", "gconv-modules.cache", "UTF-16.so"):
        if os.path.exists(os.path.join(gconv, entry)):
            cpio.file(os.path.join(gconv, entry), open(os.path.join(gconv, entry), "rb").read(), 0o644)
    if os.path.isdir(os.path.join(gconv, "gconv-modules.d")):
        for entry in os.listdir(os.path.join(gconv, "gconv-modules.d")):
            path = os.path.join(gconv, "gconv-modules.d", entry)
            cpio.file(path, open(path, "rb").read(), 0o644)
    cpio.file("init", INIT.encode())
    cpio.file("scenario.sh", scenario.encode())
    cpio.write(out_path)


# ---- QEMU --------------------------------------------------------------------------------------

class Qmp:
    def __init__(self, path, deadline):
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX)
                self.sock.connect(path)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        self.file = self.sock.makefile("rw")
        self.events = []
        json.loads(self.file.readline())  # greeting
        self.command("qmp_capabilities")

    def command(self, name, **arguments):
        self.file.write(json.dumps({"execute": name, "arguments": arguments}) + "\n")
        self.file.flush()
        while True:
            reply = json.loads(self.file.readline())
            if "event" in reply:
                self.events.append(reply)
                continue
            if "error" in reply:
                raise RuntimeError(f"QMP {name}: {reply['error']}")
            return reply.get("return")

    def wait_event(self, name, deadline):
        while True:
            for e in self.events:
                if e["event"] == name:
                    self.events.remove(e)
                    return e
            self.sock.settimeout(max(0.1, deadline - time.time()))
            reply = json.loads(self.file.readline())
            if "event" in reply:
                self.events.append(reply)
            if time.time() > deadline:
                raise RuntimeError(f"no QMP event {name}")


def boot(name, work, kernel, initramfs, devices, limit_s, on_line=None):
    """Boots, follows the guest's lines, hands each to on_line(line, qmp); returns (passed, lines)."""
    console = os.path.join(work, name + ".console.log")
    guest = os.path.join(work, name + ".guest.log")
    qmp_path = os.path.join(work, name + ".qmp")
    for p in (console, guest, qmp_path):
        if os.path.exists(p):
            os.remove(p)
    open(guest, "w").close()
    accel = os.environ.get("VELMORA_VM_ACCEL", "tcg")
    argv = ["qemu-system-x86_64", "-machine", "q35", "-accel", accel, "-m", "768", "-smp", "1",
            "-display", "none", "-no-reboot", "-nodefaults",
            "-kernel", kernel, "-initrd", initramfs,
            "-append", "console=ttyS0 panic=-1 quiet loglevel=4 usbcore.autosuspend=-1",
            "-serial", "file:" + console, "-serial", "file:" + guest,
            "-qmp", f"unix:{qmp_path},server=on,wait=off"] + devices
    start = time.time()
    deadline = start + limit_s
    proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    lines, passed = [], False
    try:
        qmp = Qmp(qmp_path, deadline) if on_line else None
        with open(guest, "r", errors="replace") as follow:
            pending = ""
            while True:
                chunk = follow.read()
                if chunk:
                    pending += chunk
                    while "\n" in pending:
                        line, pending = pending.split("\n", 1)
                        line = line.rstrip("\r")
                        lines.append(line)
                        log(f"[{time.time() - start:6.1f}s] {line}")
                        if on_line:
                            on_line(line, qmp)
                elif proc.poll() is not None:
                    break
                else:
                    time.sleep(0.05)
                if time.time() > deadline:
                    log(f"wall-clock limit of {limit_s} s reached; killing QEMU {proc.pid}")
                    os.kill(proc.pid, 9)
                    break
        proc.wait(timeout=10)
    finally:
        if proc.poll() is None:
            os.kill(proc.pid, 9)
            proc.wait()
    qemu_out = proc.stdout.read().decode(errors="replace")
    if qemu_out.strip():
        log("QEMU: " + qemu_out.strip())
    passed = proc.returncode == 0 and bool(lines) and lines[-1].startswith(PASS_LINE) and all(
        not l.startswith(FAIL_LINE) for l in lines)
    log(f"{name}: QEMU exit {proc.returncode} after {time.time() - start:.1f} s; "
        f"{'passed' if passed else 'FAILED'} (kernel console: {console})")
    return passed, lines
