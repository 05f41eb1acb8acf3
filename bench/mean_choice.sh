#!/usr/bin/env bash
# What a run costs against a single pass over the levels, and whether it keeps the right mean
# motion, on particle pairs with a real camera's floor and on pairs without a mean motion.
#
# For each pair (bench/make_pair.py) and road, wavflow runs as a user runs it, then once more
# with the true mean motion as first guess (-uMean, -vMean: a single pass over the levels,
# with the mean motion); with -o, the build before runs too, and says whether it ran the
# levels twice (its log then holds "the levels again, with one"). Printed per run: the
# processor time (user + system) of the run and of the single pass and their ratio, the
# mean motion over the compared pixels (the frame less 30 pixels) against the truth's, and
# the RMS end-point error; then the median ratio over the runs, and over those the build
# before ran twice.
#
# Usage: bench/mean_choice.sh [-w WAVFLOW] [-o OLD_WAVFLOW] [-j JOBS] [-s SET]
#   SET  floor  (default) 256² particle pairs with a real camera's floor (30-50 % of the
#               particles in one frame only, their brightness changing by 20 %, the second
#               frame 20 % brighter, noise of 0.03-0.08, one set JPEG at quality 80) moved by
#               a Lamb-Oseen vortex of 4 pixels or a shear layer of ±3 pixels carried by a
#               mean motion of 0, 0.2, 1 or 4 pixels, two draws each, both roads
#        zero   pairs without a mean motion: Taylor-Green cells, a Lamb-Oseen vortex and a
#               k^-3 field on particles, a smooth texture and a photograph, 128² and 256²,
#               clean and with noise of 0.01, both roads
#        large  the floor pairs at 512², the default road
# (from the source root, after a build; needs /usr/bin/python3 with numpy, scipy, PIL and,
# for the zero set, scikit-image: bash scripts/setup.sh --bench)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
wavflow="$root/build/main/wavflow"
old=""
jobs="$(nproc)"
set_name=floor
while getopts "w:o:j:s:" opt; do
  case "$opt" in
  w) wavflow="$(cd "$(dirname "$OPTARG")" && pwd)/$(basename "$OPTARG")" ;;
  o) old="$(cd "$(dirname "$OPTARG")" && pwd)/$(basename "$OPTARG")" ;;
  j) jobs="$OPTARG" ;;
  s) set_name="$OPTARG" ;;
  *) echo "usage: bench/mean_choice.sh [-w WAVFLOW] [-o OLD_WAVFLOW] [-j JOBS] [-s floor|zero|large]" >&2; exit 2 ;;
  esac
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# One line a run: texture field size noise seed jpeg weight road
specs() {
  local floors=("piv:0.3,0.2,1.2 0.03 0" "piv:0.5,0.2,1.2 0.08 0" "piv:0.4,0.2,1.2 0.05 80")
  case "$set_name" in
  floor | large)
    local n=256 a=1000 roads=("def" "frac")
    if [ "$set_name" = large ]; then n=512; a=10000; roads=("def"); fi
    for f in "${floors[@]}"; do
      read -r tex noise jpeg <<<"$f"
      for field in vx:0,0,4 vx:0.2,0,4 vx:0.8,-0.6,4 vx:-3.2,2.4,4 sh:0,0,3 sh:0.2,0,3 \
        sh:0.8,-0.6,3 sh:-3.2,2.4,3; do
        for seed in 1 2; do
          for road in "${roads[@]}"; do echo "$tex $field $n $noise $seed $jpeg $a $road"; done
        done
      done
    done
    ;;
  zero)
    for n in 128 256; do
      a=$([ "$n" = 128 ] && echo 100 || echo 1000)
      for tex in part smooth photo; do
        for field in tg lo k3; do
          for noise in clean 0.01; do
            for road in def frac; do echo "$tex $field $n $noise 1 0 $a $road"; done
          done
        done
      done
    done
    ;;
  *) echo "bench/mean_choice.sh: unknown set '$set_name'" >&2; exit 2 ;;
  esac
}

# Runs one spec; prints its line.
run_one() {
  local tex="$1" field="$2" n="$3" noise="$4" seed="$5" jpeg="$6" a="$7" road="$8"
  local key="${tex}_${field}_${n}_${noise}_${seed}_${jpeg}"
  key="${key//[:,]/-}"
  local d="$work/pairs/$key"
  # Each pair is made once (the runs of its two roads wait for each other).
  (
    flock 9
    if [ ! -f "$d/truth.motion" ]; then
      local extra=()
      [ "$jpeg" != 0 ] && extra=("$jpeg")
      /usr/bin/python3 "$root/bench/make_pair.py" "$d" "$tex" "$field" "$n" "$noise" "$seed" \
        "${extra[@]}" >/dev/null
    fi
  ) 9>"$work/pairs.lock"
  local opts=(-a "$a" -coef "$root/vectorsNew/")
  [ "$road" = frac ] && opts+=(-frac 1)
  local r="$work/run/$key.$road"
  mkdir -p "$r/new" "$r/single" "$r/old"
  # The truth's mean motion over the frame: the single pass's first guess.
  read -r mu mv < <(/usr/bin/python3 - "$d/truth.motion" <<'EOF'
import sys, numpy as np
t = np.loadtxt(sys.argv[1], skiprows=2)
print('%.4f %.4f' % (t[:, 2].mean(), t[:, 3].mean()))
EOF
  )
  cpu() {  # directory, then the command; prints the processor time
    local dir="$1"
    shift
    (cd "$dir" && /usr/bin/time -f "%U %S" -o time.txt "$@" >log.txt 2>err.txt) || true
    awk '{printf "%.2f", $1 + $2}' "$dir/time.txt"
  }
  local t_new t_single t_old=""
  t_new="$(cpu "$r/new" "$wavflow" -i0 "$d/I0.pgm" -i1 "$d/I1.pgm" -uvt "$d/truth.motion" \
    -out "$r/new/" "${opts[@]}")"
  t_single="$(cpu "$r/single" "$wavflow" -i0 "$d/I0.pgm" -i1 "$d/I1.pgm" -uMean "$mu" \
    -vMean "$mv" -out "$r/single/" "${opts[@]}")"
  local twice="-"
  if [ -n "$old" ]; then
    t_old="$(cpu "$r/old" "$old" -i0 "$d/I0.pgm" -i1 "$d/I1.pgm" -out "$r/old/" "${opts[@]}")"
    grep -q "the levels again, with one" "$r/old/log.txt" && twice="twice" || twice="once"
  fi
  # Mean motion of the estimate and of the truth over the compared pixels, and the error.
  local figures
  figures="$(/usr/bin/python3 - "$r/new/UV.motion" "$d/truth.motion" <<'EOF'
import sys, numpy as np
e = np.loadtxt(sys.argv[1], skiprows=2); t = np.loadtxt(sys.argv[2], skiprows=2)
n = int(round(np.sqrt(len(t)))); m = 30
def inner(a, c): return a[:, c].reshape(n, n)[m:n - m, m:n - m]
eu, ev, tu, tv = inner(e, 2), inner(e, 3), inner(t, 2), inner(t, 3)
mu, mv, su, sv = eu.mean(), ev.mean(), tu.mean(), tv.mean()
ok = np.hypot(mu - su, mv - sv) <= 0.1 + 0.05 * np.hypot(su, sv)
epe = np.sqrt(((eu - tu) ** 2 + (ev - tv) ** 2).mean())
print('(%.3f, %.3f) (%.3f, %.3f) %s %.3f' % (mu, mv, su, sv, 'right' if ok else 'WRONG', epe))
EOF
  )"
  printf "%-42s %-4s %6s %6s %6s %5s %-5s %s\n" "$key" "$road" "$t_new" "$t_single" \
    "${t_old:--}" "$(awk -v a="$t_new" -v b="$t_single" 'BEGIN {printf "%.2f", a / b}')" \
    "$twice" "$figures"
}
export -f run_one
export work root wavflow old

printf "%-42s %-4s %6s %6s %6s %5s %-5s %s\n" "pair" "road" "cpu" "single" "old" "ratio" \
  "before" "mean (estimate) (truth), error"
specs | xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _ | tee "$work/table.txt"
/usr/bin/python3 - "$work/table.txt" <<'EOF'
import sys, statistics
rows = [l.split() for l in open(sys.argv[1])]
for road in ('def', 'frac'):
    rs = [r for r in rows if r[1] == road]
    if not rs: continue
    ratio = [float(r[5]) for r in rs]
    twice = [float(r[5]) for r in rs if r[6] == 'twice']
    right = sum(1 for r in rs if 'right' in r)
    line = '%s: median ratio %.2f over %d runs' % (road, statistics.median(ratio), len(ratio))
    if twice:
        line += ', %.2f over the %d the build before ran twice' % (statistics.median(twice), len(twice))
    print(line + '; mean motion right on %d of %d' % (right, len(rs)))
EOF
