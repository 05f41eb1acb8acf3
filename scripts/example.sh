#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the shipped example:
# wavflow turns examples/particles.png into a synthetic pair with a known fBm field (-fac 1),
# estimates the field, and zovuzevov fits power laws to the spectra of the estimate and the truth.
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
cd "$out"
image="$root/examples/particles.png"
echo "== wavflow on $image (synthetic pair, -fac 1)"
"$root/build/main/wavflow" -i0 "$image" -i1 "$image" -fac 1 -coef "$root/vectorsNew/" -out "$out/"

if [ -f "$out/UV.motion" ] && [ -f "$out/SynthesisFBM_UVtrue.motion" ]; then
  echo "== zovuzevov on the estimate and the true field"
  "$root/build/main/zovuzevov" -uv "$out/UV.motion" -m 1 -uvt "$out/SynthesisFBM_UVtrue.motion" \
    -out "$out/"
  echo "== results in $out:"
  ls "$out"
else
  echo "== wavflow read its inputs; this build does not estimate yet, so there is nothing for"
  echo "   zovuzevov to analyse. Once it does, the estimate (UV.motion, UV.inr), the synthetic"
  echo "   data (SynthesisFBM_*) and zovuzevov's spectra and fit will be in $out"
fi
