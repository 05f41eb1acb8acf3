#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the shipped example:
# wavflow turns examples/particles.png into a synthetic pair with a known fBm field (-fac 1),
# estimates the field on the default (divergence-free) road and compares it with the known one;
# zovuzevov then fits power laws to the spectra of the estimate and the truth.
# Results go to build/example/.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)"

out="$root/build/example"
rm -rf "$out"
mkdir -p "$out"
cd "$out"  # logResults.txt and the toBeErased_ diagnostics go to the working directory
image="$root/examples/particles.png"

echo "== wavflow on $image (synthetic pair, -fac 1)"
"$root/build/main/wavflow" -i0 "$image" -i1 "$image" -fac 1 -coef "$root/vectorsNew/" \
  -out "$out/" | tee "$out/wavflow.log"

echo "== zovuzevov on the estimate and the true field"
"$root/build/main/zovuzevov" -uv "$out/UV.motion" -m 1 -uvt "$out/SynthesisFBM_UVtrue.motion" \
  -out "$out/" | tee "$out/zovuzevov.log"

echo
echo "== results in $out:"
ls "$out"
echo
echo "== comparison with the synthetic field (RMS end-point error, pixels .. mean angular error, degrees):"
grep -e '-->>> error:' "$out/wavflow.log"
awk 'NR > 2 { s += $3 * $3 + $4 * $4; n++ } END { printf "RMS of the synthetic field: %.3f pixels\n", sqrt(s / n) }' \
  "$out/SynthesisFBM_UVtrue.motion"
grep -e 'Total execution time' "$out/wavflow.log"
echo "== logResults.txt (moments, levels, estimated levels, sigma, regulariser, weight, RMS end-point error, angular error):"
cat "$out/logResults.txt"
