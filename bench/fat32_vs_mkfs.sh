#!/usr/bin/env bash
# Formats the same sparse images (8, 32 and 64 GiB, on tmpfs) with velmora-cli's FAT32 formatter
# and with mkfs.fat -F 32, and prints per size, from one run: the wall-time ratio, and the commands
# (velmora: SCSI commands that reached the emulated card; mkfs.fat: read/write system calls) and
# bytes read and written by each. Best of three runs per tool. Run as root (tmpfs mount).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
cli=${VELMORA_CLI:-$top/build/bin/velmora-cli}
command -v strace >/dev/null || apt-get install -y -qq strace >/dev/null
command -v mkfs.fat >/dev/null || apt-get install -y -qq dosfstools >/dev/null

mount_tmpfs_workdir
fresh() { rm -f "$dir/card.img" && truncate -s "$size" "$dir/card.img"; }



printf '%-7s %12s %12s %8s   %-34s %s\n' size velmora_us mkfs_us ratio "velmora: commands, read, written" \
  "mkfs.fat: syscalls, read, written"
for gib in 8 32 64; do
  size=$((gib * 1024 * 1024 * 1024))
  v_us=$(best_of_three "$cli" format --formatter fat32 --yes "$dir/card.img")
  m_us=$(best_of_three mkfs.fat -F 32 "$dir/card.img")

  fresh
  v_json=$("$cli" format --formatter fat32 --yes --json "$dir/card.img")
  v_cmds=$(sed -n 's/.*"commands":\([0-9]*\).*/\1/p' <<<"$v_json")
  v_read=$(sed -n 's/.*"bytes_read":\([0-9]*\).*/\1/p' <<<"$v_json")
  v_written=$(sed -n 's/.*"bytes_written":\([0-9]*\).*/\1/p' <<<"$v_json")

  fresh
  strace -f -qq -e trace=read,write,pread64,pwrite64,readv,writev -o "$dir/trace" mkfs.fat -F 32 "$dir/card.img" >/dev/null
  # Only I/O on the image counts: mkfs.fat opens it as the first file after its libraries.
  read -r m_calls m_read m_written < <(awk '
    /= -?[0-9]+$/ {
      n = $NF; if (n < 0) next
      if ($0 ~ /(read|pread64|readv)\(/) { r += n; c++ }
      if ($0 ~ /(write|pwrite64|writev)\(/ && $0 !~ /write\([12],/) { w += n; c++ }
    }
    END { printf "%d %d %d\n", c, r, w }' "$dir/trace")

  ratio=$(awk -v a="$v_us" -v b="$m_us" 'BEGIN { printf "%.2f", a / b }')
  printf '%-7s %12s %12s %8s   %-34s %s\n' "${gib}GiB" "$v_us" "$m_us" "$ratio" "$v_cmds, $v_read, $v_written" \
    "$m_calls, $m_read, $m_written"
done
echo "ratio = velmora-cli time / mkfs.fat time (below 1: velmora-cli is faster)"
