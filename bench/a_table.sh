#!/usr/bin/env bash
# How the best prior weight -a depends on the frame, the noise and the pair: every pair of
# bench/make_pair.py (particles, smooth texture, photograph; Taylor–Green cells, Lamb–Oseen
# vortex, k^-3 field, vortex in a mean flow) at each size and noise level is estimated with each
# weight, on one road. Prints one line per pair (RMS end-point error per weight, the best weight,
# and the residual of the run with the first weight: the sqrt of its lowest cost, with -a 0
# about the images' noise level), then
# per size and noise level the median over the pairs of the error at each weight relative to the
# pair's best.
# Needs python3-numpy, python3-scipy and python3-skimage (scripts/setup.sh --bench).
# Usage: bench/a_table.sh [-s "128 256"] [-n "clean 0.01 noisy"] [-a "0 1 10 100 1000 10000"]
#          [-t "part smooth photo"] [-f "tg lo k3 vm"] [-w WAVFLOW] [-- road options]
# (from the source root; runs as many pairs at a time as there are cores)
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
sizes="128 256"
noises="clean 0.01 noisy"
weights="0 1 10 100 1000 10000"
textures="part smooth photo"
fields="tg lo k3 vm"
wavflow="build/main/wavflow"
while [ $# -gt 0 ]; do
  case $1 in
  -s) sizes="$2"; shift 2 ;;
  -n) noises="$2"; shift 2 ;;
  -a) weights="$2"; shift 2 ;;
  -t) textures="$2"; shift 2 ;;
  -f) fields="$2"; shift 2 ;;
  -w) wavflow="$2"; shift 2 ;;
  --) shift; break ;;
  *) echo "usage: bench/a_table.sh [-s SIZES] [-n NOISES] [-a WEIGHTS] [-t TEXTURES] [-f FIELDS] [-w WAVFLOW] [-- road options]" >&2; exit 2 ;;
  esac
done
wavflow="$(realpath "$wavflow")"
road="$*"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

jobs=()
seed=1
for n in $sizes; do for tex in $textures; do for field in $fields; do
  for noise in $noises; do
    for a in $weights; do jobs+=("$tex $field $n $noise $seed $a"); done
    seed=$((seed + 1))
  done
done; done; done
export root work wavflow road
# Each pair is made once (mkdir as the lock), then one run per weight in its own directory.
printf '%s\n' "${jobs[@]}" | xargs -P "$(nproc)" -L 1 sh -c '
  d="$work/$0-$1-$2-$3"
  if mkdir "$d" 2>/dev/null; then
    /usr/bin/python3 "$root/bench/make_pair.py" "$d/pair" "$0" "$1" "$2" "$3" "$4" > "$d/rms.tmp"
    mv "$d/rms.tmp" "$d/rms"
  fi
  while [ ! -f "$d/rms" ]; do sleep 0.2; done
  mkdir -p "$d/a$5" && cd "$d/a$5"
  "$wavflow" -i0 ../pair/I0.pgm -i1 ../pair/I1.pgm -uvt ../pair/truth.motion -out ./ -a "$5" $road \
    > log.txt 2>&1 || true'

/usr/bin/python3 - "$work" "$sizes" "$noises" "$weights" "$textures" "$fields" <<'EOF'
import os, re, sys, statistics
sizes, noises, weights, textures, fields = (a.split() for a in sys.argv[2:7])
work = sys.argv[1]
def run(d, a):
    epe, cost = float('nan'), float('nan')
    try:
        log = open(os.path.join(d, 'a' + a, 'log.txt')).read()
    except OSError:
        return epe, cost
    m = re.search(r'^-->>> error: (\S+)', log, re.M)
    if m:
        epe = float(m.group(1))
    # The divergence-free and fractional roads print "f:" before each cost, the standard
    # road "fx = " in its iteration reports.
    f = re.findall(r'f:\s*([-+0-9.eE]+)', log) or re.findall(r'fx = ([-+0-9.eE]+)', log)
    if f:
        cost = min(float(x) for x in f)
    return epe, cost
print('pair\t' + '\t'.join('-a ' + a for a in weights) + '\tbest\tsqrt(lowest cost at -a %s)' % weights[0])
rel = {}
for n in sizes:
    for tex in textures:
        for field in fields:
            for noise in noises:
                d = os.path.join(work, '-'.join((tex, field, n, noise)))
                e = [run(d, a)[0] for a in weights]
                ok = [x for x in e if x == x]
                if not ok:
                    continue
                b = min(ok)
                best = weights[e.index(b)]
                c0 = run(d, weights[0])[1]
                print('%s-%s-%s-%s\t%s\t%s\t%.4f' % (tex, field, n, noise,
                      '\t'.join('%.4f' % x for x in e), best, c0 ** 0.5 if c0 == c0 else c0))
                for a, x in zip(weights, e):
                    rel.setdefault((n, noise), {}).setdefault(a, []).append(x / b)
print()
print('size, noise\t' + '\t'.join('-a ' + a for a in weights))
for (n, noise), r in rel.items():
    print('%s, %s\t%s' % (n, noise, '\t'.join('%.2f' % statistics.median(r[a]) for a in weights)))
EOF
