#!/usr/bin/env bash
# Whole wavflow runs on synthetic pairs: for each size N (default 128 256 512) an N×N image of
# blurred random particles is made, wavflow turns it into a pair with a known fBm field (-fac 1)
# and estimates it; the script prints the run time wavflow reports and its comparison line.
# Extra wavflow options may follow the sizes after "--" (e.g. -- -div0 0).
# Usage: bench/whole_run.sh [N ...] [-- wavflow options]   (from the source root, after a build)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
sizes=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do sizes+=("$1"); shift; done
[ $# -gt 0 ] && shift
[ ${#sizes[@]} -eq 0 ] && sizes=(128 256 512)

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
printf "%-6s %-16s %s\n" "size" "time (s)" "RMS end-point error .. mean angular error"
for n in "${sizes[@]}"; do
  python3 - "$n" particles.pgm <<'EOF'
import math, random, sys
n, name = int(sys.argv[1]), sys.argv[2]
random.seed(7)
im = [[0.0] * n for _ in range(n)]
for _ in range(n * n // 12):
    im[random.randrange(n)][random.randrange(n)] = 1.0
# Periodic Gaussian blur of 1.2 pixels, rows then columns.
taps = [math.exp(-d * d / (2 * 1.2 ** 2)) for d in range(-4, 5)]
taps = [t / sum(taps) for t in taps]
def blur_rows(a):
    return [[sum(t * r[(x + d - 4) % n] for d, t in enumerate(taps)) for x in range(n)] for r in a]
im = blur_rows(im)
im = [list(c) for c in zip(*blur_rows([list(c) for c in zip(*im)]))]
lo, hi = min(map(min, im)), max(map(max, im))
with open(name, "wb") as f:
    f.write(b"P5\n%d %d\n255\n" % (n, n))
    f.write(bytes(round(255 * (v - lo) / (hi - lo)) for r in im for v in r))
EOF
  "$root/build/main/wavflow" -i0 particles.pgm -i1 particles.pgm -fac 1 -coef "$root/vectorsNew/" \
    -out "$work/" "$@" >run.log
  t="$(sed -n 's/^Total execution time : \(.*\) s\.$/\1/p' run.log)"
  e="$(sed -n 's/^-->>> error: //p' run.log)"
  printf "%-6s %-16s %s\n" "$n" "$t" "$e"
done
