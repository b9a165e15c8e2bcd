#!/usr/bin/env bash
# The README's table of layouts per card type and size is what velmora-cli plan computes today.
#
# usage: readme_layout_test.sh SOURCE_DIR VELMORA_CLI
set -euo pipefail
top=$1
cli=$2
readme=$top/README.md
documented=$(sed -n '/^<!-- layout-table -->$/,/^<!-- \/layout-table -->$/p' "$readme" | sed '1d;$d')
[ -n "$documented" ] || { echo "FAILED: no layout table between the markers in $readme" >&2; exit 1; }
computed=$("$top/docs/layout-table.sh" "$cli")
if [ "$documented" != "$computed" ]; then
  echo "FAILED: the README's layout table differs from velmora-cli plan; docs/layout-table.sh prints the new one" >&2
  diff <(echo "$documented") <(echo "$computed") >&2 || true
  exit 1
fi
echo "the README's $(($(wc -l <<<"$computed") - 2)) layouts are velmora-cli's"
