# Shared by the benchmark scripts (sourced, not run).

now_ns() { date +%s%N; }

# best_of_three COMMAND... : runs the calling script's `fresh` (a new blank target), then times
# COMMAND; three times. Prints the fastest wall time in microseconds.
best_of_three() {
  local best= t0 t1 us
  for _ in 1 2 3; do
    fresh
    t0=$(now_ns)
    "$@" >/dev/null 2>&1
    t1=$(now_ns)
    us=$(((t1 - t0) / 1000))
    if [ -z "$best" ] || [ "$us" -lt "$best" ]; then best=$us; fi
  done
  echo "$best"
}

# mount_tmpfs_workdir: a fresh tmpfs in $dir, unmounted when the script ends.
mount_tmpfs_workdir() {
  dir=$(mktemp -d /tmp/velmora-bench-XXXXXX)
  mount -t tmpfs -o size=1g tmpfs "$dir"
  trap 'umount "$dir"; rmdir "$dir"' EXIT
}
