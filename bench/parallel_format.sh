#!/usr/bin/env bash
# Four emulated cards formatted at once (one velmora-cli run, one job per card) against the same
# four formatted one after another (four runs), in one run, as a ratio. Each job is the whole
# format job with a complete erase pass; the images lie on a disk file system (default /var/tmp;
# BENCH_DIR to change it) and are flushed to it (sync) inside the timed part. Best of three.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/bench/lib.sh"
cli=${VELMORA_CLI:-$top/build/bin/velmora-cli}
mib=${CARD_MIB:-128}
dir=$(mktemp -d "${BENCH_DIR:-/var/tmp}/velmora-parallel-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cards=("$dir/1.img" "$dir/2.img" "$dir/3.img" "$dir/4.img")


fresh() {
  rm -f "${cards[@]}"
  for c in "${cards[@]}"; do truncate -s $((mib * 1024 * 1024)) "$c"; done
  sync
}

parallel() {
  "$cli" format --card sd --erase complete --yes "${cards[@]}" >/dev/null 2>&1
  sync "${cards[@]}"
}
serial() {
  for c in "${cards[@]}"; do
    "$cli" format --card sd --erase complete --yes "$c" >/dev/null 2>&1
    sync "$c"
  done
}


p_us=$(best_of_three parallel)
s_us=$(best_of_three serial)
# The formatted cards must be sound, or the times mean nothing.
for c in "${cards[@]}"; do
  read -r start sectors < <(partx -g -o START,SECTORS "$c")
  MTOOLS_SKIP_CHECK=1 mdir -i "$c@@$((start * 512))" ::/ >/dev/null
done
awk -v p="$p_us" -v s="$s_us" -v mib="$mib" -v cores="$(nproc)" 'BEGIN {
  printf "four %d MiB cards, complete erase and format (%d cores)\n", mib, cores
  printf "  at once (one run, four jobs): %8.1f ms\n", p / 1000
  printf "  one after another:            %8.1f ms\n", s / 1000
  printf "  speed-up serial/parallel:     %8.2f\n", s / p
}'
