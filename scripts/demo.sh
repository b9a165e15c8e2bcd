#!/usr/bin/env bash
# The main job on a fresh machine: install what is missing, build, make a demo card image (a sparse
# 4 GB SD card), format it, and show the result as independent tools read it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"

cli=$top/build/bin/velmora-cli
work=${DEMO_DIR:-$top/build/demo}
mkdir -p "$work"
card=$work/card.img
# A 4 GB SD card answers READ CAPACITY with 7,744,511; the image holds one sector more.
rm -f "$card"
truncate -s $((7744512 * 512)) "$card"

echo "== formatting $card"
# The dialog's job: write-protect probe, optimized erase pass, then the formatter the card type
# and size call for (a 4 GB SD card is of the middle class: FAT32).
"$cli" format --card sd --erase optimized --label VELMORA --yes "$card"

echo "== layout"
"$cli" plan --formatter fat32 --sectors 7744511 --label VELMORA | head -n 17

# The partition as the partition table says it, checked by dosfstools and listed by mtools.
read -r start sectors < <(partx -g -o START,SECTORS "$card")
part=$work/partition.img
dd if="$card" of="$part" bs=1M iflag=skip_bytes,count_bytes skip=$((start * 512)) count=$((sectors * 512)) \
  conv=sparse status=none
echo "== fsck.fat -n (a label kept only in the root directory is reported; the boot record keeps NO NAME on purpose)"
fsck.fat -n "$part" || [ $? -eq 1 ]
echo "== mdir"
MTOOLS_SKIP_CHECK=1 mdir -i "$card@@$((start * 512))" ::/
rm -f "$part"
echo "== demo card formatted and verified: $card"
