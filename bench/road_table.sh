#!/usr/bin/env bash
# RMS end-point error of every road on pairs with a known field (bench/make_pair.py), printed
# as the README's road table: one row per texture and field, each cell "clean / noisy".
# Needs python3-numpy, python3-scipy and python3-skimage (scripts/setup.sh --bench).
# Usage: bench/road_table.sh [N] [WAVFLOW]   (from the source root; N 256 by default, WAVFLOW
# build/main/wavflow). Runs as many pairs at a time as there are cores.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
n="${1:-256}"
wavflow="$(realpath "${2:-build/main/wavflow}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

jobs=()
seed=1
for tex in part smooth photo; do for field in tr vm tg lo k3; do for noise in clean noisy; do
  jobs+=("$tex $field $noise $seed")
  seed=$((seed + 1))
done; done; done
export root work n wavflow
printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -L 1 sh -c '
  d="$work/$0-$1-$2"
  /usr/bin/python3 "$root/bench/make_pair.py" "$d" "$0" "$1" "$n" "$2" "$3" > "$d.rms"
  for road in def frac fracnd std; do
    case $road in def) o="";; frac) o="-frac 1";; fracnd) o="-frac 1 -div0 0";; std) o="-div0 0";; esac
    mkdir -p "$d/$road" && cd "$d/$road"
    "$wavflow" -i0 ../I0.pgm -i1 ../I1.pgm -uvt ../truth.motion -out ./ $o > log.txt 2>&1 || true
    sed -n "s/^-->>> error: \([^ ]*\) .*/\1/p" log.txt > epe.txt
  done'

name() {
  case $1 in
  part) echo particles ;; smooth) echo "smooth texture" ;; photo) echo photograph ;;
  tr) echo translation ;; vm) echo "vortex in a mean flow" ;; tg) echo "Taylor–Green cells" ;;
  lo) echo "Lamb–Oseen vortex" ;; k3) echo "k⁻³ field" ;;
  esac
}
echo "| pair (${n}², field RMS) | default | \`-frac 1\` | \`-frac 1 -div0 0\` | \`-div0 0\` |"
echo "|---|---|---|---|---|"
for tex in part smooth photo; do for field in tr vm tg lo k3; do
  rms="$(awk '{print $NF}' "$work/$tex-$field-clean.rms")"
  row="| $(name "$field"), $(name "$tex") ($rms) |"
  for road in def frac fracnd std; do
    c="$(cat "$work/$tex-$field-clean/$road/epe.txt")"
    z="$(cat "$work/$tex-$field-noisy/$road/epe.txt")"
    row="$row $(awk -v c="${c:-nan}" -v z="${z:-nan}" 'BEGIN { printf "%.3f / %.3f", c, z }') |"
  done
  echo "$row"
done; done
