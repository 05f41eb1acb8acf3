#!/usr/bin/env bash
# How far the two images may have moved and the motion still be found without a first guess,
# printed as the README's capture-range table: RMS end-point error (pixels) on 256² pairs of
# bench/make_pair.py with noise of 0.02 on each image, moved by a translation of D pixels
# (tr:U,V) or by a mean flow of D pixels with a shear layer of ±2 pixels across it
# (sh:U,V,2), for D = 2, 4, 6, 8 and 12; two pairs a cell, (D, 0) on the first draw and
# (−0.6·D, 0.8·D) on the second; particle images (piv) and a window of the photograph; the
# default road at -a 1000 and the standard road at -div0 0 -r 1 -a 0.01. Each cell reads
# "first / second"; with OTHER_WAVFLOW, that build's figures follow in brackets.
# Needs python3-numpy, python3-scipy, python3-skimage (scripts/setup.sh --bench).
# Usage: bench/capture_table.sh [WAVFLOW [OTHER_WAVFLOW]]   (from the source root; WAVFLOW
# build/main/wavflow). Runs as many pairs at a time as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
wavflow="$(realpath "${1:-build/main/wavflow}")"
other="${2:+$(realpath "$2")}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

field() {  # kind D draw
  awk -v k="$1" -v d="$2" -v s="$3" 'BEGIN {
    u = s == 1 ? d : -0.6 * d; v = s == 1 ? 0 : 0.8 * d
    printf "%s:%g,%g%s", k, u, v, k == "sh" ? ",2" : "" }'
}
specs=()
for d in 2 4 6 8 12; do for kind in tr sh; do for tex in piv photo; do for s in 1 2; do
  specs+=("$tex $(field "$kind" "$d" "$s") $s $kind-$d")
done; done; done; done
export root work wavflow other
printf '%s\n' "${specs[@]}" | xargs -P "$(nproc)" -L 1 sh -c '
  p="$work/$0-$3-$2"
  /usr/bin/python3 "$root/bench/make_pair.py" "$p" "$0" "$1" 256 0.02 "$2" > /dev/null
  for road in def std; do
    case $road in def) o="-a 1000";; std) o="-div0 0 -r 1 -a 0.01";; esac
    for b in new other; do
      exe="$wavflow"; [ "$b" = other ] && exe="$other"
      [ -n "$exe" ] || continue
      mkdir -p "$p/$road.$b" && cd "$p/$road.$b"
      "$exe" -i0 ../I0.pgm -i1 ../I1.pgm -uvt ../truth.motion -coef "$root/vectorsNew/" \
        -out ./ $o > log.txt 2>&1 || true
      sed -n "s/^-->>> error: \([^ ]*\) .*/\1/p" log.txt > epe.txt
    done
  done'

# The two figures of a cell, "a / b": three decimals under 10 pixels, one under 100, then none.
pair_of() {
  awk -v a="${1:-nan}" -v b="${2:-nan}" '
    function f(x) { return x < 10 ? sprintf("%.3f", x) : x < 100 ? sprintf("%.1f", x) : sprintf("%.0f", x) }
    BEGIN { printf "%s / %s", f(a), f(b) }'
}
cell() {  # tex row road
  pair_of "$(cat "$work/$1-$2-1/$3.new/epe.txt")" "$(cat "$work/$1-$2-2/$3.new/epe.txt")"
  if [ -n "$other" ]; then
    printf " (%s)" "$(pair_of "$(cat "$work/$1-$2-1/$3.other/epe.txt")" \
      "$(cat "$work/$1-$2-2/$3.other/epe.txt")")"
  fi
}
echo "| motion | particles, default | particles, \`-div0 0 -r 1\` | photograph, default | photograph, \`-div0 0 -r 1\` |"
echo "|---|---|---|---|---|"
for kind in tr sh; do for d in 2 4 6 8 12; do
  name="translation $d px"
  [ "$kind" = sh ] && name="shear layer, mean $d px"
  echo "| $name | $(cell piv "$kind-$d" def) | $(cell piv "$kind-$d" std) | $(cell photo "$kind-$d" def) | $(cell photo "$kind-$d" std) |"
done; done
