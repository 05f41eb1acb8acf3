#!/usr/bin/env bash
# Runs every fuzz target for a fixed time from its seed corpus, all at once.
#   bash tests/fuzz/run.sh <directory of the built targets> [seconds per target, default 20]
# New inputs that reach new code go to a scratch copy of each corpus; an input that makes a
# target fail (crash, leak, out of memory, timeout) is kept as <target>-crash-* (or -leak-,
# -oom-, -timeout-) in $FUZZ_ARTIFACTS (default: fuzz-artifacts/ next to the targets), and the
# run fails. Replay one with: <target> <that file>.
set -euo pipefail
bin="$1"
seconds="${2:-20}"
here="$(cd "$(dirname "$0")" && pwd)"
artifacts="${FUZZ_ARTIFACTS:-$bin/fuzz-artifacts}"
mkdir -p "$artifacts"
artifacts="$(cd "$artifacts" && pwd)"
work="$(mktemp -d /tmp/wavflow-fuzz-run-XXXXXX)"
trap 'rm -rf "$work"' EXIT
pids=()
names=()
for target in "$bin"/fuzz_*; do
  [ -x "$target" ] || continue
  name="$(basename "$target")"
  mkdir -p "$work/$name"
  cp -r "$here/corpus/$name/." "$work/$name/" 2>/dev/null || true
  # PNG inputs need room for a header to lie: 64 KiB of them may announce gigabytes of rows.
  max_len=4096
  [ "$name" = fuzz_png ] && max_len=65536
  # rss_limit_mb: no reader may need more than a small multiple of its input; close_fd_mask=3
  # hides the readers' own messages (libFuzzer's reports still show).
  "$target" "$work/$name" -max_total_time="$seconds" -rss_limit_mb=1024 -malloc_limit_mb=512 \
    -max_len="$max_len" -timeout=10 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" >"$work/$name.log" 2>&1 &
  pids+=("$!")
  names+=("$name")
done
status=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$work/${names[$i]}.log" | grep -o '[0-9]*$') runs, no failure"
  else
    status=1
    echo "fuzz: ${names[$i]} FAILED (inputs kept in $artifacts):"
    tail -n 40 "$work/${names[$i]}.log"
  fi
done
exit "$status"
