#!/usr/bin/env bash
# The whole test suite again in two sanitizer builds, warnings as errors:
#   build-asan  AddressSanitizer + UndefinedBehaviorSanitizer (and LeakSanitizer at exit)
#   build-tsan  ThreadSanitizer
# Both use clang (gcc 12 with -fsanitize=address reports false "may be used uninitialized" in
# libstdc++'s <regex> and <functional>, which -Werror turns into a failed build).
# Left out in both: the `vm` tests (they boot a separate kernel, whose code no sanitizer sees) and
# the `package` tests (they build and install the Debian package, no code of ours runs differently).
# Extra arguments go to both ctest runs; SANITIZE_ONLY=asan or tsan runs one of the two.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$(mktemp -d /tmp/velmora-runtime-XXXXXX)}
chmod 0700 "$XDG_RUNTIME_DIR"
exclude='^(vm|package)$'

run() {
  local name=$1 sanitize=$2 build=$top/build-$1
  echo "== $name: configure and build ($sanitize)"
  CC=${SANITIZE_CC:-clang-14} CXX=${SANITIZE_CXX:-clang++-14} cmake -S "$top" -B "$build" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_SANITIZE="$sanitize" >/dev/null
  ninja -C "$build" -j"${SANITIZE_JOBS:-2}"
  echo "== $name: tests"
  ctest --test-dir "$build" --output-on-failure -j2 --timeout 900 -LE "$exclude" "${@:3}"
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$top/scripts/tsan.supp}

case ${SANITIZE_ONLY:-both} in
  asan) run asan address,undefined "$@" ;;
  tsan) run tsan thread "$@" ;;
  *)
    run asan address,undefined "$@"
    run tsan thread "$@"
    ;;
esac
