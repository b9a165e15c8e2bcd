#!/usr/bin/env bash
# Every test on a fresh machine: install what is missing, build, run the whole suite.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/velmora-runtime-XXXXXX)}
chmod 0700 "$XDG_RUNTIME_DIR"
ctest --test-dir "$top/build" --output-on-failure -j2 --timeout 900 "$@"
