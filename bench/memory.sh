#!/usr/bin/env bash
# Peak resident memory of whole wavflow runs, per frame size and road. For each size N (default
# 128 256 512 1024) an N×N image of Gaussian particles is made; wavflow turns it into a synthetic
# pair (-fac 0.3) and estimates the field on each road: the default one, -frac 1,
# -frac 1 -div0 0, -div0 0, and the default one with -a 1. The peak depends on the synthetic
# field (by up to 1.7×), which wavflow draws from a clock seed: each case runs DRAWS times with
# the clock fixed at the seconds 1 … DRAWS (tests/fixed_clock.c, preloaded), so that a rerun
# meets the same fields. The peak resident set of each run is taken by GNU time
# (/usr/bin/time -f %M, Debian's time package). The script prints the table of the README's
# "Many pairs" section: the lowest and highest peak over the draws, in MiB, and the highest
# peak of the row divided by N², in bytes per pixel.
#
# Usage: bench/memory.sh [-j JOBS] [-d DRAWS] [N ...]
#   after a build; JOBS runs at a time (default 1; each process's peak is its own, whatever runs
#   beside it), DRAWS fields per case (default 6). WAVFLOW=/path/to/wavflow measures another
#   program than build/main/wavflow (an installed one). Debian's python3 with python3-numpy
#   makes the images and cc builds the clock library (scripts/setup.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs=1
draws=6
while [ $# -gt 0 ]; do
  case "$1" in
  -j) jobs="$2"; shift 2 ;;
  -d) draws="$2"; shift 2 ;;
  *) break ;;
  esac
done
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(128 256 512 1024)
wavflow="${WAVFLOW:-$root/build/main/wavflow}"
if [ ! -x "$wavflow" ]; then
  echo "bench/memory.sh: no program $wavflow: build first (bash scripts/example.sh)" >&2
  exit 2
fi
if [ ! -x /usr/bin/time ]; then
  echo "bench/memory.sh: /usr/bin/time not found: install Debian's time package (scripts/setup.sh)" >&2
  exit 2
fi

roads=("" "-frac 1" "-frac 1 -div0 0" "-div0 0" "-a 1")
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cc -shared -fPIC -O2 -o "$work/fixed_clock.so" tests/fixed_clock.c

for n in "${sizes[@]}"; do
  # Particles of the density of examples/particles.png (900 on 128²), radius 0.7 to 1.4 pixels,
  # wrapped around the borders; 8-bit PGM. Deterministic.
  /usr/bin/python3 - "$n" "$work/particles$n.pgm" <<'EOF'
import sys
import numpy as np
n, name = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(20261213)
count = n * n * 900 // (128 * 128)
cx, cy = rng.uniform(0, n, count), rng.uniform(0, n, count)
sigma, peak = rng.uniform(0.7, 1.4, count), rng.uniform(80.0, 230.0, count)
img = np.full((n, n), 12.0)
for dy in range(-5, 6):
    for dx in range(-5, 6):
        x, y = cx.astype(int) + dx, cy.astype(int) + dy
        r2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
        np.add.at(img, (y % n, x % n), peak * np.exp(-r2 / (2 * sigma * sigma)))
with open(name, "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (n, n))
    f.write(np.clip(np.rint(img), 0, 255).astype(np.uint8).tobytes())
EOF
done

# One line per run: size, road number, clock second, road options; the largest frames first,
# so that parallel runs end together. Each run in a directory of its own (the result log and the
# diagnostics go to the working directory).
for n in "${sizes[@]}"; do
  for r in "${!roads[@]}"; do
    for s in $(seq "$draws"); do echo "$n $r $s ${roads[$r]}"; done
  done
done | sort -k1,1nr -s | sed 's/ *$//' >"$work/runs"  # xargs -L joins a line ending in a blank
export work wavflow root
xargs -P "$jobs" -L 1 sh -c '
  d="$work/run_$0_$1_$2" && mkdir -p "$d" && cd "$d" && s="$2" && shift 2 &&
  /usr/bin/time -f %M -o peak.kib env LD_PRELOAD="$work/fixed_clock.so" FIXED_CLOCK_SECONDS="$s" \
    "$wavflow" -i0 "$work/particles$0.pgm" -i1 "$work/particles$0.pgm" -fac 0.3 \
    -coef "$root/vectorsNew/" -out ./ "$@" >wavflow.log 2>&1
  echo $? >status' <"$work/runs"

mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
printf '| frame | default | `-frac 1` | `-frac 1 -div0 0` | `-div0 0` | `-a 1` | largest / D² |\n'
printf '|---|---|---|---|---|---|---|\n'
for n in "${sizes[@]}"; do
  line="| ${n}² |"
  most=0
  for r in "${!roads[@]}"; do
    low=""
    high=0
    failed=""
    for s in $(seq "$draws"); do
      d="$work/run_${n}_${r}_$s"
      kib="$(tail -n 1 "$d/peak.kib")"
      [ -z "$low" ] || [ "$kib" -lt "$low" ] && low="$kib"
      [ "$kib" -gt "$high" ] && high="$kib"
      status="$(cat "$d/status")"
      [ "$status" = 0 ] || failed="$failed (second $s: status $status)"
    done
    if [ "$low" = "$high" ]; then cell="$(mib "$high")"; else cell="$(mib "$low") – $(mib "$high")"; fi
    line="$line $cell$failed |"
    [ "$high" -gt "$most" ] && most="$high"
  done
  echo "$line $(awk -v k="$most" -v n="$n" 'BEGIN { printf "%.0f B", k * 1024 / (n * n) }') |"
done
echo
echo "Peak resident memory in MiB (/usr/bin/time -f %M) of wavflow -i0 P -i1 P -fac 0.3 on an"
echo "N×N particle image P, on each road, lowest – highest over the fields of the clock seconds"
echo "1 to $draws; largest / D²: the row's highest peak per pixel."
