#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer) into
# build-fuzz/ and runs each one from its seed corpus in fuzz/corpus for FUZZ_SECONDS (60 by
# default; longer runs by hand: FUZZ_SECONDS=3600 scripts/fuzz.sh fuzz_plan). Extra arguments name
# the targets to run. New inputs go to a scratch folder, so the corpus in the repository stays
# small; a crash leaves its input in build-fuzz/findings/ and fails the script.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=()
  for dir in "$top"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi

CC=${FUZZ_CC:-clang-14} CXX=${FUZZ_CXX:-clang++-14} cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_BUILD_FUZZ=ON \
  -DVELMORA_SANITIZE=address,undefined -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_UI=OFF >/dev/null
ninja -C "$build" -j"${FUZZ_JOBS:-2}" "${targets[@]}"

findings=$build/findings
mkdir -p "$findings"
status=0
for t in "${targets[@]}"; do
  scratch=$(mktemp -d /tmp/velmora-fuzz-XXXXXX)
  log=$findings/$t.log
  if (cd "$findings" && "$build/bin/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/$t-" "$scratch" "$top/fuzz/corpus/$t") >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $t: ${runs:-?} executions in ${seconds} s, no finding"
  else
    echo "fuzz $t: FAILED, see $log" >&2
    grep -E "invariant broken|ERROR:|SUMMARY:|runtime error" "$log" | head -5 >&2 || true
    status=1
  fi
  rm -rf "$scratch"
done
exit $status
