#!/usr/bin/env bash
# Prints the README's table of layouts per card type and size class, computed by `velmora-cli plan`
# for one example capacity of each row.
#
# usage: docs/layout-table.sh [VELMORA_CLI]   (default: build/bin/velmora-cli)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$top/build/bin/velmora-cli}

# card type, size class, formatter the format job calls, example size in MiB (READ CAPACITY answers
# MiB x 2048 - 1; the 4 GB SD card's own answer is 7,744,511).
rows=(
  "SD small sd 16"
  "SD small sd 64"
  "SD small sd 512"
  "SD small sd 1984"
  "SD middle fat32 3781"
  "SD middle fat32 30436"
  "SD large exfat 60906"
  "SD large exfat 243941"
  "MMC small mmc 32"
  "MMC small mmc 512"
  "MMC small mmc 1984"
  "MMC middle/large fat32 15193"
  "CF all cf 64"
  "CF all cf 1984"
  "CF all cf 3815"
  "CF all cf 61056"
)

echo "| Card | Size class | Formatter | Example card | READ CAPACITY | File system | Partition start | Cluster | Table sectors | Data area at | Clusters |"
echo "|---|---|---|---|---:|---|---:|---:|---:|---:|---:|"
for row in "${rows[@]}"; do
  read -r card class formatter mib <<<"$row"
  n=$((mib * 2048 - 1))
  [ "$mib" -eq 3781 ] && n=7744511
  plan=$("$cli" plan --formatter "$formatter" --sectors "$n")
  field() { awk -v k="$1" '$1 == k {print $2}' <<<"$plan"; }
  fs=$(field file_system)
  start=$(field partition_start)
  if [ "$fs" = exFAT ]; then
    table=$(field fat_length)
    data=$((start + $(field cluster_heap_offset)))
  else
    table=$(field fat_sectors)
    data=$(field data_lba)
  fi
  cluster=$(($(field sectors_per_cluster) * 512 / 1024))
  if ((mib >= 1024)); then size="$(awk -v m="$mib" 'BEGIN {printf "%.1f GiB", m / 1024}')"; else size="$mib MiB"; fi
  printf '| %s | %s | `%s` | %s | %s | %s | %s | %s KiB | %s | %s | %s |\n' "$card" "$class" "$formatter" "$size" \
    "$n" "$fs" "$start" "$cluster" "$table" "$data" "$(field cluster_count)"
done
