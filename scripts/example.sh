#!/usr/bin/env bash
# Installs what is missing, builds the two programs, and runs the main job on the shipped example:
# wavflow turns examples/particles.png into a synthetic pair with a known fBm field (-fac 0.3),
# estimates the field on the default (divergence-free) road and compares it with the known one;
# zovuzevov then fits power laws to the spectra of the estimate and the truth.
# Results go to build/example/. scripts/test.sh later reuses this build and adds the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
bash scripts/setup.sh
source scripts/build_config.sh
configure_build
cmake --build build --parallel "$(nproc)" --target wavflow zovuzevov

out="$root/build/example"
rm -rf "$out"
mkdir -p "$out"
cd "$out"  # logResults.txt and the toBeErased_ diagnostics go to the working directory
image="$root/examples/particles.png"

# The field is drawn from the clock. At -fac 0.3 (field RMS 1.5 to 3.4 pixels) every draw
# is recovered; at -fac 1 more than half of them move the particles too far for the coarsest levels.
echo "== wavflow on $image (synthetic pair, -fac 0.3)"
"$root/build/main/wavflow" -i0 "$image" -i1 "$image" -fac 0.3 -coef "$root/vectorsNew/" \
  -out "$out/" | tee "$out/wavflow.log"

echo "== zovuzevov on the estimate and the true field"
"$root/build/zovuzevov/zovuzevov" -uv "$out/UV.motion" -m 1 -uvt "$out/SynthesisFBM_UVtrue.motion" \
  -out "$out/" | tee "$out/zovuzevov.log"

echo
echo "== logResults.txt (moments, levels, estimated levels, sigma, regulariser, weight, RMS end-point error, angular error):"
cat "$out/logResults.txt"
grep -e 'Total execution time' "$out/wavflow.log"

# The comparison line: -->>> error: <RMS end-point error> .. <mean angular error>.
read -r epe angle < <(sed -n 's/^-->>> error: \([^ ]*\) \.\. \([^ ]*\).*/\1 \2/p' "$out/wavflow.log")
# The image is 128 x 128, a power of two, so wavflow compares on the frame less a margin of 30
# pixels on every side; the field's RMS is taken over the same pixels (records: row, column, U, V).
rms="$(awk 'NR == 1 { w = $1; h = $2 }
  NR > 2 && $1 >= 30 && $1 < h - 30 && $2 >= 30 && $2 < w - 30 { s += $3 * $3 + $4 * $4; n++ }
  END { printf "%.3f", sqrt(s / n) }' "$out/SynthesisFBM_UVtrue.motion")"

echo
echo "== What the figures mean"
awk -v epe="$epe" -v angle="$angle" -v rms="$rms" 'BEGIN {
  printf "The synthetic field moves the image by %.2f pixels (RMS over the compared pixels: the\n", rms
  printf "frame less a 30-pixel margin). The estimate differs from it by %.3f pixel there (RMS\n", epe
  printf "end-point error), %.0f %% of that motion; the mean angle between the space-time vectors\n", 100 * epe / rms
  printf "(U, V, 1) of the estimate and the truth is %.1f degrees.\n", angle
  if (epe < 0.2 * rms) print "The motion is recovered."
  else print "The motion is NOT recovered: the estimate failed on this draw."
}'
echo "Results in $out/:"
echo "  UV.motion, UV.inr                      the estimated field (U rightward, V downward, pixels)"
echo "  SynthesisFBM_UVtrue.motion, .inr       the synthetic (true) field"
echo "  SynthesisFBM_Image0.png, _Image1.png   pictures of the synthetic image pair"
echo "  vortEstim.png, vortTrue.png            pictures of the vorticity of the estimate and the truth"
echo "                                         (mid-grey 0, black -0.25 or less, white 0.25 or more)"
echo "  spectrum_UV*.txt, spectrumSlopeFactor.txt   their spectra and fitted power laws"
echo "  logResults.txt, wavflow.log, zovuzevov.log  the result log and the two programs' output"
