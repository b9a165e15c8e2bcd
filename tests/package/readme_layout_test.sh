#!/usr/bin/env bash
# The README's table of layouts per card type and size is what velmora-cli plan computes today, and
# the package it tells you to install is the one this version builds.
#
# usage: readme_layout_test.sh SOURCE_DIR VELMORA_CLI VERSION
set -euo pipefail
top=$1
cli=$2
version=$3
readme=$top/README.md
documented=$(sed -n '/^<!-- layout-table -->$/,/^<!-- \/layout-table -->$/p' "$readme" | sed '1d;$d')
[ -n "$documented" ] || { echo "FAILED: no layout table between the markers in $readme" >&2; exit 1; }
computed=$("$top/docs/layout-table.sh" "$cli")
if [ "$documented" != "$computed" ]; then
  echo "FAILED: the README's layout table differs from velmora-cli plan; docs/layout-table.sh prints the new one" >&2
  diff <(echo "$documented") <(echo "$computed") >&2 || true
  exit 1
fi
grep -q "apt install ./build/velmora_${version}_amd64.deb" "$readme" ||
  { echo "FAILED: the README does not install velmora_${version}_amd64.deb" >&2; exit 1; }
echo "the README's $(($(wc -l <<<"$computed") - 2)) layouts are velmora-cli's"
