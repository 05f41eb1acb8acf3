#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests, the benchmarks (GNU time for the
# memory script), the fuzz targets (clang with its libFuzzer runtime) and the coefficient
# generator need; with --bench, also what bench/road_table.sh and bench/mean_choice.sh need.
# Idempotent: does nothing (and prints nothing) when every package is already present.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  cimg-dev libfftw3-dev libopenblas-dev libopenblas-serial-dev libpng-dev zlib1g-dev libx11-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3 python3-numpy python3-mpmath
  time
)
# --bench: also what the benchmarks make their pairs with (SciPy's splines, the photograph
# of scikit-image, JPEG through Pillow).
if [ "${1:-}" = "--bench" ]; then packages+=(python3-scipy python3-skimage python3-pil); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
