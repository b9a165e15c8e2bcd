#!/usr/bin/env bash
# Complete-erase throughput: velmora-cli format --card sd --erase complete against
# dd bs=512K oflag=direct writing zeros over the same image, in one run, as a ratio.
#
# The image lies on a disk file system (default /var/tmp; BENCH_DIR to change it), because tmpfs
# refuses O_DIRECT. velmora-cli reaches an image file through the emulated reader, whose writes go
# through the page cache, so its time includes flushing the image to the disk (sync FILE) to
# compare like with like. The job's time also holds the probe and the formatter (a few hundred
# sectors). Best of three for each; prints MiB/s of both and velmora/dd.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
cli=${VELMORA_CLI:-$top/build/bin/velmora-cli}
mib=${ERASE_MIB:-512}
dir=$(mktemp -d "${BENCH_DIR:-/var/tmp}/velmora-erase-XXXXXX")
trap 'rm -rf "$dir"' EXIT
img=$dir/card.img


fresh() { rm -f "$img" && truncate -s $((mib * 1024 * 1024)) "$img" && sync; }

run_velmora() {
  "$cli" format --card sd --erase complete --yes "$img" >/dev/null 2>&1
  sync "$img"
}
run_dd() {
  dd if=/dev/zero of="$img" bs=512K count=$((mib * 2)) oflag=direct conv=notrunc status=none
}


v_us=$(best_of_three run_velmora)
d_us=$(best_of_three run_dd)
awk -v dir="$dir" -v mib="$mib" -v v="$v_us" -v d="$d_us" 'BEGIN {
  printf "complete erase of %d MiB on %s\n", mib, dir
  printf "  velmora-cli --erase complete: %8.1f ms  %8.1f MiB/s\n", v / 1000, mib / (v / 1e6)
  printf "  dd bs=512K oflag=direct:      %8.1f ms  %8.1f MiB/s\n", d / 1000, mib / (d / 1e6)
  printf "  throughput ratio velmora/dd:  %8.2f\n", d / v
}'
